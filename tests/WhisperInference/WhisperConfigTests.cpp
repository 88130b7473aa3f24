/*
 * Tests WhisperConfig: every named preset must survive a toJson/fromJson round trip unchanged, and
 * fromJson must reject malformed input with a WhisperError of kind InvalidConfig whose message
 * names the key at fault. withChange builds each bad input by editing one key of the tiny preset's
 * JSON, so each case differs from a valid config in that key alone.
 */
#include "WhisperInference/WhisperConfig.h"
#include "WhisperInference/WhisperError.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// An undefined value removes the key, which gives the missing-key case.
QByteArray withChange(const QString& key, const QJsonValue& value)
{
    QJsonObject o = WhisperConfig::preset(QStringLiteral("tiny"))->toJson();
    if (value.isUndefined())
        o.remove(key);
    else
        o.insert(key, value);
    return QJsonDocument(o).toJson();
}

} // namespace

TEST(WhisperConfig, readsThePublishedShapesBack)
{
    for (const char* name : {"tiny", "base", "small", "medium", "large-v3", "large-v3-turbo"}) {
        const WhisperConfig preset = *WhisperConfig::preset(QString::fromLatin1(name));
        EXPECT_EQ(WhisperConfig::fromJson(QJsonDocument(preset.toJson()).toJson()), preset) << name;
    }
    const WhisperConfig turbo = *WhisperConfig::preset(QStringLiteral("large-v3-turbo"));
    EXPECT_EQ(turbo.numMelBins, 128);
    EXPECT_EQ(turbo.decoderLayers, 4);
    // Parameter counts are compared within a tolerance: about 809 million for turbo, give or take
    // 5 million, and 37.8 million for tiny.
    EXPECT_NEAR(double(turbo.parameterCount()), 809e6, 5e6);
    EXPECT_NEAR(double(WhisperConfig::preset(QStringLiteral("tiny"))->parameterCount()), 37.8e6, 0.5e6);
}

TEST(WhisperConfig, refusesWrongConfigurationsNamingTheKey)
{
    struct Case {
        QString key;
        QJsonValue value;
        const char* expected;
    };
    // Each row pairs one bad value with a substring the error message must contain; the string
    // "384" and the fraction 383.5 must both be reported as non-integers.
    const Case cases[] = {
        {QStringLiteral("num_mel_bins"), 64, "\"num_mel_bins\" must be 80 or 128"},
        {QStringLiteral("d_model"), QJsonValue::Undefined, "\"d_model\" is missing"},
        {QStringLiteral("d_model"), QStringLiteral("384"), "\"d_model\" must be an integer"},
        {QStringLiteral("d_model"), 383.5, "\"d_model\" must be an integer"},
        {QStringLiteral("encoder_layers"), 0, "\"encoder_layers\" must be an integer from 1"},
        {QStringLiteral("vocab_size"), -5, "\"vocab_size\" must be an integer"},
        {QStringLiteral("encoder_attention_heads"), 5, "not a multiple of \"encoder_attention_heads\""},
        {QStringLiteral("max_source_positions"), 1000, "must be 1500"},
        {QStringLiteral("model_type"), QStringLiteral("bert"), "not \"whisper\""},
        {QStringLiteral("activation_function"), QStringLiteral("relu"), "must be \"gelu\""},
        {QStringLiteral("scale_embedding"), 1, "must be a Boolean"},
    };
    for (const Case& c : cases) {
        try {
            WhisperConfig::fromJson(withChange(c.key, c.value));
            ADD_FAILURE() << c.expected << ": accepted";
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.kind(), WhisperError::Kind::InvalidConfig);
            EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos) << error.what();
        }
    }
    // Input that is not a JSON object, or not valid JSON at all, throws too, though its kind is
    // not checked here.
    EXPECT_THROW(WhisperConfig::fromJson("[]"), WhisperError);
    EXPECT_THROW(WhisperConfig::fromJson("{"), WhisperError);
}
