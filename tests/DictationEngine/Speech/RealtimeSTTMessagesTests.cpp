// The realtime transcription messages, one by one: what goes out and how what comes
// back is read.
#include "DictationEngine/RealtimeSTTMessages.h"
#include "DictationEngine/STTSessionGrant.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// Builds a grant with a fixed secret, URL, model, base prompt and two keywords. Only the language
// list and the delay vary, so each test sees the effect of those two fields alone.
STTSessionGrant grantWith(QStringList languages, std::optional<QString> delay)
{
    STTSessionGrant grant;
    grant.clientSecret = QStringLiteral("ek_secret");
    grant.url = QUrl(QStringLiteral("wss://speech.example.test/v1/realtime"));
    grant.model = QStringLiteral("transcribe-test");
    grant.session.prompt = QStringLiteral("Base prompt.");
    grant.session.keywords = {QStringLiteral("Pelmor"), QStringLiteral("Roduv")};
    grant.session.languages = std::move(languages);
    grant.session.delay = std::move(delay);
    return grant;
}

// Parses a JSON literal into an object. Text that is not a valid object yields an empty object, so
// a broken expected literal makes the comparison fail instead of crashing.
QJsonObject parsed(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// The expected message maps the grant onto session.update. The prompt comes from the argument, not
// from the grant's base prompt. The languages are narrowed to the allowed set. The PCM format at
// 24000 Hz and a null turn_detection are fixed.
TEST(RealtimeSTTMessages, SessionUpdateCarriesTheGrantsConfiguration)
{
    const auto grant = grantWith({"ko-KR", "ja", "en"}, QStringLiteral("low"));
    const QJsonObject expected = parsed(R"({
        "type": "session.update",
        "session": {
            "type": "transcription",
            "audio": {"input": {
                "format": {"type": "audio/pcm", "rate": 24000},
                "transcription": {"model": "transcribe-test", "languages": ["ko", "en"],
                                  "prompt": "Turn prompt", "keywords": ["Pelmor", "Roduv"], "delay": "low"},
                "turn_detection": null
            }}
        }
    })");
    // Whole-object equality also proves that there are no extra keys: without an id argument, no
    // event_id key exists at all.
    EXPECT_EQ(RealtimeSTTMessages::sessionUpdate(grant, QStringLiteral("Turn prompt"), std::nullopt), expected);

    // The numbered message must equal the plain one plus only the event_id field, so giving an id
    // changes nothing else.
    QJsonObject numbered = expected;
    numbered.insert(QStringLiteral("event_id"), QStringLiteral("pv_prompt_7"));
    EXPECT_EQ(RealtimeSTTMessages::sessionUpdate(grant, QStringLiteral("Turn prompt"), QStringLiteral("pv_prompt_7")),
              numbered);

    // The serialised form keeps null and numbers as such.
    const QString text = RealtimeSTTMessages::serialized(expected);
    // The compact serialisation must keep a JSON null as null rather than dropping the key.
    EXPECT_TRUE(text.contains(QStringLiteral("\"turn_detection\":null")));
    // The rate must stay in its integer form.
    EXPECT_TRUE(text.contains(QStringLiteral("\"rate\":24000")));
    // No newline means each message goes out as one compact line.
    EXPECT_FALSE(text.contains(QLatin1Char('\n')));
}

