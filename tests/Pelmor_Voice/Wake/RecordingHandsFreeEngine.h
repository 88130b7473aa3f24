#pragma once

#include "DictationEngine/HandsFreeEngine.h"

// The engine's hands-free face, recording what the controller sets.
class RecordingHandsFreeEngine final : public HandsFreeEngine {
public:
    void setOnHandsFreeAudio(std::function<void(const QByteArray&)> handler) override { onAudio = std::move(handler); }
    void setHandsFreePromptHint(const QString& hint) override { promptHint = hint; }
    void setHandsFreeSubmitAllowed(bool allowed) override { submitAllowed = allowed; }
    void setHandsFreeInsertPrefix(const QString& prefix) override { insertPrefix = prefix; }
    void setOnHandsFreeInserted(InsertedHandler handler) override { onInserted = std::move(handler); }
    void setPrepareHandsFreeDelivery(DeliveryPreparation prepare) override { prepareDelivery = std::move(prepare); }
    bool isHandsFreeListening() const override { return false; }
    bool beginHandsFree(DictationMode, const std::optional<QString>&, bool, const std::optional<QString>&,
                        const std::optional<QString>&) override
    {
        return false;
    }
    void finishHandsFree(bool) override {}
    void cancelHandsFree() override {}
    void deliverHandsFreeText(const QString&, bool) override {}
    QCoro::Task<std::optional<double>> replayHandsFreeAudio(QByteArray, HandsFreeSink) override { co_return std::nullopt; }

    std::function<void(const QByteArray&)> onAudio;
    QString promptHint;
    bool submitAllowed = true;
    QString insertPrefix;
    InsertedHandler onInserted;
    DeliveryPreparation prepareDelivery;
};
