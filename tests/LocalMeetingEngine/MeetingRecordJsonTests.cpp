/*
 * Checks how meeting records are encoded to and decoded from JSON. It covers the audio source and
 * phase raw values, segments, the pretty-printed meeting document with its dates and optional
 * members, the compact chunk sidecar, and transcription info. Helpers in the anonymous namespace
 * build a minimal document, a document with every optional member set, and a chunk. Tests parse
 * written bytes back or edit a known-good JSON object one member at a time, and expect
 * RecordCodingError for each bad input. Key order is checked on the raw text, because QJsonObject
 * does not keep the order of the written text.
 */
#include "support/QStringPrinter.h"

#include "LocalMeetingEngine/MeetingChunk.h"
#include "LocalMeetingEngine/MeetingDocument.h"
#include "LocalMeetingEngine/MeetingJson.h"
#include "LocalMeetingEngine/MeetingPhase.h"
#include "LocalMeetingEngine/RecordCodingError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Written in lower case here; the document writes it back upper case, and a lower-case ID without
// braces still reads.
const QUuid sessionID = QUuid::fromString(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));

QDateTime utc(const char* iso)
{
    // The ISO text ends in Z or an offset, so toUTC gives the same instant with a UTC spec, which
    // is what the decoded dates are compared against.
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toUTC();
}

QJsonObject parsed(const QByteArray& bytes)
{
    // Bytes that do not parse give a null document, whose object() is empty, so a failed parse
    // shows up as missing keys rather than a crash.
    return QJsonDocument::fromJson(bytes).object();
}

// The keys of the outermost object, in the order the pretty-printed text holds them.
QStringList topLevelKeys(const QByteArray& pretty)
{
    // Only lines with exactly four leading spaces followed by a quote match, so nested members
    // (eight or more spaces) and array elements are skipped.
    static const QRegularExpression member(QStringLiteral("^    \"([^\"]+)\":"));
    QStringList keys;
    for (const QString& line : QString::fromUtf8(pretty).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = member.match(line);
        if (match.hasMatch())
            keys << match.captured(1);
    }
    return keys;
}

MeetingDocument newDocument()
{
    // Every other member keeps its default, which the writer emits as incomplete true, an empty
    // model and empty notes and segments.
    MeetingDocument document;
    document.sessionID = sessionID;
    document.startedAt = utc("2024-05-01T07:30:00Z");
    return document;
}

MeetingDocument fullDocument()
{
    MeetingDocument document = newDocument();
    // Every optional member is set, so removing one member from its JSON tests whether that member
    // is required.
    document.finishedAt = utc("2024-05-01T08:31:02Z");
    document.model = QStringLiteral("whisper/large-v3");
    // The second segment has no speaker, so both the present and the omitted speaker forms are
    // covered.
    document.segments = {{QStringLiteral("microphone:0"), MeetingAudioSource::microphone, 0.5, 4.25, QStringLiteral("hello"),
                          QStringLiteral("You")},
                         {QStringLiteral("system:1"), MeetingAudioSource::system, 5, 9.75, QStringLiteral("hi there"),
                          std::nullopt}};
    document.recoveredChunkCount = 2;
    // Set against the default of true so that the round trip proves the value is read rather than
    // defaulted.
    document.incomplete = false;
    document.notes = {QStringLiteral("Audio capture gap: 1.0\u20132.0 seconds.")};
    document.recording = RecordingMetadata(QStringLiteral("ID"), QStringLiteral("mac"), QStringLiteral("Asia/Seoul"), std::nullopt);
    document.recordingEndedAt = utc("2024-05-01T08:30:00Z");
    document.transcription = MeetingTranscriptionInfo{QStringLiteral("large-v3"), QStringLiteral("pyannote"),
                                                      {QStringLiteral("en"), QStringLiteral("ko")}, 3600.5, 412.25, 3};
    // Still two hours before the newDocument start, in UTC, once combined with the zone strings
    // elsewhere; only equality after the round trip is checked.
    document.audioFiles = QStringList{QStringLiteral("microphone.m4a"), QStringLiteral("system.m4a")};
    return document;
}

