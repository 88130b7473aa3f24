#pragma once

#include "Platform/SoundPlayer.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <memory>
#include <optional>

// Cue sounds that only count: every lookup, play and stop is recorded. A name can be
// made missing, as a sound that was not shipped.
class FakeSoundPlayer final : public SoundPlayer {
public:
    struct CueRecord {
        float volume = 0;
        int plays = 0;
        int stops = 0;
    };

    std::shared_ptr<SoundCue> cue(const QString& name, float volume) override;

    void setMissing(const QString& name) { m_missing.insert(name); }

    // Every name asked for, in order, missing ones included.
    const QStringList& lookups() const { return m_lookups; }
    // The cue's record; absent when it was never handed out.
    std::optional<CueRecord> record(const QString& name) const;
    int plays(const QString& name) const;
    // Every play and stop in order, as "play:<name>" and "stop:<name>".
    const QStringList& events() const { return *m_events; }

private:
    class Cue;

    QSet<QString> m_missing;
    QStringList m_lookups;
    QHash<QString, std::shared_ptr<CueRecord>> m_records;
    std::shared_ptr<QStringList> m_events = std::make_shared<QStringList>();
};
