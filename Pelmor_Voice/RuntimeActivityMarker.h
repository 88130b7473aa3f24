#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The marker file that exists exactly while this process records or transcribes a meeting:
// "runtime-activity.json" in the application support folder, naming the activity, the
// process and the time of writing. Programs outside this one may read it; nothing here does.
namespace RuntimeActivityMarker {

struct Status {
    qint32 pid = 0;
    bool active = true;
    QString kind;            // "meeting_recording" or "meeting_transcription"
    double updatedAt = 0.0;  // seconds since 1970-01-01 UTC

    bool operator==(const Status&) const = default;

    // Compact JSON with the keys in this order: pid, active, kind, updatedAt.
    QByteArray toJson() const;
    // Nothing when a key is missing or of another type.
    static std::optional<Status> fromJson(const QByteArray& bytes);
};

// The marker of this build: "runtime-activity.json" in `AppPaths::applicationSupportFolder()`
// ("PelmorVoice.dev" for a development identifier).
QString fileURL();
// The same name inside the application folder below `dataHome` for `identifier`.
QString fileURL(const QString& dataHome, const QString& identifier);

// The activity kinds that keep a marker.
bool isMeetingKind(const std::optional<QString>& kind);

} // namespace RuntimeActivityMarker

// With a kind, writes the marker (folder 0700, file 0600 from the start, replaced
// atomically); without one, removes it. Failures are silent: the next change tries again.
// Blocks on the disk: call it off the main thread.
void writeRuntimeActivity(const std::optional<QString>& kind, const QString& fileURL, qint32 pid);
