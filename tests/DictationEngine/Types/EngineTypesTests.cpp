/*
 * Checks the engine's value types. Modes, delivery outcomes and modifier keys read back from raw
 * strings and JSON only on an exact match. Errors and states compare by case and payload. Each
 * error maps to a localization key, with an argument only for the catch-all key. Notices compare
 * by payload and name their keys.
 */
#include "DictationEngine/EngineTypes.h"

#include <gtest/gtest.h>


TEST(EngineTypes, RawValuesReadBackOnlyWhenExact)
{
    struct Case {
        QString raw;
        std::optional<DictationMode> mode;
    };
    const Case cases[] = {
        { QStringLiteral("bilingual"), DictationMode::bilingual },
        { QStringLiteral("english"), DictationMode::english },
        { QStringLiteral("English"), std::nullopt },
        { QStringLiteral("BILINGUAL"), std::nullopt },
        { QStringLiteral(" english"), std::nullopt },
        { QString(), std::nullopt },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.raw.toStdString());
        EXPECT_EQ(dictationModeFromRawValue(entry.raw), entry.mode);
        // Both readers are case- and space-sensitive, and an empty string matches no mode.
        EXPECT_EQ(dictationModeFromJson(QJsonValue(entry.raw)), entry.mode);
        if (entry.mode) {
            // Only values that were read back are checked to return to the same raw string.
            EXPECT_EQ(rawValue(*entry.mode), entry.raw);
        }
    }
    // A mode is a JSON string, nothing else.
    EXPECT_EQ(dictationModeFromJson(QJsonValue(0)), std::nullopt);
    // A null JSON value reads as no mode, like the number above.
    EXPECT_EQ(dictationModeFromJson(QJsonValue()), std::nullopt);

    // Delivery outcomes follow the same exact-match rule: "Pasted" with a capital is refused.
    EXPECT_EQ(deliveryOutcomeFromRawValue(QStringLiteral("unconfirmed")), DeliveryOutcome::unconfirmed);
    EXPECT_EQ(deliveryOutcomeFromRawValue(QStringLiteral("Pasted")), std::nullopt);
    EXPECT_EQ(deliveryOutcomeFromJson(QJsonValue(QStringLiteral("failed"))), DeliveryOutcome::failed);
}

TEST(EngineTypes, ModifierKeysListInOrderAndRoundTrip)
{
    // The order is that of allModifierKeys; the right-side keys use camelCase, so the lower-case
    // "rightoption" and the short "ctrl" are refused.
    const QStringList expected { "fn", "control", "option", "command", "shift", "rightOption", "rightCommand" };
    QStringList names;
    for (ModifierKey key : allModifierKeys()) {
        names.append(rawValue(key));
        EXPECT_EQ(modifierKeyFromRawValue(rawValue(key)), key);
        EXPECT_EQ(modifierKeyFromJson(toJson(key)), key);
    }
    EXPECT_EQ(names, expected);
    EXPECT_EQ(modifierKeyFromRawValue(QStringLiteral("rightoption")), std::nullopt);
    EXPECT_EQ(modifierKeyFromRawValue(QStringLiteral("ctrl")), std::nullopt);
}

TEST(EngineTypes, ErrorsCompareByCaseAndText)
{
    // Errors are equal only when both case and text match, and states built from errors carry that
    // equality over.
    const EngineError saved = EngineError::server(QStringLiteral("audio_saved"));
    EXPECT_EQ(saved, EngineError::server(QStringLiteral("audio_saved")));
    EXPECT_NE(saved, EngineError::server(QStringLiteral("interrupted_saved")));
    EXPECT_NE(saved, EngineError::network(QStringLiteral("audio_saved")));
    EXPECT_EQ(EngineError::noSpeech(), EngineError::noSpeech());
    EXPECT_NE(EngineError::noSpeech(), EngineError::tooShort());

    EXPECT_NE(EngineState::failed(saved), EngineState::failed(EngineError::server(QStringLiteral("interrupted_saved"))));
    EXPECT_NE(EngineState::failed(saved), EngineState::failed(EngineError::network(QStringLiteral("audio_saved"))));
    EXPECT_EQ(EngineState::failed(saved), EngineState::failed(EngineError::server(QStringLiteral("audio_saved"))));
}

