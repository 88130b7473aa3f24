// The backend's JSON records: strict decoding, writing back, equality and identity.
#include "DictationEngine/DecodingError.h"
#include "Pelmor_Voice/APIClient.h"
#include "Pelmor_Voice/VocabList.h"
#include "Pelmor_Voice/VoiceRefresh.h"
#include "Pelmor_Voice/VoiceSummary.h"
#include "Pelmor_Voice/WatchRecordingCalendarAPI.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Parses a JSON text into an object. A text that is not an object records a test failure naming
// the text but does not stop the test, and the decoder then receives the empty object that
// QJsonDocument::object() answers.
QJsonObject parse(const char* json)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json));
    EXPECT_TRUE(document.isObject()) << json;
    return document.object();
}

// Decodes `json` with `decode`; answers the failure message, or nothing when it decoded.
std::optional<QString> decodingFailure(const std::function<void(const QJsonValue&)>& decode, const char* json)
{
    // Only DecodingError is caught. Any other exception escapes and fails the whole test, so a
    // decoder that throws the wrong type never counts as a strict rejection.
    try {
        decode(parse(json));
    } catch (const DecodingError& error) {
        return error.message();
    }
    // An empty optional means the decoder returned without throwing, whatever record it built.
    return std::nullopt;
}

// One row of the strict-decoding table: a label shown by the trace, a type-erased decoder, the
// input text, and whether decoding is expected to succeed.
struct StrictCase {
    const char* name;
    std::function<void(const QJsonValue&)> decode;
    const char* json;
    bool decodes;
};

// Wraps a record's static fromJson in one shared signature and discards the result, so rows for
// unrelated record types fit in one list and only throwing or not is observed.
template<typename Record>
std::function<void(const QJsonValue&)> decoder()
{
    return [](const QJsonValue& value) { Record::fromJson(value); };
}

