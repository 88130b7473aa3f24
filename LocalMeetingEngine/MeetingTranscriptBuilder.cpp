/*
 * Turns the recognized lines of each audio source into a transcript. assignSpeakers gives unvoiced
 * lines a speaker from the overlapping diarization turns. segments then drops microphone lines
 * that echo the meeting audio, names each source's voices, and merges runs of one speaker into
 * numbered MeetingSegments. transcriptText renders a MeetingDocument as "Transcript.txt": a header
 * chosen by the document's state, the segment lines, then notices and notes. The echo check
 * compares grapheme clusters of a normalized key, so scripts without spaces and composed syllables
 * compare the same way.
 */
#include "LocalMeetingEngine/MeetingTranscriptBuilder.h"

#include "LocalMeetingEngine/MeetingJson.h"
#include "LocalMeetingEngine/MeetingTexts.h"
#include "LanguageScripts/LanguageScripts.h"

#include <QStringList>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>

namespace {

using Line = MeetingTranscriptBuilder::Line;

// "[hh:mm:ss]" of the whole seconds of a start; anything below a second (or not a number) is 0.
QString clockText(double seconds)
{
    // A start of 3725.9 s truncates to 3725 and prints "01:02:05". Hours are padded but not
    // capped, so 360000 s prints "100:00:00". The brackets come from the caller.
    const qint64 whole = std::isfinite(seconds) && seconds >= 1 ? qint64(seconds) : 0;
    return QString::asprintf("%02lld:%02lld:%02lld", whole / 3600, (whole / 60) % 60, whole % 60);
}

// Start times as a sort key that stays a strict order even for a start that is not a number.
double orderOf(double seconds)
{
    // A NaN start would break the comparator's strict weak ordering. Here it sorts after every
    // finite start and ties with +infinity.
    return std::isnan(seconds) ? std::numeric_limits<double>::infinity() : seconds;
}

void sortByStart(std::vector<Line>& lines)
{
    // Stable, so lines with equal starts keep the order they came in.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Line& a, const Line& b) { return orderOf(a.startSeconds) < orderOf(b.startSeconds); });
}

// The text cut into grapheme clusters, so a Hangul syllable is one character however it was typed.
QStringList characters(const QString& text)
{
    QStringList result;
    // Each pair of consecutive boundary offsets delimits one cluster. Fewer than two boundaries
    // give an empty list.
    const QList<qsizetype> boundaries = LanguageScripts::characterBoundaries(text);
    for (qsizetype index = 0; index + 1 < boundaries.size(); ++index)
        result.append(text.mid(boundaries[index], boundaries[index + 1] - boundaries[index]));
    return result;
}

QStringList bigramsOfCharacters(const QStringList& key)
{
    QStringList result;
    // ["a","b","c"] gives ["ab","bc"]. A single character gives no bigram, which is why short
    // lines take the run check in suppressEcho.
    for (qsizetype index = 0; index + 1 < key.size(); ++index)
        result.append(key[index] + key[index + 1]);
    return result;
}

bool containsRun(const QStringList& haystack, const QStringList& needle)
{
    // Matches a contiguous run of whole clusters, like a substring search that can never split a
    // cluster.
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// A system line's key, kept with its times for the echo checks.
struct SystemKey {
    double startSeconds;
    double endSeconds;
    QStringList characters;
    QStringList bigrams;
};


} // namespace

QString MeetingTranscriptBuilder::transcriptText(const MeetingDocument& document)
{
    QStringList lines;
    lines << QStringLiteral("Meeting transcript");
    lines << QStringLiteral("Recorded: ") + (document.startedAt.isValid() ? MeetingJson::isoSecondsText(document.startedAt)
                                                                         : QStringLiteral("unknown"));

    // Any speaker label selects the separated-voices header. Otherwise a transcription selects the
    // unseparated one. A recording that ended but has not finished gets the saved-recording
    // sentence, and anything else gets the generic sentence.
    const bool anySpeaker = std::any_of(document.segments.begin(), document.segments.end(),
                                        [](const MeetingSegment& segment) { return segment.speaker.has_value(); });
    if (anySpeaker) {
        lines << MeetingTexts::recordedAndTranscribedHere() << MeetingTexts::voicesSeparatedExplanation();
    } else if (document.transcription) {
        lines << MeetingTexts::recordedAndTranscribedHere() << MeetingTexts::voicesNotSeparatedExplanation();
    } else if (document.recordingEndedAt && !document.finishedAt) {
        lines << MeetingTexts::recordingSavedHere();
    } else {
        lines << MeetingTexts::processedLocally();
    }
    // With no segments and no transcription, the header is three lines and this blank, so the
    // pending line lands fifth.
    lines << QString();

    for (const MeetingSegment& segment : document.segments)
        lines << QStringLiteral("[%1] %2: %3").arg(clockText(segment.startSeconds), segment.displaySpeaker(), segment.text);
    // Without segments, a finished document says no speech was heard, and an unfinished one shows
    // the pending placeholder.
    if (document.segments.empty())
        lines << (document.finishedAt ? QStringLiteral("No speech was detected.") : pendingLine());

    // The missing-parts notice needs both flags, so an unfinished recording never shows it.
    if (document.incomplete && document.finishedAt)
        lines << QStringLiteral("\nParts of this meeting may be missing. See the notes below.");
    if (document.recoveredChunkCount > 0)
        lines << QString::number(document.recoveredChunkCount)
                + QStringLiteral(" audio chunks remain in Recovery Audio for local recovery.");
    lines << document.notes;

    QString text = lines.join(QLatin1Char('\n'));
    // The recording block is appended as is after the joined lines, which end without a trailing
    // newline.
    if (document.recording)
        text += document.recording->textBlock();
    return text;
}

std::vector<MeetingTranscriptBuilder::Line> MeetingTranscriptBuilder::assignSpeakers(
    const std::vector<TimedText>& lines, const std::vector<SpeakerTurn>& turns, MeetingAudioSource source)
{
    // A sorted copy keeps the caller's turns untouched. The nearest-turn search relies on the
    // earliest-starting turn winning ties.
    std::vector<SpeakerTurn> sorted = turns;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SpeakerTurn& a, const SpeakerTurn& b) { return a.startSeconds < b.startSeconds; });

    std::vector<Line> result;
    result.reserve(lines.size());
    for (const TimedText& timed : lines) {
        // A voice already given by recognition is kept. Only lines without one are assigned from
        // the turns.
        Line line{source, timed.voice, timed.startSeconds, timed.endSeconds, timed.text};
        if (!line.voice && !sorted.empty()) {
            std::map<qint64, double> overlap; // ordered: equal totals go to the lower number
            for (const SpeakerTurn& turn : sorted) {
                // Overlap is strict, so a turn that only touches the line's edge adds nothing. For
                // a line at 2–5 s, turn A at 1–3 s adds 1 s and turn B at 3–6 s adds 2 s, so B
                // wins.
                if (turn.endSeconds > line.startSeconds && turn.startSeconds < line.endSeconds)
                    overlap[turn.speaker] += std::min(turn.endSeconds, line.endSeconds)
                        - std::max(turn.startSeconds, line.startSeconds);
            }
            if (!overlap.empty()) {
                auto best = overlap.begin();
                for (auto it = overlap.begin(); it != overlap.end(); ++it) {
                    // The strict comparison keeps the earlier map entry on equal totals, which is
                    // the lower speaker number.
                    if (it->second > best->second)
                        best = it;
                }
                line.voice = best->first;
            } else {
                // With no overlapping turn, the turn closest to the line's middle is taken, but
                // only within 3 s. A line at 10–12 s has a middle of 11 s, so a turn ending at 8.5
                // s is 2.5 s away and qualifies.
                const double middle = (line.startSeconds + line.endSeconds) / 2;
                auto distance = [middle](const SpeakerTurn& turn) {
                    if (turn.startSeconds > middle)
                        return turn.startSeconds - middle;
                    if (turn.endSeconds < middle)
                        return middle - turn.endSeconds;
                    return 0.0;
                };
                // Safe to take the front, because the guard above requires at least one turn.
                const SpeakerTurn* nearest = &sorted.front();
                for (const SpeakerTurn& turn : sorted) {
                    if (distance(turn) < distance(*nearest))
                        nearest = &turn;
                }
                if (distance(*nearest) <= 3.0)
                    line.voice = nearest->speaker;
            }
        }
        result.push_back(std::move(line));
    }
    return result;
}

