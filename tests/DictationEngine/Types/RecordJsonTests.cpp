/*
 * Checks the JSON form of DeliveryRecord, CursorWakePhrase and DictationRecoveryRecord. Each test
 * builds a record, calls toJson, inspects single keys or the key count, and passes the object back
 * to fromJson, expecting an equal record or, for malformed input, an empty optional. Together the
 * tests pin down four rules: absent optionals are left out when written; null and unknown keys are
 * accepted when read; one bad field fails the whole decode; and dates travel as the exact seconds
 * number given to Json::dateFromReferenceSeconds. CursorWakePhrase::make is tested on its own
 * because it trims and length-limits values, which fromJson does not.
 */
#include "DictationEngine/CursorWakePhrase.h"
#include "DictationEngine/DeliveryRecord.h"
#include "DictationEngine/DictationRecoveryRecord.h"
#include "Platform/Json.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// Invalid text or a non-object document gives an empty QJsonObject here, so a broken literal shows
// up as a failed decode in the test, not a crash.
QJsonObject parse(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

// Every field is filled, including both optionals. The text mixes Hangul, Latin and an astral
// emoji, so round trips cover surrogate pairs.
DeliveryRecord sampleDelivery()
{
    // The date's fraction, .457 s, is a whole number of milliseconds, which lets the exact double
    // comparisons below hold after the date round trip.
    return DeliveryRecord(QStringLiteral("2F1E9B0C-5A0D-4C47-9E0A-7D3C1B2A4F11"), QStringLiteral("안녕하세요 hello 😀"),
                          DictationMode::english, QStringLiteral("Slack"), QStringLiteral("com.slack.Slack"),
                          Json::dateFromReferenceSeconds(760'000'123.457), DeliveryOutcome::unconfirmed);
}

} // namespace

TEST(DeliveryRecord, RoundTripsExactlyDateIncluded)
{
    const DeliveryRecord record = sampleDelivery();
    const QJsonObject json = record.toJson();
    // Compared with == rather than a tolerance, so any rounding in the seconds-to-date-to-seconds
    // path fails this test.
    EXPECT_EQ(json.value("at").toDouble(), 760'000'123.457);
    // Enumerations are written as their lowercase case names; the decode test below shows that
    // capitalised forms are rejected.
    EXPECT_EQ(json.value("mode").toString(), QStringLiteral("english"));
    EXPECT_EQ(json.value("outcome").toString(), QStringLiteral("unconfirmed"));
    EXPECT_EQ(DeliveryRecord::fromJson(json), record);

    // Through text as well, as the recent-transcripts file stores it.
    const QByteArray bytes = QJsonDocument(json).toJson(QJsonDocument::Compact);
    // Compact serialisation and reparsing must not lose precision in the double "at" either.
    EXPECT_EQ(DeliveryRecord::fromJson(QJsonDocument::fromJson(bytes).object()), record);
}

// Absent optionals must be omitted keys, not nulls, and must read back as absent.
TEST(DeliveryRecord, LeavesAbsentOptionalsOut)
{
    DeliveryRecord record = sampleDelivery();
    record.appName.reset();
    record.bundleID.reset();
    const QJsonObject json = record.toJson();
    EXPECT_FALSE(json.contains("appName"));
    EXPECT_FALSE(json.contains("bundleID"));
    EXPECT_EQ(DeliveryRecord::fromJson(json), record);

    // Reading is lenient in two ways: an explicit null means absent, and an unknown key such as
    // "somethingNew" is ignored rather than rejected.
    QJsonObject withNulls = json;
    withNulls.insert("appName", QJsonValue::Null);
    withNulls.insert("bundleID", QJsonValue::Null);
    withNulls.insert("somethingNew", 42);
    EXPECT_EQ(DeliveryRecord::fromJson(withNulls), record);
}