// Each case gives the grant's language list and delay, then the languages and delay that must be
// sent for them.
TEST(RealtimeSTTMessages, SessionUpdateLanguagesAndDelay)
{
    struct Case {
        QStringList grantLanguages;
        std::optional<QString> delay;
        QJsonArray languages;
        std::optional<QString> sentDelay;
    };
    // ko-KR, ja, en gives ko, en: the region is cut and ja is dropped. A grant with only ja, or
    // with no languages, falls back to ko, en. EN_us, en, ko gives en, ko, so case and region are
    // normalised, duplicates collapse and first-seen order is kept. An empty delay string is
    // omitted exactly like a missing one.
    const QList<Case> cases{
        {{"ko-KR", "ja", "en"}, QStringLiteral("low"), {"ko", "en"}, QStringLiteral("low")},
        {{"ja"}, std::nullopt, {"ko", "en"}, std::nullopt},                 // none allowed: the defaults
        {{"EN_us", "en", "ko"}, QString(), {"en", "ko"}, std::nullopt},     // empty delay is left out
        {{}, QStringLiteral("high"), {"ko", "en"}, QStringLiteral("high")},
    };
    for (const Case& c : cases) {
        // Walks session, audio, input and transcription in turn. A missing level yields an empty
        // object, so a wrong shape shows up as failed value checks, not a crash.
        const QJsonObject transcription = RealtimeSTTMessages::sessionUpdate(grantWith(c.grantLanguages, c.delay),
                                                                             QString(), std::nullopt)
                                              .value("session").toObject()
                                              .value("audio").toObject()
                                              .value("input").toObject()
                                              .value("transcription").toObject();
        // The grant's languages are attached to a failure so the failing case can be identified.
        EXPECT_EQ(transcription.value("languages").toArray(), c.languages) << c.grantLanguages.join(',').toStdString();
        // Presence is checked apart from the value, because an omitted delay and an empty one
        // differ on the wire.
        EXPECT_EQ(transcription.contains("delay"), c.sentDelay.has_value());
        if (c.sentDelay) {
            EXPECT_EQ(transcription.value("delay").toString(), *c.sentDelay);
        }
    }
}

TEST(RealtimeSTTMessages, AudioCommitAndTurnAnnouncement)
{
    QByteArray piece;
    // 1000 bytes cycle through every byte value. 1000 is not a multiple of 3, so the encoding must
    // end with padding.
    for (int i = 0; i < 1000; ++i)
        piece.append(char(i % 256));
    const QJsonObject append = RealtimeSTTMessages::audioAppend(piece);
    // The append carries exactly two keys, type and audio.
    EXPECT_EQ(append.size(), 2);
    EXPECT_EQ(append.value("type").toString(), "input_audio_buffer.append");
    const QString audio = append.value("audio").toString();
    // Must match Qt's default encoding: 1000 bytes make 334 four-character groups, 1336 characters
    // ending in "==".
    EXPECT_EQ(audio, QString::fromLatin1(piece.toBase64())) << "standard, padded base64";
    EXPECT_FALSE(audio.contains(QLatin1Char('\n')));
    // The round trip proves that no byte is lost or altered.
    EXPECT_EQ(QByteArray::fromBase64(audio.toLatin1()), piece);

    // A commit carries nothing but its type.
    EXPECT_EQ(RealtimeSTTMessages::commit(), parsed(R"({"type": "input_audio_buffer.commit"})"));

    // The app key appears only when an app is given. For nullopt the key is absent, not null,
    // while an empty context is still sent as an empty string.
    EXPECT_EQ(RealtimeSTTMessages::turnAnnouncement("T1", "recent words", QStringLiteral("org.example.Mail")),
              parsed(R"({"type": "pv.turn", "id": "T1", "context": "recent words", "app": "org.example.Mail"})"));
    EXPECT_EQ(RealtimeSTTMessages::turnAnnouncement("T2", "", std::nullopt),
              parsed(R"({"type": "pv.turn", "id": "T2", "context": ""})"));
}