TEST(EngineTypes, ErrorMessagesKeysAndTextualForm)
{
    struct Case {
        EngineError error;
        QString key;
        std::optional<QString> argument;
    };
    // Known server codes get their own keys. An unknown or differently cased code, and
    // notSignedIn, fall to "error.couldNotFinish" with the error's textual form as the argument,
    // such as server("Audio_Saved"). Two different permission errors share "error.axPermission".
    const Case cases[] = {
        { EngineError::network(QStringLiteral("timed_out")), "error.connectionLost", std::nullopt },
        { EngineError::server(QStringLiteral("audio_saved")), "dictation.audioSaved", std::nullopt },
        { EngineError::server(QStringLiteral("audio_partial_saved")), "dictation.partialSaved", std::nullopt },
        { EngineError::server(QStringLiteral("interrupted_saved")), "dictation.interruptedSaved", std::nullopt },
        { EngineError::server(QStringLiteral("local_empty_saved")), "dictation.localEmptySaved", std::nullopt },
        { EngineError::server(QStringLiteral("local_storage_unavailable")), "dictation.storageUnavailable",
          std::nullopt },
        { EngineError::server(QStringLiteral("local_model_missing")), "dictation.localModelMissing", std::nullopt },
        { EngineError::server(QStringLiteral("secure_field")), "error.password", std::nullopt },
        { EngineError::server(QStringLiteral("Audio_Saved")), "error.couldNotFinish",
          QStringLiteral("server(\"Audio_Saved\")") },
        { EngineError::server(QStringLiteral("stt_final_timeout")), "error.couldNotFinish",
          QStringLiteral("server(\"stt_final_timeout\")") },
        { EngineError::notSignedIn(), "error.couldNotFinish", QStringLiteral("notSignedIn") },
        { EngineError::microphoneDenied(), "error.micPermission", std::nullopt },
        { EngineError::accessibilityMissing(), "error.axPermission", std::nullopt },
        { EngineError::inputMonitoringMissing(), "error.axPermission", std::nullopt },
        { EngineError::noSpeech(), "error.noSpeech", std::nullopt },
        { EngineError::tooShort(), "error.tooShort", std::nullopt },
        { EngineError::quotaExceeded(), "error.quota", std::nullopt },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.error.description().toStdString());
        EXPECT_EQ(entry.error.localizationKey(), entry.key);
        EXPECT_EQ(entry.error.localizationArgument(), entry.argument);
    }
    // what() gives the same textual form that serves as the fallback argument.
    EXPECT_STREQ(EngineError::network(QStringLiteral("offline")).what(), "network(\"offline\")");
}

TEST(EngineTypes, StatesCarryTheirPayload)
{
    // A default-constructed state is idle, mode() is present only on states that carry a mode, and
    // name() gives the case's name.
    EXPECT_EQ(EngineState(), EngineState::idle());
    EXPECT_NE(EngineState::idle(), EngineState::connecting());
    EXPECT_NE(EngineState::listening(DictationMode::english), EngineState::listening(DictationMode::bilingual));
    EXPECT_NE(EngineState::listening(DictationMode::english), EngineState::processing(DictationMode::english));
    EXPECT_NE(EngineState::pasted(QStringLiteral("hi")), EngineState::held(QStringLiteral("hi")));
    EXPECT_EQ(EngineState::processing(DictationMode::english).mode(), DictationMode::english);
    EXPECT_EQ(EngineState::pasted(QStringLiteral("hi")).mode(), std::nullopt);
    EXPECT_EQ(EngineState::held(QStringLiteral("x")).name(), QStringLiteral("held"));
    EXPECT_EQ(EngineState::failed(EngineError::tooShort()).name(), QStringLiteral("failed"));
}

TEST(EngineTypes, NoticesCompareAndNameTheirTexts)
{
    // finishingSoon compares its seconds, so 30 and 29 differ.
    EXPECT_EQ(DictationNotice::finishingSoon(30), DictationNotice::finishingSoon(30));
    EXPECT_NE(DictationNotice::finishingSoon(30), DictationNotice::finishingSoon(29));
    EXPECT_NE(DictationNotice::retrying(), DictationNotice::saveFailed());

    // An absent notice clears whatever was shown.
    std::optional<DictationNotice> shown = DictationNotice::recordingLocally();
    shown = std::nullopt;
    EXPECT_FALSE(shown.has_value());

    // recoveryAvailable shares "dictation.audioSaved" with the key of the audio_saved server
    // error.
    const std::pair<DictationNotice, QString> keys[] = {
        { DictationNotice::finishingSoon(5), "dictation.finishingSoon" },
        { DictationNotice::recordingLocally(), "dictation.recordingLocally" },
        { DictationNotice::retrying(), "dictation.retrying" },
        { DictationNotice::saveFailed(), "dictation.saveFailed" },
        { DictationNotice::recoveryAvailable(), "dictation.audioSaved" },
        { DictationNotice::recoveredHeld(), "dictation.recoveredHeld" },
    };
    for (const auto& [notice, key] : keys)
        EXPECT_EQ(notice.localizationKey(), key);
}
