/*
 * Exercises PrivateFiles on real files in temporary folders. write must create owner-only files
 * and folders whatever the umask, and replace a file so that concurrent readers only ever see a
 * whole old or new content. read and readUpTo must refuse missing, non-regular and oversized
 * files. loadJson must move undecodable or oversized content to corruptPath and answer an empty
 * object. The helpers at the top fix the umask, read back modes and bytes, and list folders, so
 * each test can check permissions, contents and leftover temporary files after every call.
 */
#include "Platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Every test file here is small; the limit is tested on its own.
constexpr qint64 anyFileSize = qint64(1) << 30;

// Sets the process umask for one test and puts the old one back.
struct ScopedUmask {
    // ::umask returns the mask it replaces; the destructor puts that back, so a test that stops
    // early on a failed ASSERT still restores it when the guard leaves scope.
    explicit ScopedUmask(mode_t mask) : previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous); }
    mode_t previous;
};

// Only the permission bits are kept, since 07777 masks out the file type. A failed stat answers
// mode_t(-1), which never equals an expected mode such as 0600.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return mode_t(-1);
    return info.st_mode & 07777;
}

// The "<unreadable>" marker makes a comparison with expected content fail, instead of matching a
// file that is present but empty.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// An ASSERT_TRUE in this void helper returns from the helper only, not from the calling test.
void put(const QString& path, const QByteArray& bytes, mode_t mode = 0644)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

// Entries of a folder, hidden ones included (the temporary files start with a dot).
QStringList entriesOf(const QString& folder)
{
    // Sorting by name keeps comparisons with QStringList literals independent of directory order.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TEST(PrivateFiles, WriteIsPrivateEvenWithPermissiveUmask)
{
    // With umask 0 a plain create would give 0666 files and 0777 folders, so seeing 0600 and 0700
    // shows that write sets the modes itself.
    const ScopedUmask permissive(0);
    QTemporaryDir root;
    // Neither a nor a/b exists yet, so write has to create both parent folders.
    const QString path = root.filePath(QStringLiteral("a/b/state.json"));

    const PrivateFiles::Result result = PrivateFiles::write(path, "first");
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(contentOf(path), "first");
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(root.filePath(QStringLiteral("a"))), 0700u);
    EXPECT_EQ(modeOf(root.filePath(QStringLiteral("a/b"))), 0700u);

    // Replacing an existing wide file leaves it 0600 too, and no temporary file behind.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);
    ASSERT_TRUE(PrivateFiles::write(path, "second").ok);
    EXPECT_EQ(contentOf(path), "second");
    EXPECT_EQ(modeOf(path), 0600u);
    // state.json being the only entry shows that the temporary file used for the replacement did
    // not stay behind.
    EXPECT_EQ(entriesOf(root.filePath(QStringLiteral("a/b"))), QStringList{QStringLiteral("state.json")});

    // An existing parent is the caller's, not tightened by a write into it.
    ASSERT_EQ(::chmod(QFile::encodeName(root.filePath(QStringLiteral("a"))).constData(), 0755), 0);
    ASSERT_TRUE(PrivateFiles::write(root.filePath(QStringLiteral("a/other.json")), "x").ok);
    EXPECT_EQ(modeOf(root.filePath(QStringLiteral("a"))), 0755u);
}

TEST(PrivateFiles, FailedWriteLeavesOldFileAndNoTemporary)
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("state.json"));
    // The old content at mode 0600 is what every failed write below must leave untouched.
    put(path, "old content", 0600);

    // A file-size limit makes the write itself fail part-way (works even for root).
    {
        // With SIGXFSZ ignored, going past the size limit makes the write call return an error
        // instead of killing the test process.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction previousAction {};
        ::sigaction(SIGXFSZ, &ignore, &previousAction);
        struct rlimit previousLimit {};
        ::getrlimit(RLIMIT_FSIZE, &previousLimit);
        // Only the soft limit is lowered, to 4096 bytes, so putting previousLimit back needs no
        // privilege. The 64 KiB payload is sixteen times that limit.
        struct rlimit small = previousLimit;
        small.rlim_cur = 4096;
        ::setrlimit(RLIMIT_FSIZE, &small);

        // The limit and the signal action are restored straight after this call, before any
        // EXPECT, so nothing else the process writes is cut short.
        const PrivateFiles::Result result = PrivateFiles::write(path, QByteArray(64 * 1024, 'n'));

        ::setrlimit(RLIMIT_FSIZE, &previousLimit);
        ::sigaction(SIGXFSZ, &previousAction, nullptr);
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.error.isEmpty());
    }
    EXPECT_EQ(contentOf(path), "old content");
    EXPECT_EQ(entriesOf(root.path()), QStringList{QStringLiteral("state.json")});

    // A folder in the way of the rename: the write fails and cleans up.
    const QString blocked = root.filePath(QStringLiteral("blocked"));
    // blocked is a folder that is not empty, so renaming a file onto it cannot succeed.
    ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/inside")));
    EXPECT_FALSE(PrivateFiles::write(blocked, "x").ok);
    // The unchanged listing shows that the temporary file of the failed rename was removed.
    EXPECT_EQ(entriesOf(root.path()), (QStringList{QStringLiteral("blocked"), QStringLiteral("state.json")}));

    // A file where a parent folder should be.
    EXPECT_FALSE(PrivateFiles::write(root.filePath(QStringLiteral("state.json/child")), "x").ok);
    // state.json is a regular file and cannot serve as a parent folder; the failing write must not
    // have altered it.
    EXPECT_EQ(contentOf(path), "old content");
}