// The turn context is the part of the prompt after the base prompt, cut to maxTurnContextUnits
// UTF-16 units, which is 400 in these cases.
TEST(RealtimeSTTMessages, TurnContextIsTheAdditionCutTo400Units)
{
    const QString base = QStringLiteral("Base prompt.");
    const QString longAddition = QString(500, QLatin1Char('x'));
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
    // Half of a surrogate pair left at either edge of the cut is replaced by this character rather
    // than sent alone.
    const QChar replacement = QChar::ReplacementCharacter;

    struct Case {
        const char* name;
        QString prompt;
        QString basePrompt;
        QString context;
    };
    // A base plus 500 x gives the first 400 x. A prompt equal to the base gives "". A prompt not
    // starting with the base gives "". 399 a followed by the emoji puts the pair at units 400 and
    // 401, so the kept high half becomes a replacement character, total 400. With 398 a the pair
    // ends exactly at unit 400 and stays whole. A base ending after the high half leaves a lone
    // low half, also replaced. An empty base returns the whole prompt.
    const QList<Case> cases{
        {"addition of 500", base + longAddition, base, QString(400, QLatin1Char('x'))},
        {"short addition", base + " recent", base, " recent"},
        {"prompt equals base", base, base, ""},
        {"prompt without the base", "Other prompt and more", base, ""},
        {"pair cut in half", base + QString(399, QLatin1Char('a')) + emoji + "tail", base,
         QString(399, QLatin1Char('a')) + replacement},
        {"pair just inside", base + QString(398, QLatin1Char('a')) + emoji + "tail", base,
         QString(398, QLatin1Char('a')) + emoji},
        {"base ending inside a pair", QString(base + emoji + "more"), QString(base + emoji.at(0)),
         QString(replacement) + "more"},
        {"empty base", "whole prompt", "", "whole prompt"},
    };
    for (const Case& c : cases) {
        const QString context = RealtimeSTTMessages::turnContext(c.prompt, c.basePrompt);
        EXPECT_EQ(context, c.context) << c.name;
        // No case exceeds the limit. A replacement swaps one unit for one unit, so it cannot push
        // the length past 400.
        EXPECT_LE(context.size(), RealtimeSTTMessages::maxTurnContextUnits) << c.name;
    }
}

TEST(RealtimeSTTMessages, OnlyJsonObjectsWithAStringTypeAreRead)
{
    // Text that is not JSON, is not an object, or lacks a string type is not read at all. This
    // includes an empty object and the empty string.
    for (const char* ignored : {"not json", "[1, 2]", "\"text\"", "{}", R"({"type": 3})", R"({"type": null})", ""})
        EXPECT_FALSE(RealtimeSTTMessages::read(QString::fromUtf8(ignored))) << ignored;

    // A message with a string type is read even if its other fields are unchecked.
    const auto message = RealtimeSTTMessages::read(R"({"type": "session.updated", "session": {}})");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->type, "session.updated");
    EXPECT_TRUE(RealtimeSTTMessages::isSessionUpdated(*message));
    // Acceptance is recognised by isSessionUpdated for the connection to use, and it is never
    // turned into an event.
    EXPECT_FALSE(RealtimeSTTMessages::event(*message)) << "no event for the acceptance";
}

