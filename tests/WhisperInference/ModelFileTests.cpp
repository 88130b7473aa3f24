/*
 * Checks that the config, weights and tokenizer loaders each refuse a path that is not a regular
 * file, with a FileUnreadable WhisperError. A named pipe must be refused within a second rather
 * than blocking, and a directory or a link to /dev/zero must be refused outright.
 */
#include "WhisperInference/SafetensorsFile.h"
#include "WhisperInference/WhisperConfig.h"
#include "WhisperInference/WhisperError.h"
#include "WhisperInference/WhisperTokenizer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Loader {
    const char* fileName;
    std::function<void(const QString&)> load;
};

// Each entry pairs a file name with a call that loads that file and discards the result, so only a
// thrown error counts.
const Loader loaders[] = {
    {"config.json", [](const QString& path) { WhisperConfig::fromFile(path); }},
    {"model.safetensors", [](const QString& path) { SafetensorsFile file(path); }},
    {"tokenizer.json", [](const QString& path) { WhisperTokenizer::fromFile(path); }},
};

} // namespace

TEST(ModelFiles, ANamedPipeInAModelFolderIsRefusedAtOnce)
{
    QTemporaryDir folder;
    for (const Loader& loader : loaders) {
        SCOPED_TRACE(loader.fileName);
        const QString path = QDir(folder.path()).filePath(QString::fromLatin1(loader.fileName));
        const QByteArray native = QFile::encodeName(path);
        // A reader opening a FIFO blocks until a writer opens it, so a loader that simply opens
        // the path would hang.
        ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);

        // Runs the loader on its own thread so the test can time it. A WhisperError becomes its
        // kind, and a normal return becomes nullopt.
        auto loading = std::async(std::launch::async, [&]() -> std::optional<WhisperError::Kind> {
            try {
                loader.load(path);
            } catch (const WhisperError& error) {
                return error.kind();
            }
            return std::nullopt;
        });
        const bool answered = loading.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
        if (!answered) {
            // Let a reader stuck in its open go, so the test ends instead of hanging.
            const int writer = ::open(native.constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        // get() waits for the thread, so the captured loader and path outlive it. It also rethrows
        // any exception other than WhisperError.
        const std::optional<WhisperError::Kind> kind = loading.get();
        EXPECT_TRUE(answered) << "the loader waited on the pipe";
        EXPECT_EQ(kind, WhisperError::Kind::FileUnreadable);
    }
}

TEST(ModelFiles, AFolderOrLinkToADeviceIsNotAModelFile)
{
    QTemporaryDir folder;
    for (const Loader& loader : loaders) {
        SCOPED_TRACE(loader.fileName);
        const QString asFolder = QDir(folder.path()).filePath(QStringLiteral("folder-") + QLatin1String(loader.fileName));
        ASSERT_TRUE(QDir().mkpath(asFolder));
        const QString toDevice = QDir(folder.path()).filePath(QStringLiteral("zero-") + QLatin1String(loader.fileName));
        // /dev/zero yields zeros without end, so the loader has to reject it rather than read it
        // in full.
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), toDevice));
        for (const QString& path : {asFolder, toDevice}) {
            try {
                loader.load(path);
                ADD_FAILURE() << "loaded " << path.toStdString();
            } catch (const WhisperError& error) {
                EXPECT_EQ(error.kind(), WhisperError::Kind::FileUnreadable) << error.what();
            }
        }
    }
}