MeetingChunk sampleChunk()
{
    MeetingChunk chunk;
    chunk.id = sessionID;
    chunk.source = MeetingAudioSource::system;
    chunk.startSeconds = 20.0;
    chunk.durationSeconds = 19.98;
    // The space in the path must come out percent-encoded in the sidecar URL.
    chunk.url = QUrl::fromLocalFile(QStringLiteral("/tmp/Meeting Capture/A-system.caf"));
    chunk.rms = 0.1f;
    // Millisecond precision is kept here because sidecar dates are numbers, not whole-second
    // texts.
    chunk.recordedAt = utc("2025-03-04T05:06:07.089Z");
    chunk.endedAt = utc("2025-03-04T05:06:27.069Z");
    return chunk;
}

} // namespace

TEST(MeetingRecords, SourceAndPhaseRawValues)
{
    EXPECT_EQ(rawValue(MeetingAudioSource::microphone), QStringLiteral("microphone"));
    EXPECT_EQ(rawValue(MeetingAudioSource::system), QStringLiteral("system"));
    // Microphone is expected to be listed first.
    EXPECT_EQ(allMeetingAudioSources()[0], MeetingAudioSource::microphone);
    EXPECT_EQ(meetingAudioSourceFromRawValue(QStringLiteral("system")), MeetingAudioSource::system);
    // Raw values match case-sensitively, so "System" gives no value.
    EXPECT_FALSE(meetingAudioSourceFromRawValue(QStringLiteral("System")));

    const char* phases[] = {"idle", "preparing", "recording", "recovering", "finalizing", "failed"};
    for (const char* text : phases) {
        const std::optional<MeetingPhase> phase = meetingPhaseFromRawValue(QString::fromLatin1(text));
        ASSERT_TRUE(phase) << text;
        EXPECT_EQ(rawValue(*phase), QString::fromLatin1(text));
    }
    // Phase lookup is case-sensitive too, and an empty text is no phase.
    EXPECT_FALSE(meetingPhaseFromRawValue(QStringLiteral("Idle")));
    EXPECT_FALSE(meetingPhaseFromRawValue(QStringLiteral("")));
}

TEST(MeetingRecords, SegmentSpeakerIsOmittedWhenAbsentAndNullReadsAsAbsent)
{
    const MeetingSegment mic{QStringLiteral("m"), MeetingAudioSource::microphone, 1, 2, QStringLiteral("a"), std::nullopt};
    const QJsonObject json = mic.toJson();
    EXPECT_FALSE(json.contains(QStringLiteral("speaker")));
    EXPECT_EQ(MeetingSegment::fromJson(json), mic);
    // With no speaker, the shown label depends on the source: "You" for microphone here and
    // "Meeting audio" for system below.
    EXPECT_EQ(mic.displaySpeaker(), QStringLiteral("You"));

    QJsonObject system = json;
    system.insert(QStringLiteral("source"), QStringLiteral("system"));
    // An explicit null speaker reads the same as a missing one.
    system.insert(QStringLiteral("speaker"), QJsonValue::Null);
    const MeetingSegment read = MeetingSegment::fromJson(system);
    EXPECT_FALSE(read.speaker);
    EXPECT_EQ(read.displaySpeaker(), QStringLiteral("Meeting audio"));

    MeetingSegment labelled = mic;
    labelled.speaker = QStringLiteral("You");
    EXPECT_NE(labelled, mic); // same label shown, different records
    EXPECT_EQ(labelled.toJson().value(QStringLiteral("speaker")).toString(), QStringLiteral("You"));
}