TEST(BackendRecords, DecodeStrictly)
{
    // Rows come in accepting and rejecting pairs per rule. A missing or null required member, a
    // mistyped value, a mistyped optional and a fractional count all reject. A count of 1.0 is
    // accepted as a whole number, unknown keys are ignored, and null is allowed where a card or
    // timestamp is optional.
    const QList<StrictCase> cases = {
        // VoiceSummary
        {"summary with a null card and a card", decoder<VoiceSummary>(),
         R"({"cards":{"ko":null,"en":{"text":"t"}},"connections":{}})", true},
        {"summary without terms", decoder<VoiceSummary>(), R"({"cards":{},"connections":{"gmail":{"status":"active"}}})", true},
        {"summary without connections", decoder<VoiceSummary>(), R"({"cards":{}})", false},
        {"summary with null connections", decoder<VoiceSummary>(), R"({"cards":{},"connections":null})", false},
        {"summary with a card that is text", decoder<VoiceSummary>(), R"({"cards":{"en":"t"},"connections":{}})", false},
        {"summary with a null connection", decoder<VoiceSummary>(), R"({"cards":{},"connections":{"gmail":null}})", false},
        {"summary with terms that are not text", decoder<VoiceSummary>(),
         R"({"cards":{},"connections":{},"terms":["a",1]})", false},
        {"summary with unknown keys", decoder<VoiceSummary>(), R"({"cards":{},"connections":{},"later":{"x":1}})", true},
        // VoiceCard
        {"card with null timestamps", decoder<VoiceCard>(), R"({"text":"t","generated_at":null,"edited_at":null})", true},
        {"card with a numeric timestamp", decoder<VoiceCard>(), R"({"text":"t","edited_at":5})", false},
        {"card with null text", decoder<VoiceCard>(), R"({"text":null})", false},
        // Connection
        {"connection without label", decoder<Connection>(), R"({"status":"pending"})", true},
        {"connection with a numeric status", decoder<Connection>(), R"({"status":1})", false},
        // VoiceRefresh
        {"refresh stats without the optional counts", decoder<VoiceRefresh::Stats>(),
         R"({"gmail_messages":1,"slack_messages":2,"en_samples":3,"ko_samples":4})", true},
        {"refresh stats without ko_samples", decoder<VoiceRefresh::Stats>(),
         R"({"gmail_messages":1,"slack_messages":2,"en_samples":3})", false},
        {"refresh stats with a fractional count", decoder<VoiceRefresh::Stats>(),
         R"({"gmail_messages":1.5,"slack_messages":2,"en_samples":3,"ko_samples":4})", false},
        {"refresh stats with a whole number written with a fraction", decoder<VoiceRefresh::Stats>(),
         R"({"gmail_messages":1.0,"slack_messages":2,"en_samples":3,"ko_samples":4})", true},
        {"refresh stats with a text count", decoder<VoiceRefresh::Stats>(),
         R"({"gmail_messages":"1","slack_messages":2,"en_samples":3,"ko_samples":4})", false},
        {"refresh stats with a mistyped optional", decoder<VoiceRefresh::Stats>(),
         R"({"gmail_messages":1,"slack_messages":2,"en_samples":3,"ko_samples":4,"vocab_terms":"5"})", false},
        {"refresh without stats", decoder<VoiceRefresh>(), R"({"cards":{}})", false},
        {"refresh with failed sources", decoder<VoiceRefresh>(),
         R"({"cards":{"en":null},"stats":{"gmail_messages":0,"slack_messages":0,"en_samples":0,"ko_samples":0},"failed":["slack"]})",
         true},
        // VocabEntry and VocabList
        {"entry with every field", decoder<VocabEntry>(),
         R"({"term":"Roduv","type":"name","count":3,"sources":[],"enabled":true,"manual":false,"hint":false,"variants":[]})",
         true},
        {"entry without hint", decoder<VocabEntry>(),
         R"({"term":"Roduv","type":"name","count":3,"sources":[],"enabled":true,"manual":false,"variants":[]})", false},
        {"entry with enabled as a number", decoder<VocabEntry>(),
         R"({"term":"Roduv","type":"name","count":3,"sources":[],"enabled":1,"manual":false,"hint":false,"variants":[]})",
         false},
        {"list with a broken entry", decoder<VocabList>(),
         R"({"terms":[{"term":"x"}],"stats":{"total":1,"hints":0,"replacements":0}})", false},
        {"list without stats", decoder<VocabList>(), R"({"terms":[]})", false},
        {"empty list", decoder<VocabList>(), R"({"terms":[],"stats":{"total":0,"hints":0,"replacements":0}})", true},
        // Generic replies
        {"ok false", decoder<APIClient::OK>(), R"({"ok":false})", true},
        {"ok missing", decoder<APIClient::OK>(), R"({})", false},
        {"card response without card", decoder<APIClient::CardResponse>(), R"({"ok":true})", false},
        {"link with a numeric URL", decoder<APIClient::Link>(), R"({"redirect_url":5,"connection_id":"c"})", false},
        {"import stats", decoder<APIClient::ImportStats>(), R"({"stats":{"messages":120,"candidates":30,"terms":12}})", true},
        {"import stats without terms", decoder<APIClient::ImportStats>(), R"({"stats":{"messages":120,"candidates":30}})",
         false},
        // Watch recordings
        {"page without next_before", decoder<WatchRecordingPage>(),
         R"({"recordings":[{"id":"r","source_device":"watch","status":"ready"}]})", true},
        {"page without recordings", decoder<WatchRecordingPage>(), R"({"next_before":"c"})", false},
        {"recording without status", decoder<WatchRecordingMetadata>(), R"({"id":"r","source_device":"watch"})", false},
        {"recording with null provenance values", decoder<WatchRecordingMetadata>(),
         R"({"id":"r","source_device":"watch","status":"ready","timestamp_provenance":{"recorded_at":"device","ended_at":null}})",
         true},
        {"recording with a numeric provenance value", decoder<WatchRecordingMetadata>(),
         R"({"id":"r","source_device":"watch","status":"ready","timestamp_provenance":{"recorded_at":1}})", false},
        {"recording with a fractional chunk count", decoder<WatchRecordingMetadata>(),
         R"({"id":"r","source_device":"watch","status":"ready","chunk_count":2.5})", false},
        {"calendar reply with a match that is text", decoder<WatchCalendarReply>(), R"({"calendar_match":"matched"})", false},
    };
    // Each row is checked independently, so one bad row does not hide the others; SCOPED_TRACE
    // attaches the row's name to any failure inside the loop body.
    for (const StrictCase& row : cases) {
        SCOPED_TRACE(row.name);
        const std::optional<QString> failure = decodingFailure(row.decode, row.json);
        // On a mismatch the message is the decoder's own failure text, or the word decoded when a
        // row expected to fail was accepted.
        EXPECT_EQ(!failure.has_value(), row.decodes) << failure.value_or("decoded").toStdString();
    }
}

