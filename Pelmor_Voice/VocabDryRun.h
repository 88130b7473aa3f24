#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

// The "--vocab-dry-run [path]" launch mode: scans the local assistant history as the
// vocabulary import would, writes the result as JSON to a private file and prints one
// summary line. It runs before anything else of the program starts, and then the
// program ends with its exit status.
class VocabDryRun {
public:
    VocabDryRun() = delete;

    static QString argument() { return QStringLiteral("--vocab-dry-run"); }
    static QString defaultFileName() { return QStringLiteral("vocab-dry-run.json"); }

    // The output path when the arguments ask for the mode: the argument after the switch,
    // verbatim, or the file in `temporaryFolder`. Absent when the mode is not asked for.
    static std::optional<QString> requestedOutput(const QStringList& arguments, const QString& temporaryFolder);

    // Scans `home`, writes the file (0600, replaced atomically, never through a link) and
    // prints "VOCAB_DRY_RUN messages=… latin=… hangul=… seconds=…" to `out`. Returns 0,
    // or 1 after telling `err` why the file could not be written.
    static int run(const QString& home, const QString& outputPath, FILE* out, FILE* err);
};
