#pragma once

#include "Platform/PartialSpeechRecognizer.h"

#include <QList>

#include <atomic>
#include <mutex>

// A recogniser the test scripts: it says what it "heard" with `hear`, counts the audio it
// was given and records how it was started. Available unless told otherwise.
class FakePartialSpeechRecognizer final : public PartialSpeechRecognizer {
public:
    struct Start {
        QString language;
        QStringList contextualPhrases;
    };

    std::optional<QString> unavailableReason() const override { return m_unavailable; }

    bool start(const QString& language, const QStringList& contextualPhrases, PartialHandler onPartial) override
    {
        if (m_unavailable || m_refuseStart || m_running)
            return false;
        m_running = true;
        m_onPartial = std::move(onPartial);
        m_starts.append(Start { language, contextualPhrases });
        return true;
    }

    void append(std::span<const float> samples) override
    {
        const std::lock_guard lock(m_audioLock);
        m_samples += qsizetype(samples.size());
        if (!m_running)
            m_appendedWhileStopped = true;
    }

    void stop() override
    {
        m_running = false;
        m_onPartial = {};
        ++m_stops;
    }

    // ---- steering
    void setUnavailable(std::optional<QString> reason) { m_unavailable = std::move(reason); }
    void setRefusesStart(bool refuses) { m_refuseStart = refuses; }
    // Delivers a partial text of the running session, as the main thread would get it.
    void hear(const QString& text)
    {
        if (m_running && m_onPartial) {
            const PartialHandler handler = m_onPartial;
            handler(text);
        }
    }

    // ---- observing
    bool isRunning() const { return m_running; }
    const QList<Start>& starts() const { return m_starts; }
    int stops() const { return m_stops; }
    qsizetype samples() const
    {
        const std::lock_guard lock(m_audioLock);
        return m_samples;
    }
    bool appendedWhileStopped() const { return m_appendedWhileStopped; }

private:
    std::optional<QString> m_unavailable;
    bool m_refuseStart = false;
    std::atomic<bool> m_running = false;
    PartialHandler m_onPartial;
    QList<Start> m_starts;
    int m_stops = 0;
    mutable std::mutex m_audioLock;
    qsizetype m_samples = 0;
    std::atomic<bool> m_appendedWhileStopped = false;
};