std::vector<MeetingSegment> MeetingTranscriptBuilder::segments(const std::vector<Line>& microphone,
                                                               const std::vector<Line>& system)
{
    // Only microphone lines are filtered for echo. System lines are appended untouched.
    std::vector<Line> all = suppressEcho(microphone, system);
    all.insert(all.end(), system.begin(), system.end());
    // Blank lines still count towards the voices' speaking time.
    const LabelTable labels = speakerLabels(all);
    std::erase_if(all, [](const Line& line) { return line.text.trimmed().isEmpty(); });
    // Equal starts put the source with the lower raw value first, and stability keeps recognition
    // order beyond that.
    std::stable_sort(all.begin(), all.end(), [](const Line& a, const Line& b) {
        if (orderOf(a.startSeconds) != orderOf(b.startSeconds))
            return orderOf(a.startSeconds) < orderOf(b.startSeconds);
        return rawValue(a.source) < rawValue(b.source);
    });

    struct Building {
        MeetingAudioSource source;
        double startSeconds;
        double endSeconds;
        QString text;
        std::optional<QString> label;
    };
    std::vector<Building> built;
    for (const Line& line : all) {
        // A line without a voice, or with a voice missing from the table, stays unlabelled and
        // merges only with other unlabelled lines of its source.
        std::optional<QString> label;
        if (line.voice && !labels.empty()) {
            const auto forSource = labels.find(line.source);
            if (forSource != labels.end()) {
                const auto found = forSource->second.find(*line.voice);
                if (found != forSource->second.end())
                    label = found->second;
            }
        }
        if (!built.empty()) {
            Building& last = built.back();
            // A line joins the previous segment when source and label match, it starts no more
            // than mergeGapSeconds after the segment's end, and it ends within
            // longestSegmentSeconds of the segment's start.
            if (last.source == line.source && last.label == label
                && line.startSeconds <= last.endSeconds + mergeGapSeconds
                && line.endSeconds <= last.startSeconds + longestSegmentSeconds) {
                last.endSeconds = std::max(last.endSeconds, line.endSeconds);
                const QString joined = last.text.trimmed();
                const QString added = line.text.trimmed();
                // Both sides are trimmed, and an empty side adds no stray space.
                last.text = joined.isEmpty() ? added : added.isEmpty() ? joined : joined + QLatin1Char(' ') + added;
                continue;
            }
        }
        built.push_back({line.source, line.startSeconds, line.endSeconds, line.text, label});
    }

    std::vector<MeetingSegment> result;
    result.reserve(built.size());
    for (const Building& segment : built) {
        // The id is the source's raw value, a colon and the segment's zero-based position among
        // all segments, so ids are unique within one result.
        result.push_back(MeetingSegment{rawValue(segment.source) + QLatin1Char(':') + QString::number(result.size()),
                                        segment.source, segment.startSeconds,
                                        std::max(segment.startSeconds, segment.endSeconds), segment.text.trimmed(),
                                        segment.label});
    }
    return result;
}

