// speaker-random-model: writes the four speaker bundles with seeded random weights.
//   speaker-random-model [--seed N] SPEAKER_MODEL_FOLDER
// The folder receives the segmenter, embedder, preprocessor and PLDA bundles in the
// layout the meeting transcriber looks for.
#include "SpeakerDiarization/RandomSpeakerModel.h"
#include "SpeakerDiarization/SpeakerModelError.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes speaker model bundles with random weights."));
    parser.addHelpOption();
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Random seed."), QStringLiteral("n"), QStringLiteral("1"));
    parser.addOption(seed);
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("The speaker model folder."));
    parser.process(app);
    bool seedOk = false;
    const quint64 seedValue = parser.value(seed).toULongLong(&seedOk);
    if (parser.positionalArguments().size() != 1 || !seedOk) {
        std::fprintf(stderr, "%s\n", qPrintable(parser.helpText()));
        return 2;
    }
    try {
        RandomSpeakerModel::write(parser.positionalArguments().constFirst(), seedValue);
    } catch (const SpeakerModelError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