TEST(DeliveryRecord, DecodeFailsAsAWhole)
{
    // The smallest valid record, holding only the required keys. Each case below changes exactly
    // one key of it.
    const char* base = R"({"id":"a","text":"t","mode":"bilingual","at":10.5,"outcome":"pasted"})";
    ASSERT_TRUE(DeliveryRecord::fromJson(parse(base)).has_value());

    struct Case {
        const char* name;
        const char* key;
        QJsonValue value; // undefined removes the key
    };
    // The rules these cases show: "at" must be a number; outcome and mode must be known, lowercase
    // names; id must be present; text must be a non-null string; and optional keys, when present
    // and not null, must be strings.
    const Case cases[] = {
        { "no at", "at", QJsonValue(QJsonValue::Undefined) },
        { "at as text", "at", QJsonValue(QStringLiteral("10.5")) },
        { "unknown outcome", "outcome", QJsonValue(QStringLiteral("delivered")) },
        { "outcome capitalised", "outcome", QJsonValue(QStringLiteral("Pasted")) },
        { "mode capitalised", "mode", QJsonValue(QStringLiteral("English")) },
        { "no id", "id", QJsonValue(QJsonValue::Undefined) },
        { "null text", "text", QJsonValue(QJsonValue::Null) },
        { "numeric text", "text", QJsonValue(7) },
        { "numeric appName", "appName", QJsonValue(7) },
        { "boolean bundleID", "bundleID", QJsonValue(true) },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        QJsonObject json = parse(base);
        // An undefined value is the marker for removing the key instead of overwriting it.
        if (entry.value.isUndefined())
            json.remove(entry.key);
        else
            json.insert(entry.key, entry.value);
        EXPECT_FALSE(DeliveryRecord::fromJson(json).has_value());
    }
    // A JSON value that is not an object also decodes to nothing.
    EXPECT_FALSE(DeliveryRecord::fromJson(QJsonValue(QStringLiteral("record"))).has_value());
}

// isDiagnostic is a case-sensitive prefix test with no trimming. The bare prefix counts, but
// "diagnostic" without the colon or with a leading space does not.
TEST(DeliveryRecord, DiagnosticIdsArePlainPrefixes)
{
    const std::pair<const char*, bool> cases[] = {
        { "diagnostic:", true },
        { "diagnostic:2F1E9B0C-5A0D-4C47-9E0A-7D3C1B2A4F11", true },
        { "Diagnostic:2F1E9B0C-5A0D-4C47-9E0A-7D3C1B2A4F11", false },
        { " diagnostic:2F1E9B0C", false },
        { "diagnostic", false },
        { "2F1E9B0C-5A0D-4C47-9E0A-7D3C1B2A4F11", false },
    };
    for (const auto& [id, diagnostic] : cases) {
        DeliveryRecord record = sampleDelivery();
        record.id = QString::fromUtf8(id);
        EXPECT_EQ(record.isDiagnostic(), diagnostic) << id;
    }
    // Pins the prefix constant itself, so the table above and the constant cannot drift apart.
    EXPECT_EQ(DeliveryRecord::diagnosticIDPrefix, QStringLiteral("diagnostic:"));
}

// Equality covers the date down to one millisecond and the outcome, not only the id or text.
TEST(DeliveryRecord, DiffersInAnyField)
{
    const DeliveryRecord base = sampleDelivery();
    DeliveryRecord later = base;
    later.at = base.at.addMSecs(1);
    EXPECT_NE(later, base);
    DeliveryRecord other = base;
    other.outcome = DeliveryOutcome::pasted;
    EXPECT_NE(other, base);
}

// make trims each value, turns blank input into nullopt, and keeps values up to 120 characters.
// Longer values are dropped entirely, not truncated.
TEST(CursorWakePhrase, MakeTrimsAndLimitsEachValueAlone)
{
    // Exactly 120 characters is at the limit. Adding one more 'a' gives 121, which becomes
    // nullopt.
    const QString longest = QString(120, QLatin1Char('a'));
    struct Case {
        std::optional<QString> input;
        std::optional<QString> kept;
    };
    const Case cases[] = {
        { std::nullopt, std::nullopt },
        { QStringLiteral("    "), std::nullopt },
        { QStringLiteral("\n\t "), std::nullopt },
        { QStringLiteral("  go  "), QStringLiteral("go") },
        { longest, longest },
        { longest + QLatin1Char('a'), std::nullopt },
        // 120 Hangul syllables written as conjoining jamo are 120 characters.
        { QString(120, QChar(0x1100)).replace(QChar(0x1100), QStringLiteral("\u1100\u1161")),
          QString(120, QChar(0x1100)).replace(QChar(0x1100), QStringLiteral("\u1100\u1161")) },
        // 60 emoji flags: 240 UTF-16 units but 60 characters.
        { QString(60, QChar('x')).replace(QChar('x'), QStringLiteral("🇰🇷")),
          QString(60, QChar('x')).replace(QChar('x'), QStringLiteral("🇰🇷")) },
    };
    for (const Case& entry : cases) {
        // The trace label is the first 20 characters, or "<absent>" for nullopt, so long inputs do
        // not flood the output.
        SCOPED_TRACE(entry.input.value_or(QStringLiteral("<absent>")).left(20).toStdString());
        // The same input goes through each parameter in turn, with the other absent, showing that
        // the two are trimmed and limited independently.
        EXPECT_EQ(CursorWakePhrase::make(entry.input, std::nullopt).custom, entry.kept);
        EXPECT_EQ(CursorWakePhrase::make(std::nullopt, entry.input).endWord, entry.kept);
    }
    // A blank custom value becomes absent without affecting the trimmed end word.
    const CursorWakePhrase both = CursorWakePhrase::make(QStringLiteral("  "), QStringLiteral(" send "));
    EXPECT_EQ(both.custom, std::nullopt);
    EXPECT_EQ(both.endWord, QStringLiteral("send"));
}