TEST(MeetingRecords, NewDocumentLeavesOutEveryAbsentMember)
{
    const QByteArray bytes = newDocument().fileBytes();
    // Absent optionals are left out rather than written as null, and the rest appear in sorted
    // order.
    EXPECT_EQ(topLevelKeys(bytes),
              (QStringList{"incomplete", "model", "notes", "recoveredChunkCount", "segments", "sessionID", "startedAt",
                           "version"}));
    const QJsonObject json = parsed(bytes);
    EXPECT_EQ(json.value(QStringLiteral("version")).toInteger(), 3);
    EXPECT_EQ(json.value(QStringLiteral("incomplete")), QJsonValue(true));
    EXPECT_EQ(json.value(QStringLiteral("model")), QJsonValue(QString()));
    EXPECT_EQ(json.value(QStringLiteral("sessionID")).toString(), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    EXPECT_EQ(json.value(QStringLiteral("startedAt")).toString(), QStringLiteral("2024-05-01T07:30:00Z"));
    // Four spaces before a quote is the indentation of a top-level member, which topLevelKeys
    // depends on.
    EXPECT_TRUE(bytes.contains("\n    \"")) << "pretty-printed, one member per line";
}

TEST(MeetingRecords, FullDocumentRoundTripsWithSortedKeysAtEveryLevel)
{
    const MeetingDocument document = fullDocument();
    const QByteArray bytes = document.fileBytes();
    EXPECT_EQ(topLevelKeys(bytes),
              (QStringList{"audioFiles", "finishedAt", "incomplete", "model", "notes", "recording", "recordingEndedAt",
                           "recoveredChunkCount", "segments", "sessionID", "startedAt", "transcription", "version"}));
    // Nested members are sorted too.
    EXPECT_LT(bytes.indexOf("\"audioSeconds\""), bytes.indexOf("\"speechModel\""));
    EXPECT_LT(bytes.indexOf("\"speakerCount\""), bytes.indexOf("\"speakerModel\""));
    EXPECT_LT(bytes.indexOf("\"endSeconds\""), bytes.indexOf("\"startSeconds\""));
    // "/" inside strings is written escaped.
    EXPECT_TRUE(bytes.contains(R"("whisper\/large-v3")"));
    // The unescaped form appears nowhere, so every slash in the text is escaped, not just the
    // first.
    EXPECT_FALSE(bytes.contains("whisper/large"));

    const MeetingDocument read = MeetingDocument::fromFile(bytes);
    EXPECT_EQ(read.sessionID, document.sessionID);
    EXPECT_EQ(read.startedAt, document.startedAt);
    EXPECT_EQ(read.finishedAt, document.finishedAt);
    EXPECT_EQ(read.model, document.model);
    EXPECT_EQ(read.segments, document.segments);
    EXPECT_EQ(read.recoveredChunkCount, 2);
    EXPECT_FALSE(read.incomplete);
    EXPECT_EQ(read.notes, document.notes);
    EXPECT_EQ(read.recording, document.recording);
    EXPECT_EQ(read.recordingEndedAt, document.recordingEndedAt);
    EXPECT_EQ(read.transcription, document.transcription);
    EXPECT_EQ(read.audioFiles, document.audioFiles);
    // Writing the decoded document again must give the same bytes, so the output is stable across
    // a read-write cycle.
    EXPECT_EQ(read.fileBytes(), bytes);
}

TEST(MeetingRecords, DocumentDatesAreWholeSecondIsoTexts)
{
    MeetingDocument document = newDocument();
    // The fraction is cut off, not rounded: .999 still writes as 07:30:00Z.
    document.startedAt = utc("2024-05-01T07:30:00.999Z");
    EXPECT_EQ(parsed(document.fileBytes()).value(QStringLiteral("startedAt")).toString(),
              QStringLiteral("2024-05-01T07:30:00Z"));

    const QJsonObject good = parsed(newDocument().fileBytes());
    // Each case replaces only startedAt in an otherwise valid document, so a throw can only come
    // from that member.
    struct Case {
        const char* name;
        QJsonValue startedAt;
        bool reads;
    };
    const Case cases[] = {
        {"whole seconds, Z", QStringLiteral("2024-05-01T07:30:00Z"), true},
        {"numeric offset", QStringLiteral("2024-05-01T16:30:00+09:00"), true},
        {"reference seconds", QJsonValue(736234200.0), false},
        {"fraction", QStringLiteral("2024-05-01T07:30:00.000Z"), false},
        {"no zone", QStringLiteral("2024-05-01T07:30:00"), false},
        {"blank for T", QStringLiteral("2024-05-01 07:30:00Z"), false},
        {"trailing line feed", QStringLiteral("2024-05-01T07:30:00Z\n"), false},
        {"impossible day", QStringLiteral("2024-02-30T07:30:00Z"), false},
        {"null", QJsonValue(QJsonValue::Null), false},
    };
    // An accepted offset form such as +09:00 must decode to the same instant as the Z form.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject json = good;
        json.insert(QStringLiteral("startedAt"), c.startedAt);
        if (c.reads)
            EXPECT_EQ(MeetingDocument::fromJson(json).startedAt, utc("2024-05-01T07:30:00Z"));
        else
            EXPECT_THROW(MeetingDocument::fromJson(json), RecordCodingError);
    }
}

