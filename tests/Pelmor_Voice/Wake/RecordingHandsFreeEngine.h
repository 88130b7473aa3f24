/*
 * A HandsFreeEngine test double that does no audio or transcription work. Each setter stores what
 * it is given in a public field, and each turn call appends its arguments to a list, so tests can
 * check what a controller asked for and in what order. beginHandsFree sets listening from
 * beginWorks, and finish and cancel both clear it, so isHandsFreeListening reflects the last call.
 * Replays are recorded and then passed to the replay function if one is set. Tests drive the
 * controller's hooks back by calling onAudio, onInserted or prepareDelivery directly.
 */
#pragma once

#include "DictationEngine/HandsFreeEngine.h"

#include <QList>

// The engine's hands-free face, recording what the controller sets.
class RecordingHandsFreeEngine final : public HandsFreeEngine {
public:
    void setOnHandsFreeAudio(std::function<void(const QByteArray&)> handler) override { onAudio = std::move(handler); }
    void setHandsFreePromptHint(const QString& hint) override { promptHint = hint; }
    void setHandsFreeSubmitAllowed(bool allowed) override { submitAllowed = allowed; }
    void setHandsFreeInsertPrefix(const QString& prefix) override { insertPrefix = prefix; }
    void setOnHandsFreeInserted(InsertedHandler handler) override { onInserted = std::move(handler); }
    void setPrepareHandsFreeDelivery(DeliveryPreparation prepare) override { prepareDelivery = std::move(prepare); }
    bool isHandsFreeListening() const override { return listening; }
    // The mode argument is unnamed and not recorded; only the expected application, cursor flag,
    // phrase and end word land in begins. While beginWorks is false the call fails and listening
    // stays false.
    bool beginHandsFree(DictationMode, const std::optional<QString>& expectedBundleID, bool cursor,
                        const std::optional<QString>& phrase, const std::optional<QString>& endWord) override
    {
        begins.append(Begin { expectedBundleID, cursor, phrase, endWord });
        listening = beginWorks;
        return beginWorks;
    }
    // Releases the turn: the engine then transcribes and delivers.
    void finishHandsFree(bool submit) override
    {
        listening = false;
        finishes.append(submit);
    }
    void cancelHandsFree() override
    {
        listening = false;
        ++cancels;
    }
    void deliverHandsFreeText(const QString& text, bool submit) override { deliveries.append(Delivery { text, submit }); }
    // The PCM is recorded before the check, so a replay the engine cannot perform still shows up
    // in replays. Otherwise the coroutine yields the scripted task's result unchanged.
    QCoro::Task<std::optional<double>> replayHandsFreeAudio(QByteArray pcm, HandsFreeSink sink) override
    {
        replays.append(pcm);
        if (!replay)
            co_return std::nullopt;
        QCoro::Task<std::optional<double>> scripted = replay(std::move(pcm), std::move(sink));
        const std::optional<double> start = co_await scripted;
        co_return start;
    }

    struct Delivery {
        QString text;
        bool submit = false;
        bool operator==(const Delivery&) const = default;
    };
    QList<Delivery> deliveries;
    // What a replay does; unset: the engine cannot replay.
    std::function<QCoro::Task<std::optional<double>>(QByteArray, HandsFreeSink)> replay;
    QList<QByteArray> replays;

    struct Begin {
        std::optional<QString> expectedBundleID;
        bool cursor = false;
        std::optional<QString> phrase;
        std::optional<QString> endWord;
    };
    // Whether a begin starts a turn; the turn then listens until finished or cancelled.
    bool beginWorks = false;
    bool listening = false;
    QList<Begin> begins;
    QList<bool> finishes; // the submit flag of each finish
    int cancels = 0;

    std::function<void(const QByteArray&)> onAudio;
    QString promptHint;
    // Starts true, so a test in which the controller never calls setHandsFreeSubmitAllowed reads
    // submitting as allowed.
    bool submitAllowed = true;
    QString insertPrefix;
    InsertedHandler onInserted;
    DeliveryPreparation prepareDelivery;
};