std::vector<Line> MeetingTranscriptBuilder::suppressEcho(const std::vector<Line>& microphone,
                                                         const std::vector<Line>& system, double windowSeconds,
                                                         double threshold)
{
    // Without meeting audio nothing can be an echo, so every microphone line is kept, blank ones
    // included.
    if (system.empty())
        return microphone;

    std::vector<Line> sortedSystem = system;
    sortByStart(sortedSystem);
    std::vector<SystemKey> keys;
    keys.reserve(sortedSystem.size());
    for (const Line& line : sortedSystem) {
        // Keys are built once per system line, not once per microphone line.
        QStringList key = characters(comparisonKey(line.text));
        QStringList pairs = bigramsOfCharacters(key);
        keys.push_back({line.startSeconds, line.endSeconds, std::move(key), std::move(pairs)});
    }
    auto near = [&keys](const Line& line, double window, const auto& each) {
        for (const SystemKey& key : keys) {
            // A system line is near when its span overlaps the microphone line's span widened by
            // the window on both sides.
            if (key.endSeconds > line.startSeconds - window && key.startSeconds < line.endSeconds + window)
                each(key);
        }
    };

    std::vector<Line> kept;
    for (const Line& line : microphone) {
        const QStringList key = characters(comparisonKey(line.text));
        const QStringList pairs = bigramsOfCharacters(key);
        bool echo = false;
        // Lines of five or more characters are compared by bigram share. If 7 of 10 bigrams were
        // heard nearby, the share is 0.7, which is an echo whenever the threshold is at most 0.7.
        if (pairs.size() >= 4) {
            std::set<QString> heard;
            near(line, windowSeconds, [&heard](const SystemKey& nearby) {
                heard.insert(nearby.bigrams.begin(), nearby.bigrams.end());
            });
            // With no nearby system bigrams the line is kept, whatever its text.
            if (!heard.empty()) {
                const auto shared = std::count_if(pairs.begin(), pairs.end(),
                                                  [&heard](const QString& pair) { return heard.contains(pair); });
                echo = double(shared) / double(pairs.size()) >= threshold;
            }
        } else if (key.isEmpty()) {
            // Reached only when there are system lines. It drops the line even when no system line
            // is near.
            echo = true; // only punctuation or noise tokens, while the meeting audio speaks
        } else {
            // Lines of one to four characters count as echo only when their clusters appear as a
            // contiguous run inside a nearby system line, using the shorter window.
            near(line, shortEchoWindowSeconds,
                 [&echo, &key](const SystemKey& nearby) { echo = echo || containsRun(nearby.characters, key); });
        }
        if (!echo)
            kept.push_back(line);
    }
    return kept;
}