TEST(RealtimeSTTMessages, ServiceMessagesBecomeEvents)
{
    struct Case {
        const char* json;
        std::optional<STTEvent> event;
    };
    // previous_item_id that is missing or null both give no previous id. A non-string item_id
    // becomes an empty item rather than a rejection. A delta or completed message with missing
    // fields yields empty strings. For failed, the error's code is preferred, then its type, and
    // the message text is never carried. A non-object error gives a bare failed event. error,
    // session.created and rate_limits.updated yield no event.
    const QList<Case> cases{
        {R"({"type": "input_audio_buffer.committed", "item_id": "i2", "previous_item_id": "i1"})",
         STTEvent::committed("i2", QStringLiteral("i1"))},
        {R"({"type": "input_audio_buffer.committed", "item_id": "i1"})", STTEvent::committed("i1", std::nullopt)},
        {R"({"type": "input_audio_buffer.committed", "item_id": "i1", "previous_item_id": null})",
         STTEvent::committed("i1", std::nullopt)},
        {R"({"type": "input_audio_buffer.committed", "item_id": 5})", STTEvent::committed("", std::nullopt)},
        {R"({"type": "conversation.item.input_audio_transcription.delta", "item_id": "i1", "delta": "안녕 "})",
         STTEvent::delta("i1", QStringLiteral("안녕 "))},
        {R"({"type": "conversation.item.input_audio_transcription.delta"})", STTEvent::delta("", "")},
        {R"({"type": "conversation.item.input_audio_transcription.completed", "item_id": "i1", "transcript": "Hi."})",
         STTEvent::completed("i1", "Hi.")},
        {R"({"type": "conversation.item.input_audio_transcription.completed", "item_id": "i1"})",
         STTEvent::completed("i1", "")},
        {R"({"type": "conversation.item.input_audio_transcription.failed", "item_id": "i1"})", STTEvent::failed("i1")},
        {R"({"type": "conversation.item.input_audio_transcription.failed", "event_id": "event_7", "item_id": "i2",
             "content_index": 0, "error": {"type": "transcription_error", "code": "audio_unintelligible",
             "message": "said: secret words", "param": null}})",
         STTEvent::failed("i2", "audio_unintelligible")},
        {R"({"type": "conversation.item.input_audio_transcription.failed", "item_id": "i3",
             "error": {"type": "transcription_error", "message": "said: secret words"}})",
         STTEvent::failed("i3", "transcription_error")},
        {R"({"type": "conversation.item.input_audio_transcription.failed", "error": "flat"})", STTEvent::failed()},
        {R"({"type": "error", "error": {"code": "x"}})", std::nullopt},
        {R"({"type": "session.created"})", std::nullopt},
        {R"({"type": "rate_limits.updated"})", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto message = RealtimeSTTMessages::read(QString::fromUtf8(c.json));
        // Every case must itself be readable, so an expected nullopt means the message was
        // ignored, not unparsable.
        ASSERT_TRUE(message) << c.json;
        EXPECT_EQ(RealtimeSTTMessages::event(*message), c.event) << c.json;
    }
}

TEST(RealtimeSTTMessages, ErrorCodesAndPromptRejections)
{
    struct Case {
        const char* json;
        std::optional<QString> code;
        bool rejectsPrompt;
    };
    const QList<Case> cases{
        {R"({"type": "error", "error": {"code": "invalid_model"}})", QStringLiteral("invalid_model"), false},
        {R"({"type": "error", "error": {"message": "no code"}})", std::nullopt, false},
        {R"({"type": "error", "error": {"code": 42}})", std::nullopt, false},
        {R"({"type": "error", "error": "flat text"})", std::nullopt, false},
        {R"({"type": "error"})", std::nullopt, false},
        {R"({"type": "error", "error": {"code": "bad\u0007code\nx"}})", QStringLiteral("badcodex"), false},
        {R"({"type": "error", "error": {"code": "\u0000"}})", std::nullopt, false},
        {R"({"type": "error", "error": {"code": "too_long", "event_id": "pv_prompt_3"}})", QStringLiteral("too_long"), true},
        {R"({"type": "error", "error": {"event_id": "pv_prompt_1"}})", std::nullopt, true},
        {R"({"type": "error", "error": {"code": "x", "event_id": "evt_9"}})", QStringLiteral("x"), false},
        {R"({"type": "error", "error": {"code": "x", "event_id": 3}})", QStringLiteral("x"), false},
    };
    for (const Case& c : cases) {
        const auto message = RealtimeSTTMessages::read(QString::fromUtf8(c.json));
        ASSERT_TRUE(message) << c.json;
        // Every case has type error, so isError holds even when the error field is missing or
        // flat.
        EXPECT_TRUE(RealtimeSTTMessages::isError(*message));
        EXPECT_EQ(RealtimeSTTMessages::errorCode(*message), c.code) << c.json;
        EXPECT_EQ(RealtimeSTTMessages::rejectsPromptUpdate(*message), c.rejectsPrompt) << c.json;
    }
}
