// whisper-random-model: writes a Whisper checkpoint with seeded random weights.
//   whisper-random-model --shape tiny|base|small|medium|large-v3|large-v3-turbo|test
//                        [--seed N] [--precision f16|f32] [--says TEXT [--says-language CODE]]
//                        OUTPUT_FOLDER
// The folder receives config.json, model.safetensors and tokenizer.json (a small trained
// BPE with Whisper's control tokens). The "test" shape takes its vocabulary size from that
// tokenizer; the others keep the published vocabulary size. With --says the decoder is
// rigged to answer TEXT (in CODE, "en" by default) whatever it hears, as a decode without
// timestamps and without a prompt; random weights otherwise decode to the token limit.
#include "WhisperInference/RandomWhisperModel.h"
#include "WhisperInference/WhisperError.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes a Whisper checkpoint with random weights."));
    parser.addHelpOption();
    const QCommandLineOption shape(QStringLiteral("shape"), QStringLiteral("Architecture."), QStringLiteral("name"), QStringLiteral("test"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Random seed."), QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption precision(QStringLiteral("precision"), QStringLiteral("f16 or f32."), QStringLiteral("p"), QStringLiteral("f16"));
    const QCommandLineOption says(QStringLiteral("says"), QStringLiteral("Rig the decoder to say this text."), QStringLiteral("text"));
    const QCommandLineOption saysLanguage(QStringLiteral("says-language"), QStringLiteral("Language of the rigged text."),
                                          QStringLiteral("code"), QStringLiteral("en"));
    parser.addOptions({shape, seed, precision, says, saysLanguage});
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("Output folder."));
    parser.process(app);
    if (parser.positionalArguments().size() != 1) {
        std::fprintf(stderr, "%s\n", qPrintable(parser.helpText()));
        return 2;
    }
    auto config = WhisperConfig::preset(parser.value(shape));
    if (!config) {
        std::fprintf(stderr, "unknown shape %s\n", qPrintable(parser.value(shape)));
        return 2;
    }
    if (config->vocabSize == 0)
        config->vocabSize = RandomWhisperModel::tokenizerSize();
    bool seedOk = false;
    const quint64 seedValue = parser.value(seed).toULongLong(&seedOk);
    if (!seedOk || (parser.value(precision) != QLatin1String("f16") && parser.value(precision) != QLatin1String("f32"))) {
        std::fprintf(stderr, "invalid --seed or --precision\n");
        return 2;
    }
    const QString folder = parser.positionalArguments().constFirst();
    try {
        std::optional<RandomWhisperModel::Rig> rig;
        if (parser.isSet(says))
            rig = RandomWhisperModel::rigToSay(parser.value(says), parser.value(saysLanguage), *config);
        RandomWhisperModel::write(folder, *config, seedValue,
                                  parser.value(precision) == QLatin1String("f32") ? RandomWhisperModel::Precision::F32
                                                                                  : RandomWhisperModel::Precision::F16,
                                  rig);
        QFile tokenizer(QDir(folder).filePath(QStringLiteral("tokenizer.json")));
        if (!tokenizer.open(QIODevice::WriteOnly) || tokenizer.write(RandomWhisperModel::tokenizerJson()) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(tokenizer.fileName()));
            return 1;
        }
    } catch (const WhisperError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::printf("wrote %s (%lld parameters)\n", qPrintable(folder), static_cast<long long>(config->parameterCount()));
    return 0;
}