TEST(PrivateFiles, ReadersNeverSeeAHalfWrittenFile)
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("big.bin"));
    // The two contents differ in byte value and in length (256 KiB against 384 KiB), so any mix or
    // truncation of them matches neither.
    const QByteArray first(256 * 1024, 'a');
    const QByteArray second(384 * 1024, 'b');
    ASSERT_TRUE(PrivateFiles::write(path, first).ok);

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    // A read answering nothing also counts as torn, so the replacement must never leave the path
    // missing, even for a moment.
    std::thread reader([&] {
        while (!done.load()) {
            const std::optional<QByteArray> bytes = PrivateFiles::read(path, anyFileSize);
            if (!bytes || (*bytes != first && *bytes != second))
                ++torn;
            ++reads;
        }
    });
    // Sixty writes alternate the contents: even i writes second, odd i writes first.
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(PrivateFiles::write(path, i % 2 ? first : second).ok);
    done = true;
    reader.join();

    // At least one read must have happened; otherwise a torn count of zero would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

TEST(PrivateFiles, ReadAnswersNothingForMissingOrNonFiles)
{
    QTemporaryDir root;
    EXPECT_FALSE(PrivateFiles::read(root.filePath(QStringLiteral("missing")), anyFileSize));
    // The temporary folder itself is not a regular file.
    EXPECT_FALSE(PrivateFiles::read(root.path(), anyFileSize));
    // A path whose parent folders do not exist answers nothing, just as a missing file does.
    EXPECT_FALSE(PrivateFiles::read(root.filePath(QStringLiteral("missing/under/it")), anyFileSize));
    // A named pipe with no writer is refused at once instead of hanging the reader.
    const QByteArray pipe = QFile::encodeName(root.filePath(QStringLiteral("pipe")));
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    EXPECT_FALSE(PrivateFiles::read(QFile::decodeName(pipe), anyFileSize));

    // An empty regular file is content: read answers an empty array, not nothing as in the missing
    // cases above.
    put(root.filePath(QStringLiteral("empty")), QByteArray());
    const std::optional<QByteArray> empty = PrivateFiles::read(root.filePath(QStringLiteral("empty")), anyFileSize);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());
}

TEST(PrivateFiles, AFileLargerThanTheCallerAcceptsIsNotRead)
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("big.json"));
    put(path, "{}");
    // truncate grows the two-byte file to 1 GiB of holes, far above the 16 MiB limit, without
    // using that much disk.
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), off_t(1) << 30), 0); // sparse 1 GiB

    // 16 * 1024 * 1024 is 16777216, the number the expected error text carries.
    const PrivateFiles::ReadResult big = PrivateFiles::readUpTo(path, 16 * 1024 * 1024);
    EXPECT_EQ(big.status, PrivateFiles::ReadResult::Status::TooLarge);
    EXPECT_TRUE(big.bytes.isEmpty());
    EXPECT_EQ(big.error, QStringLiteral("larger than 16777216 bytes"));
    EXPECT_FALSE(PrivateFiles::read(path, 16 * 1024 * 1024));

    // The limit itself is accepted.
    put(path, "12345");
    // A 5-byte file is accepted at limit 5 and refused at limit 4, so the limit is inclusive.
    EXPECT_EQ(PrivateFiles::read(path, 5), QByteArray("12345"));
    EXPECT_FALSE(PrivateFiles::read(path, 4));

    // Too large to load: kept aside unread, like an undecodable file.
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), off_t(1) << 30), 0);
    // The 1 GiB file is far above the 1024-byte limit. loadJson still moves it to corruptPath and
    // answers an empty object document.
    const PrivateFiles::LoadedJson loaded = PrivateFiles::loadJson(path, 1024);
    EXPECT_EQ(loaded.status, PrivateFiles::LoadedJson::Status::KeptAside);
    EXPECT_EQ(loaded.error, QStringLiteral("larger than 1024 bytes"));
    EXPECT_TRUE(loaded.document.isObject());
    EXPECT_TRUE(QFile::exists(PrivateFiles::corruptPath(path)));
}

TEST(PrivateFiles, KeepAsideCorruptReplacesOlderCopy)
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("list.json"));
    put(path, "older garbage");
    // The first call moves "older garbage" to the .corrupt path; the second must overwrite that
    // copy rather than fail because it exists.
    ASSERT_TRUE(PrivateFiles::keepAsideCorrupt(path).ok);
    put(path, "newer garbage");
    ASSERT_TRUE(PrivateFiles::keepAsideCorrupt(path).ok);

    // Keeping a file aside moves it, so nothing stays at the original path.
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(contentOf(PrivateFiles::corruptPath(path)), "newer garbage");
    EXPECT_EQ(PrivateFiles::corruptPath(path), path + QStringLiteral(".corrupt"));
    EXPECT_FALSE(PrivateFiles::keepAsideCorrupt(path).ok); // nothing left to move
}