// Unlike make, fromJson keeps strings exactly as written, including surrounding spaces. A null
// reads as absent, {} gives the default phrase, and a non-string value fails.
TEST(CursorWakePhrase, JsonOmitsAbsentAndTakesStringsAsTheyStand)
{
    const CursorWakePhrase endOnly { std::nullopt, QStringLiteral("send") };
    // Only the present field is written, so the compact text has a single key.
    EXPECT_EQ(QJsonDocument(endOnly.toJson()).toJson(QJsonDocument::Compact), QByteArray(R"({"endWord":"send"})"));
    EXPECT_EQ(CursorWakePhrase::fromJson(endOnly.toJson()), endOnly);

    const auto spaced = CursorWakePhrase::fromJson(parse(R"({"custom":"  open notes ","endWord":null})"));
    ASSERT_TRUE(spaced.has_value());
    EXPECT_EQ(spaced->custom, QStringLiteral("  open notes "));
    EXPECT_EQ(spaced->endWord, std::nullopt);
    EXPECT_EQ(CursorWakePhrase::fromJson(parse("{}")), CursorWakePhrase());
    EXPECT_FALSE(CursorWakePhrase::fromJson(parse(R"({"custom":3})")).has_value());
}

TEST(DictationRecoveryRecord, RoundTripsWithEveryField)
{
    DictationRecoveryRecord record;
    record.id = QStringLiteral("diagnostic:ABC");
    record.startedAt = Json::dateFromReferenceSeconds(700'000'000.25);
    record.mode = DictationMode::english;
    record.appName = QStringLiteral("Slack");
    record.bundleID = QStringLiteral("com.slack.Slack");
    // A nested wake phrase, so the record's JSON holds an object inside an object.
    record.cursorWakePhrase = CursorWakePhrase { QStringLiteral("hey notes"), std::nullopt };
    record.rawText = QStringLiteral("raw");
    record.finalText = QStringLiteral("final");
    record.errorCode = QStringLiteral("stt_final_timeout");
    record.complete = false;
    record.audioBytes = 96'000;

    const QJsonObject json = record.toJson();
    // All eleven fields are present, so each must appear as its own key.
    EXPECT_EQ(json.size(), 11);
    EXPECT_EQ(json.value("startedAt").toDouble(), 700'000'000.25);
    EXPECT_EQ(DictationRecoveryRecord::fromJson(json), record);

    DictationRecoveryRecord bare = record;
    bare.appName.reset();
    bare.bundleID.reset();
    bare.cursorWakePhrase.reset();
    bare.errorCode.reset();
    const QJsonObject bareJson = bare.toJson();
    // Clearing the four optionals leaves 11 - 4 = 7 keys, which shows that absent optionals are
    // omitted rather than written as null.
    EXPECT_EQ(bareJson.size(), 7);
    EXPECT_EQ(DictationRecoveryRecord::fromJson(bareJson), bare);
}

TEST(DictationRecoveryRecord, RequiredKeysMustBeThere)
{
    // The optionals appear as nulls here (bundleID is simply missing), so a passing decode shows
    // that both forms of absence are accepted.
    const char* base = R"({"id":"a","startedAt":1.5,"mode":"bilingual","rawText":"","finalText":"",)"
                       R"("complete":false,"audioBytes":0,"appName":null,"errorCode":null,"cursorWakePhrase":null})";
    ASSERT_TRUE(DictationRecoveryRecord::fromJson(parse(base)).has_value());
    // Removing any one of the seven required keys must fail the decode.
    for (const char* key : { "id", "startedAt", "mode", "rawText", "finalText", "complete", "audioBytes" }) {
        QJsonObject json = parse(base);
        json.remove(key);
        EXPECT_FALSE(DictationRecoveryRecord::fromJson(json).has_value()) << key;
    }
    // audioBytes must be a whole number; 10.5 is rejected, not rounded.
    QJsonObject fractional = parse(base);
    fractional.insert("audioBytes", 10.5);
    EXPECT_FALSE(DictationRecoveryRecord::fromJson(fractional).has_value());
    // A wake phrase that is not an object fails the whole record, not just that field.
    QJsonObject badWake = parse(base);
    badWake.insert("cursorWakePhrase", QStringLiteral("hey"));
    EXPECT_FALSE(DictationRecoveryRecord::fromJson(badWake).has_value());
}
