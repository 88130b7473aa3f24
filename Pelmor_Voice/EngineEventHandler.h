#pragma once

#include "DictationEngine/DeliveryRecord.h"
#include "DictationEngine/EngineTypes.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

class HUD;
class RecentTranscripts;
class Scheduler;

// What the application does with the engine's reports once it runs: the microphone
// level, recording notices and processing progress go to the HUD; deliveries go to the
// recent transcripts (and are counted once per turn); diagnostic events feed the
// latency of the next delivery and the failure counts. Main thread, except the level,
// which may come from any thread and is stored atomically.
//
// The two bookkeeping collections are emptied whole when they overflow: the latency map
// at its 41st entry, the set of counted turn ids at its 201st.
class EngineEventHandler final : public QObject {
    Q_OBJECT

public:
    static constexpr int latencyEntriesLimit = 41;
    static constexpr int countedTurnsLimit = 200;

    // A delivered dictation counted once per turn id, with its latency when known.
    using DictationCounter = std::function<void(std::optional<double> latencyMs, bool localMode)>;
    // A failure code for the statistics ("paste_failed", a diagnostic event's code).
    using ErrorRecorder = std::function<void(const std::optional<QString>& code, bool localMode)>;

    EngineEventHandler(Scheduler& scheduler, HUD& hud, RecentTranscripts& recentTranscripts,
                       std::function<bool()> isLocalMode, QObject* parent = nullptr);

    // The statistics' hooks; nothing is counted without them.
    void setDictationCounter(DictationCounter counter) { m_countDictation = std::move(counter); }
    void setErrorRecorder(ErrorRecorder recorder) { m_recordError = std::move(recorder); }

    // Any thread.
    void handleLevel(float level);
    float lastLevel() const { return m_lastLevel.load(std::memory_order_relaxed); }

    void handleRecordingNotice(const std::optional<DictationNotice>& notice);
    void handleProcessingProgress(const std::optional<double>& progress);
    // Counts the turn, then hands the record to the recent transcripts. Answers whether
    // the text is on its way to disk: true when the record went to a store with a file
    // (the write runs in order behind earlier ones; a late failure is logged), or for a
    // synthetic record, which is not kept; false when there is no file to keep it in.
    // A record of a password field is not kept either, and takes any earlier record of
    // its turn out of the list (answers true: nothing is left to keep).
    bool handleDelivery(const DeliveryRecord& record);
    void handleDiagnostic(const DiagnosticEvent& event);
    // A failure code the account service reported.
    void handleClientError(const QString& code);

    const QHash<QString, double>& lastTurnLatencyMS() const { return m_lastTurnLatencyMS; }
    const QSet<QString>& recordedDictationTurnIDs() const { return m_recordedDictationTurnIDs; }

Q_SIGNALS:
    // A record handed to the recent transcripts finished saving (or failed to).
    void deliveryRecorded(const QString& turnID, bool saved);

private:
    void recordError(const std::optional<QString>& code);
    bool forgetSecureDelivery(const QString& turnID);

    Scheduler& m_scheduler;
    HUD& m_hud;
    RecentTranscripts& m_recentTranscripts;
    std::function<bool()> m_isLocalMode;
    DictationCounter m_countDictation;
    ErrorRecorder m_recordError;

    std::atomic<float> m_lastLevel { 0 };
    QHash<QString, double> m_lastTurnLatencyMS;
    QSet<QString> m_recordedDictationTurnIDs;
};