TEST(BackendRecords, ANonObjectIsNeverARecord)
{
    // An array, a string, a number and null each reach the decoders directly, without parse, and
    // every one must throw from both record types rather than decode as an empty record.
    for (const QJsonValue& value : {QJsonValue(QJsonArray{}), QJsonValue("text"), QJsonValue(3), QJsonValue(QJsonValue::Null)}) {
        EXPECT_THROW(VoiceSummary::fromJson(value), DecodingError);
        EXPECT_THROW(APIClient::OK::fromJson(value), DecodingError);
    }
}

TEST(BackendRecords, ACardKindThatMapsToNullHasNoCard)
{
    // The cards value maps ko to null and en to an object with text, and the JSON has no terms
    // member.
    const VoiceSummary summary = VoiceSummary::fromJson(parse(R"({"cards":{"ko":null,"en":{"text":"Plain."}},"connections":{}})"));
    // The size check is what proves the null ko kind is kept as a key, because value() on a
    // missing key would also answer an empty optional.
    ASSERT_EQ(summary.cards.size(), 2);
    EXPECT_FALSE(summary.cards.value("ko").has_value());
    ASSERT_TRUE(summary.cards.value("en").has_value());
    EXPECT_EQ(summary.cards.value("en")->text, "Plain.");
    // Absent terms stay an empty optional, which is distinct from an empty list of terms.
    EXPECT_FALSE(summary.terms.has_value());
}

TEST(BackendRecords, OptionalFieldsAreLeftOutWhenWrittenBack)
{
    // A card or connection built with only its required text writes only that key; absent
    // optionals are left out instead of being written as null.
    EXPECT_EQ(VoiceCard{"Plain."}.toJson(), (QJsonObject{{"text", "Plain."}}));
    EXPECT_EQ(Connection{"active"}.toJson(), (QJsonObject{{"status", "active"}}));
    // Four counts plus two empty optionals: a key count of 4 shows that both optional counts are
    // omitted from the written object.
    const VoiceRefresh::Stats stats{1, 2, 3, 4, std::nullopt, std::nullopt};
    EXPECT_EQ(stats.toJson().keys().size(), 4);
}

TEST(BackendRecords, RecordsWrittenBackReadAsEqual)
{
    // The input sets every optional member at least once, including a null card, both timestamps,
    // an account label and terms, so a member dropped by toJson breaks the equality.
    const VoiceSummary summary = VoiceSummary::fromJson(parse(
        R"({"cards":{"ko":null,"en":{"text":"t","generated_at":"g","edited_at":"e"}},"connections":{"gmail":{"status":"active","account_label":"a"}},"terms":["x"]})"));
    EXPECT_EQ(VoiceSummary::fromJson(summary.toJson()), summary);

    // The refresh input covers both optional stats counts and the failed list.
    const VoiceRefresh refresh = VoiceRefresh::fromJson(parse(
        R"({"cards":{"en":{"text":"t"}},"stats":{"gmail_messages":1,"slack_messages":2,"en_samples":3,"ko_samples":4,"vocab_terms":5,"sources_failed":1},"failed":["slack"]})"));
    EXPECT_EQ(VoiceRefresh::fromJson(refresh.toJson()), refresh);

    const VocabList list = VocabList::fromJson(parse(
        R"({"terms":[{"term":"Roduv","type":"name","count":3,"sources":["gmail"],"enabled":true,"manual":true,"hint":false,"variants":["roduv"]}],"stats":{"total":1,"hints":0,"replacements":2}})"));
    EXPECT_EQ(VocabList::fromJson(list.toJson()), list);
    // Equality alone would pass if decoding lost variants on both sides, so the decoded value is
    // also checked against the input.
    EXPECT_EQ(list.terms[0].variants, QStringList{"roduv"});
}

TEST(BackendRecords, VocabEntriesAreTheSameItemWhateverTheirLetterCase)
{
    VocabEntry upper;
    upper.term = "Hello";
    // A copy of upper, so the two entries differ only in the letter case of term.
    VocabEntry lower = upper;
    lower.term = "hello";
    // The id() of each entry is compared, and it must match for terms differing only in case.
    EXPECT_EQ(upper.id(), lower.id());
    // operator== compares term exactly, so the same two entries must not be equal even though
    // their ids match.
    EXPECT_NE(upper, lower) << "identity is not equality";
}