MeetingTranscriptBuilder::LabelTable MeetingTranscriptBuilder::speakerLabels(const std::vector<Line>& lines)
{
    LabelTable table;
    // Labels are chosen separately per source, so the same voice number in two sources can get
    // different labels.
    for (MeetingAudioSource source : allMeetingAudioSources()) {
        std::vector<Line> voiced;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(voiced),
                     [source](const Line& line) { return line.source == source && line.voice; });
        if (voiced.empty())
            continue;
        sortByStart(voiced);

        std::map<qint64, double> durations; // ordered: equal durations go to the lower number
        double total = 0;
        for (const Line& line : voiced) {
            // A line whose end is before its start adds no time.
            const double spoken = std::max(0.0, line.endSeconds - line.startSeconds);
            durations[*line.voice] += spoken;
            total += spoken;
        }
        // The dominant voice has the most speaking time, and the lower number wins ties. It always
        // exists because voiced is not empty.
        auto dominant = durations.begin();
        for (auto it = durations.begin(); it != durations.end(); ++it) {
            if (it->second > dominant->second)
                dominant = it;
        }
        // On the microphone, a voice needs at least 25 s and 8% of the total. With 400 s in all, a
        // 30 s voice falls short of 32 s and takes the dominant's label.
        auto separate = [&](qint64 voice, double duration) {
            if (voice == dominant->first)
                return true;
            if (source == MeetingAudioSource::system)
                return duration >= 4.0;
            return duration >= 25.0 && duration >= 0.08 * total;
        };
        std::vector<qint64> order; // separate voices by first appearance
        for (const Line& line : voiced) {
            if (separate(*line.voice, durations[*line.voice])
                && std::find(order.begin(), order.end(), *line.voice) == order.end())
                order.push_back(*line.voice);
        }

        std::map<qint64, QString>& labels = table[source];
        // Every system voice starts as "Speaker ?". Separate ones are then numbered by first
        // appearance, so three separate voices become Speaker 1 to 3.
        if (source == MeetingAudioSource::system) {
            for (const auto& [voice, duration] : durations)
                labels[voice] = QStringLiteral("Speaker ?");
            for (size_t index = 0; index < order.size(); ++index)
                labels[order[index]] = QStringLiteral("Speaker ") + QString::number(index + 1);
        } else {
            // The dominant voice is always separate, so a single separate voice is the dominant
            // one, which becomes "You". Several separate voices become numbered room speakers
            // instead.
            if (order.size() == 1) {
                labels[dominant->first] = QStringLiteral("You");
            } else {
                for (size_t index = 0; index < order.size(); ++index)
                    labels[order[index]] = QStringLiteral("Room speaker ") + QString::number(index + 1);
            }
            // Voices that are not separate borrow the dominant voice's label.
            for (const auto& [voice, duration] : durations) {
                if (!labels.contains(voice))
                    labels[voice] = labels[dominant->first];
            }
        }
    }
    return table;
}

QString MeetingTranscriptBuilder::comparisonKey(const QString& text)
{
    QString kept;
    for (char32_t scalar : text.toLower().toUcs4()) {
        // Only letters, marks and numbers survive, after lowercasing. "Hello, World!" becomes
        // "helloworld".
        if (U_GET_GC_MASK(UChar32(scalar)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK))
            kept.append(QString::fromUcs4(&scalar, 1));
    }
    // Composing afterwards makes decomposed and precomposed input give the same key.
    return kept.normalized(QString::NormalizationForm_C);
}

QStringList MeetingTranscriptBuilder::bigrams(const QString& key)
{
    return bigramsOfCharacters(characters(key));
}