TEST(MeetingRecords, EveryAcceptedDateIsWrittenBackInAFormItReads)
{
    // Offsets at the edges of the four-digit years: the writer has no form for the UTC
    // years 0 and 10000, so the reader refuses them instead of accepting them once.
    struct Case {
        const char* text;
        bool reads;
    };
    // Worked example: 0001-01-01T00:30:00+01:00 is UTC 0000-12-31T23:30, in year 0, so it is
    // refused; with +00:30 it is exactly 0001-01-01T00:00Z and reads. Likewise
    // 9999-12-31T23:30:00-00:30 is UTC 10000-01-01T00:00 and is refused.
    const Case cases[] = {
        {"0001-01-01T00:00:00Z", true},
        {"0001-01-01T00:30:00+00:30", true},
        {"0001-01-01T00:30:00+01:00", false},
        {"0001-01-01T00:00:00+23:59", false},
        {"0001-01-01T00:00:00-23:59", true},
        {"9999-12-31T23:59:59Z", true},
        {"9999-12-31T23:59:59.999Z", true},
        {"9999-12-31T23:29:59-00:30", true},
        {"9999-12-31T23:30:00-00:30", false},
        {"9999-12-31T23:30:00-01:00", false},
        {"9999-12-31T00:00:00-23:59", true},
        {"9999-12-31T00:01:00-23:59", false},
        {"9999-12-31T00:00:00+23:59", true},
        {"2024-02-29T23:59:59-23:59", true},
        {"1970-01-01T00:00:00.5-00:01", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Called as here it accepts fractional seconds, as the .999 and .5 cases show, unlike the
        // document reader.
        const std::optional<QDateTime> read = MeetingJson::parseInternetDateTime(QString::fromLatin1(c.text), true);
        ASSERT_EQ(read.has_value(), c.reads);
        if (!read)
            continue;
        const QString written = MeetingJson::isoSecondsText(*read);
        // The whole-second text written for any accepted date must read back through the strict
        // reader.
        const std::optional<QDateTime> again = MeetingJson::parseIsoSeconds(written);
        ASSERT_TRUE(again) << written.toStdString();
        // Expected seconds are the floor of the milliseconds: integer division truncates toward
        // zero, so one is subtracted when a negative value has a remainder, e.g. -1500 ms gives -1
        // - 1 = -2.
        EXPECT_EQ(again->toSecsSinceEpoch(), read->toMSecsSinceEpoch() / 1000 - (read->toMSecsSinceEpoch() % 1000 < 0));
        EXPECT_EQ(MeetingJson::isoSecondsText(*again), written);
    }
}

TEST(MeetingRecords, DocumentDecodingFailsOnAnyBadMember)
{
    // Built from the full document, so the starting JSON already passes and each case breaks
    // exactly one thing.
    const QJsonObject good = parsed(fullDocument().fileBytes());
    ASSERT_NO_THROW(MeetingDocument::fromJson(good));

    // A bad value inside a nested segment must fail the whole document, not just be skipped.
    QJsonObject badSegment = good;
    QJsonArray segments = good.value(QStringLiteral("segments")).toArray();
    QJsonObject segment = segments.at(0).toObject();
    segment.insert(QStringLiteral("source"), QStringLiteral("speakers"));
    segments.replace(0, segment);
    badSegment.insert(QStringLiteral("segments"), segments);

    struct Case {
        const char* name;
        QJsonObject json;
    };
    // Both lambdas copy good, so each case starts from the untouched object.
    auto without = [&](const char* key) {
        QJsonObject json = good;
        json.remove(QString::fromLatin1(key));
        return json;
    };
    auto with = [&](const char* key, const QJsonValue& value) {
        QJsonObject json = good;
        json.insert(QString::fromLatin1(key), value);
        return json;
    };
    const Case cases[] = {
        {"unknown segment source", badSegment},
        {"no version", without("version")},
        {"no notes", without("notes")},
        {"incomplete as a number", with("incomplete", 1)},
        {"fractional version", with("version", 3.5)},
        {"lower-case braces UUID", with("sessionID", QStringLiteral("{6f9619ff-8b86-d011-b42d-00c04fc964ff}"))},
        {"short UUID", with("sessionID", QStringLiteral("6F9619FF"))},
        {"UUID and a line feed", with("sessionID", QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF\n"))},
        {"finishedAt as a number", with("finishedAt", 12.0)},
        {"audioFiles of numbers", with("audioFiles", QJsonArray{1, 2})},
        {"recording without provenance", with("recording", QJsonObject{{"version", 1}, {"recording_id", "x"}, {"source_device", "mac"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(MeetingDocument::fromJson(c.json), RecordCodingError);
    }

    // Null optionals read as absent; unknown members are ignored; a lower-case UUID reads.
    QJsonObject lenient = with("transcription", QJsonValue::Null);
    lenient.insert(QStringLiteral("audioFiles"), QJsonValue::Null);
    lenient.insert(QStringLiteral("somethingNew"), QJsonObject{{"a", 1}});
    lenient.insert(QStringLiteral("sessionID"), QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
    const MeetingDocument read = MeetingDocument::fromJson(lenient);
    EXPECT_FALSE(read.transcription);
    EXPECT_FALSE(read.audioFiles);
    EXPECT_EQ(read.sessionID, sessionID);
    // Unknown members are dropped when the document is written again.
    EXPECT_FALSE(parsed(read.fileBytes()).contains(QStringLiteral("somethingNew")));
}

TEST(MeetingRecords, DocumentWithANonFiniteTimeCannotBeWritten)
{
    MeetingDocument document = fullDocument();
    // A non-finite number has no JSON form, so writing throws instead of producing a file.
    document.segments[1].endSeconds = std::numeric_limits<double>::infinity();
    EXPECT_THROW(document.fileBytes(), RecordCodingError);
    document = fullDocument();
    document.transcription->audioSeconds = std::nan("");
    EXPECT_THROW(document.fileBytes(), RecordCodingError);
}

TEST(MeetingRecords, ChunkSidecarIsCompactWithReferenceSecondDates)
{
    const MeetingChunk chunk = sampleChunk();
    const QByteArray bytes = chunk.sidecarBytes();
    // Sidecars are written compact: no line breaks and no spaces at all.
    EXPECT_FALSE(bytes.contains('\n'));
    EXPECT_FALSE(bytes.contains(' '));
    EXPECT_TRUE(bytes.contains(R"("url":"file:\/\/\/tmp\/Meeting%20Capture\/A-system.caf")")) << bytes.constData();
    // The float is written in its shortest form as a float, not as the longer text of its widened
    // double value.
    EXPECT_TRUE(bytes.contains(R"("rms":0.1)")) << "a 32-bit float in its own shortest form";
    EXPECT_TRUE(bytes.contains(R"("id":"6F9619FF-8B86-D011-B42D-00C04FC964FF")"));

    const QJsonObject json = parsed(bytes);
    // Sidecar dates are numbers: 762757567.089 is the seconds from 2001-01-01T00:00:00Z to
    // 2025-03-04T05:06:07.089Z, and the milliseconds are kept.
    EXPECT_DOUBLE_EQ(json.value(QStringLiteral("recordedAt")).toDouble(), 762757567.089);

    const MeetingChunk read = MeetingChunk::fromSidecar(bytes);
    EXPECT_EQ(read.id, chunk.id);
    EXPECT_EQ(read.source, chunk.source);
    EXPECT_EQ(read.startSeconds, chunk.startSeconds);
    EXPECT_EQ(read.durationSeconds, chunk.durationSeconds);
    EXPECT_EQ(read.url, chunk.url);
    // The decoded URL still gives back the plain local path with its space.
    EXPECT_EQ(read.url.toLocalFile(), QStringLiteral("/tmp/Meeting Capture/A-system.caf"));
    EXPECT_EQ(read.rms, chunk.rms);
    EXPECT_EQ(read.recordedAt, chunk.recordedAt);
    EXPECT_EQ(read.endedAt, chunk.endedAt);

    MeetingChunk untimed = chunk;
    untimed.recordedAt.reset();
    untimed.endedAt.reset();
    // Dates that are absent are left out of the sidecar object, not written as null.
    const QJsonObject untimedJson = untimed.toJson();
    EXPECT_FALSE(untimedJson.contains(QStringLiteral("recordedAt")));
    EXPECT_FALSE(untimedJson.contains(QStringLiteral("endedAt")));
    EXPECT_FALSE(MeetingChunk::fromJson(untimedJson).recordedAt);
}

TEST(MeetingRecords, ChunkThatCannotBeWritten)
{
    MeetingChunk chunk = sampleChunk();
    chunk.rms = std::numeric_limits<float>::quiet_NaN();
    EXPECT_THROW(chunk.sidecarBytes(), RecordCodingError);
    chunk = sampleChunk();
    chunk.durationSeconds = -std::numeric_limits<double>::infinity();
    EXPECT_THROW(chunk.sidecarBytes(), RecordCodingError);
}

TEST(MeetingRecords, SidecarsThatDoNotRead)
{
    const QJsonObject good = sampleChunk().toJson();
    auto with = [&](const char* key, const QJsonValue& value) {
        QJsonObject json = good;
        json.insert(QString::fromLatin1(key), value);
        return json;
    };
    struct Case {
        const char* name;
        QJsonObject json;
    };
    const Case cases[] = {
        {"ISO date", with("recordedAt", QStringLiteral("2025-03-04T05:06:07.089Z"))},
        {"malformed UUID", with("id", QStringLiteral("not-a-uuid"))},
        {"unknown source", with("source", QStringLiteral("speakers"))},
        {"URL with a blank", with("url", QStringLiteral("file:///a b.caf"))},
        {"empty URL", with("url", QString())},
        {"negative start", with("startSeconds", -1.0)},
        {"start beyond a week", with("startSeconds", 1e300)},
        {"duration beyond a week", with("durationSeconds", 604801.0)},
        {"rms beyond a float", with("rms", 1e300)},
        {"rms as text", with("rms", QStringLiteral("0.5"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(MeetingChunk::fromJson(c.json), RecordCodingError);
    }
    // Truncated JSON and a top-level array both throw the same error type as a bad member does.
    EXPECT_THROW(MeetingChunk::fromSidecar("{\"id\":"), RecordCodingError);
    EXPECT_THROW(MeetingChunk::fromSidecar("[]"), RecordCodingError);
}

TEST(MeetingRecords, TranscriptionInfoOmitsAbsentSpeakerModel)
{
    const MeetingTranscriptionInfo info{QStringLiteral("m"), std::nullopt, {}, 1, 2, 0};
    const QJsonObject json = info.toJson();
    EXPECT_FALSE(json.contains(QStringLiteral("speakerModel")));
    // The default of -1 shows that a count of zero is still written, while the missing
    // speakerModel is left out.
    EXPECT_EQ(json.value(QStringLiteral("speakerCount")).toInteger(-1), 0);
    EXPECT_EQ(MeetingTranscriptionInfo::fromJson(json), info);
    QJsonObject fractional = json;
    // Counts must be whole numbers; 1.5 is refused rather than truncated.
    fractional.insert(QStringLiteral("speakerCount"), 1.5);
    EXPECT_THROW(MeetingTranscriptionInfo::fromJson(fractional), RecordCodingError);
}
