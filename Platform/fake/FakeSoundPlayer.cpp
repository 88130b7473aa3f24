/*
 * Hands out counting cues. Each cue shares its record with the player's record table and its event
 * list with the player, so plays and stops made through a cue remain visible in the player's
 * queries even after the cue is released.
 */
#include "Platform/fake/FakeSoundPlayer.h"

class FakeSoundPlayer::Cue final : public SoundCue {
public:
    Cue(QString name, std::shared_ptr<CueRecord> record, std::shared_ptr<QStringList> events)
        : m_name(std::move(name))
        , m_record(std::move(record))
        , m_events(std::move(events))
    {
    }

    void play() override
    {
        ++m_record->plays;
        m_events->append(QStringLiteral("play:") + m_name);
    }

    void stop() override
    {
        ++m_record->stops;
        m_events->append(QStringLiteral("stop:") + m_name);
    }

private:
    QString m_name;
    std::shared_ptr<CueRecord> m_record;
    std::shared_ptr<QStringList> m_events;
};

std::shared_ptr<SoundCue> FakeSoundPlayer::cue(const QString& name, float volume)
{
    // Lookups are logged before the missing check, so refused names still appear in lookups.
    m_lookups.append(name);
    if (m_missing.contains(name))
        return nullptr;
    auto record = std::make_shared<CueRecord>();
    record->volume = volume;
    // A second lookup of the same name replaces the record, so from then on the player reports
    // only the latest cue's counts.
    m_records.insert(name, record);
    return std::make_shared<Cue>(name, record, m_events);
}

std::optional<FakeSoundPlayer::CueRecord> FakeSoundPlayer::record(const QString& name) const
{
    const auto found = m_records.constFind(name);
    if (found == m_records.constEnd())
        return std::nullopt;
    // Returns a copy of the record; later plays do not change it.
    return **found;
}

int FakeSoundPlayer::plays(const QString& name) const
{
    const auto found = record(name);
    return found ? found->plays : 0;
}
