#pragma once

#include "Platform/PartialSpeechRecognizer.h"

// The recogniser of a build or machine without on-device speech recognition: never
// available, so hands-free turns end by the audio level alone.
class UnavailablePartialSpeechRecognizer final : public PartialSpeechRecognizer {
public:
    explicit UnavailablePartialSpeechRecognizer(QString reason = QStringLiteral("no_on_device_recognizer"))
        : m_reason(std::move(reason))
    {
    }

    std::optional<QString> unavailableReason() const override { return m_reason; }
    bool start(const QString&, const QStringList&, PartialHandler) override { return false; }
    void append(std::span<const float>) override {}
    void stop() override {}

private:
    QString m_reason;
};