TEST(BackendRecords, AFailureNamesTheMemberButNeverItsValue)
{
    // The card's edited_at is a number, which rejects; its text holds a recognisable word that
    // must not leak into the message.
    const std::optional<QString> failure = decodingFailure(
        decoder<VoiceSummary>(), R"({"cards":{"en":{"text":"my secret text","edited_at":7}},"connections":{}})");
    ASSERT_TRUE(failure);
    // The message must name the failing member, edited_at, but must not contain the offending
    // values.
    EXPECT_TRUE(failure->contains("edited_at")) << failure->toStdString();
    EXPECT_FALSE(failure->contains("secret")) << failure->toStdString();
}

TEST(BackendRecords, AWatchRecordingBecomesTheMatchersMetadata)
{
    // A record with every timing field set, a provenance map holding one null value, a fractional
    // duration, a chunk count and a creation time.
    const WatchRecordingMetadata full = WatchRecordingMetadata::fromJson(parse(R"({
        "id": "6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F", "source_device": "watch",
        "recorded_at": "2026-03-01T09:00:00+09:00", "ended_at": "2026-03-01T09:30:00+09:00",
        "time_zone": "Asia/Seoul", "utc_offset_minutes": 540, "ended_utc_offset_minutes": -120,
        "timestamp_provenance": {"start": "watch_clock", "end": null},
        "duration_seconds": 1800.5, "status": "ready", "created_at": "2026-03-01T09:31:00Z", "chunk_count": 4})"));
    const RecordingMetadata metadata = full.recordingMetadata();
    // The version is fixed at 1 by the conversion; it is not read from the backend record, which
    // has no such member.
    EXPECT_EQ(metadata.version, 1);
    EXPECT_EQ(metadata.recordingID, full.id);
    EXPECT_EQ(metadata.sourceDevice, "watch");
    EXPECT_EQ(metadata.recordedAt, "2026-03-01T09:00:00+09:00");
    EXPECT_EQ(metadata.endedAt, "2026-03-01T09:30:00+09:00");
    EXPECT_EQ(metadata.timeZone, "Asia/Seoul");
    EXPECT_EQ(metadata.utcOffsetMinutes, 540);
    // The end offset differs from the start offset, so a conversion that swapped or reused one
    // offset would fail here.
    EXPECT_EQ(metadata.endedUTCOffsetMinutes, -120);
    EXPECT_EQ(metadata.durationSeconds, 1800.5);
    // The backend record has no elapsed time, so the converted metadata leaves it empty.
    EXPECT_FALSE(metadata.elapsedSeconds.has_value());
    const QMap<QString, std::optional<QString>> provenance{{"start", QString("watch_clock")}, {"end", std::nullopt}};
    EXPECT_EQ(metadata.timestampProvenance, provenance) << "a null value keeps its key";
    // Neither meeting nor calendar match appears in the input, so both stay empty.
    EXPECT_FALSE(metadata.meeting.has_value());
    EXPECT_FALSE(metadata.calendarMatch.has_value());
    // The creation time is the backend's, not the recording's: it goes nowhere.
    EXPECT_FALSE(QJsonDocument(metadata.toJson()).toJson().contains("09:31"));

    // A record holding only required members, with timestamp_provenance given explicitly as null.
    const WatchRecordingMetadata bare = WatchRecordingMetadata::fromJson(parse(
        R"({"id":"r","source_device":"watch","status":"uploading","timestamp_provenance":null})"));
    const RecordingMetadata minimal = bare.recordingMetadata();
    // A null provenance map converts to an empty map.
    EXPECT_TRUE(minimal.timestampProvenance.isEmpty()) << "not the new record's \"unknown\" entries";
    // All six optional timing fields are tested in one expression, so a failure here does not say
    // which field was set.
    EXPECT_FALSE(minimal.recordedAt || minimal.endedAt || minimal.timeZone || minimal.utcOffsetMinutes
                 || minimal.endedUTCOffsetMinutes || minimal.durationSeconds);
    // The source device is still copied when every optional field is absent.
    EXPECT_EQ(minimal.sourceDevice, "watch");
}

} // namespace
