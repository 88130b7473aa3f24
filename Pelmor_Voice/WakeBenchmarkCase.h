#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

// One recorded utterance of the end-phrase benchmark: a WAV file of 16-bit mono PCM at
// 24 kHz and, beside it, an optional JSON side file whose "speech_end" says when the
// speech ends (seconds from the start of the recording).
//
// Only looks at files; blocking, so callers run it off the main thread.
struct WakeBenchmarkCase {
    QString fileName;
    QByteArray pcm; // the samples of the "data" chunk
    double speechEnd = 0;

    // Why a case is left out, for the log.
    struct Skipped {
        QString reason;
    };

    // The cases of `folder`: files whose extension is exactly "wav", by file name. A
    // folder that cannot be listed has none.
    static QStringList caseFiles(const QString& folder);
    // Reads the case at `path` and its side file.
    static std::variant<WakeBenchmarkCase, Skipped> read(const QString& path);
    // The samples of a WAV file's bytes, found by walking its chunks: "fmt " must say PCM,
    // one channel, 24 kHz and 16 bits, and a "data" chunk must follow. A data size past
    // the end of the file (a recorder that never went back to fix it) keeps what is there.
    static std::variant<QByteArray, Skipped> pcmOfWav(const QByteArray& bytes);
    // "speech_end" of a side file's bytes: a finite number of zero or more, else 0.
    static double speechEndOf(const std::optional<QByteArray>& sideFile);

    static constexpr int sampleRate = 24'000;
    // Larger case files are not read.
    static constexpr qint64 maxFileBytes = 64LL * 1024 * 1024;
};
