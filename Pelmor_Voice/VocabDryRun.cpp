/*
 * Runs the dry-run launch mode in two steps. requestedOutput finds the switch and picks the output
 * path. run scans the given home with the history importer, stores the scan's JSON through the
 * private-file writer and prints a summary line. The summary goes to `out` even when the write
 * fails; only then does `err` get a line and the status become 1.
 */
#include "Pelmor_Voice/VocabDryRun.h"

#include "Pelmor_Voice/LocalHistoryImporter.h"
#include "Platform/PrivateFiles.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>

std::optional<QString> VocabDryRun::requestedOutput(const QStringList& arguments, const QString& temporaryFolder)
{
    // With ["app", "--vocab-dry-run", "/tmp/v.json"] the switch is at 1 and 2 < 3, so the path is
    // "/tmp/v.json". With the switch last, 2 < 2 fails and the default file in the temporary
    // folder is used.
    const qsizetype index = arguments.indexOf(argument());
    if (index < 0)
        return std::nullopt;
    if (index + 1 < arguments.size())
        return arguments.at(index + 1);
    // The temporary folder's path has no trailing separator here.
    return QDir(temporaryFolder).filePath(defaultFileName());
}

int VocabDryRun::run(const QString& home, const QString& outputPath, FILE* out, FILE* err)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // maxBytes is left at the importer's default here, while the model's scanner passes the
    // standard maximum.
    LocalHistoryImporter importer;
    importer.home = home;
    importer.now = QDateTime::currentDateTimeUtc();
    const LocalHistoryImporter::Result result = importer.scan();

    // Through the private-file writer: the temporary folder is shared with other users.
    const PrivateFiles::Result written
        = PrivateFiles::write(outputPath, QJsonDocument(result.toJson()).toJson(QJsonDocument::Compact));

    // Whole seconds, truncated by integer division: 2999 ms prints 2.
    const QByteArray summary = QStringLiteral("VOCAB_DRY_RUN messages=%1 latin=%2 hangul=%3 seconds=%4\n")
                                   .arg(result.messages)
                                   .arg(result.latin.size())
                                   .arg(result.hangul.size())
                                   .arg(elapsed.elapsed() / 1000)
                                   .toUtf8();
    std::fputs(summary.constData(), out);
    std::fflush(out);
    if (!written) {
        std::fprintf(err, "vocab-dry-run: %s\n", written.error.toLocal8Bit().constData());
        std::fflush(err);
        return 1;
    }
    return 0;
}