TEST(PrivateFiles, EnsurePrivateFolder)
{
    const ScopedUmask permissive(0);
    QTemporaryDir root;
    // Gives root a known mode other than 0700, so the later check shows whether
    // ensurePrivateFolder left it alone.
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);

    const QString nested = root.filePath(QStringLiteral("one/two"));
    // one and one/two are both new; under umask 0 they would be 0777 unless their modes were set
    // explicitly.
    ASSERT_TRUE(PrivateFiles::ensurePrivateFolder(nested).ok);
    EXPECT_EQ(modeOf(root.filePath(QStringLiteral("one"))), 0700u);
    EXPECT_EQ(modeOf(nested), 0700u);
    EXPECT_EQ(modeOf(root.path()), 0755u); // an existing parent is left alone

    // An existing folder of ours is tightened.
    const QString wide = root.filePath(QStringLiteral("wide"));
    ASSERT_TRUE(QDir().mkdir(wide));
    ASSERT_EQ(::chmod(QFile::encodeName(wide).constData(), 0777), 0);
    ASSERT_TRUE(PrivateFiles::ensurePrivateFolder(wide).ok);
    EXPECT_EQ(modeOf(wide), 0700u);

    put(root.filePath(QStringLiteral("file")), "x");
    // A regular file at the path makes the call fail instead of being replaced, and a file
    // standing in for a parent folder fails too.
    EXPECT_FALSE(PrivateFiles::ensurePrivateFolder(root.filePath(QStringLiteral("file"))).ok);
    EXPECT_FALSE(PrivateFiles::ensurePrivateFolder(root.filePath(QStringLiteral("file/below"))).ok);
}

TEST(PrivateFiles, LoadJson)
{
    using Status = PrivateFiles::LoadedJson::Status;
    struct Case {
        const char* name;
        std::optional<QByteArray> content; // nothing: no file
        Status status;
        QJsonDocument document;
    };
    // This is the document expected whenever nothing is loaded: missing, kept aside or unreadable.
    const QJsonDocument emptyObject{QJsonObject()};
    // Only an object or an array loads. A bare scalar and empty content are kept aside just like
    // truncated JSON and binary bytes.
    const Case cases[] = {
        {"missing", std::nullopt, Status::Missing, emptyObject},
        {"object", QByteArray(R"({"a":1})"), Status::Loaded, QJsonDocument(QJsonObject{{QStringLiteral("a"), 1}})},
        {"array", QByteArray("[1,2]"), Status::Loaded, QJsonDocument(QJsonArray{1, 2})},
        {"garbage", QByteArray("{\"a\":"), Status::KeptAside, emptyObject},
        {"scalar", QByteArray("42"), Status::KeptAside, emptyObject},
        {"empty", QByteArray(""), Status::KeptAside, emptyObject},
        {"binary", QByteArray("\xff\xfe\x00\x01", 4), Status::KeptAside, emptyObject},
    };
    QTemporaryDir root;
    for (const Case& c : cases) {
        // Labels any failure inside the loop with the case name.
        SCOPED_TRACE(c.name);
        const QString path = root.filePath(QString::fromLatin1(c.name) + QStringLiteral(".json"));
        // The "missing" case writes no file at all.
        if (c.content)
            put(path, *c.content);

        const PrivateFiles::LoadedJson loaded = PrivateFiles::loadJson(path, anyFileSize);
        EXPECT_EQ(loaded.status, c.status);
        EXPECT_EQ(loaded.document, c.document);
        // keptAsideCorrupt() must agree with the status in every case.
        EXPECT_EQ(loaded.keptAsideCorrupt(), c.status == Status::KeptAside);
        if (c.status == Status::KeptAside) {
            EXPECT_FALSE(loaded.error.isEmpty());
            EXPECT_FALSE(QFile::exists(path));
            // The corrupt copy holds exactly the original bytes, the empty and binary cases
            // included.
            EXPECT_EQ(contentOf(PrivateFiles::corruptPath(path)), *c.content);
        } else {
            // Loaded and missing files leave no corrupt copy behind.
            EXPECT_FALSE(QFile::exists(PrivateFiles::corruptPath(path)));
        }
    }

    // A folder where the file should be is unreadable, and stays where it is.
    const PrivateFiles::LoadedJson folder = PrivateFiles::loadJson(root.path(), anyFileSize);
    // A folder at the path counts as Unreadable, not KeptAside, so it is not moved (checked just
    // below).
    EXPECT_EQ(folder.status, Status::Unreadable);
    EXPECT_EQ(folder.document, emptyObject);
    EXPECT_TRUE(QDir(root.path()).exists());
}
