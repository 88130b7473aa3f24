/*
 * Drives ModelHubClient against a LoopbackServer whose ModelHubRoutes script a model hub. The
 * tests cover listing a repository, downloading one file through its partial path with resume,
 * digest check and owner-only permissions, and fetching small JSON files. They also check that bad
 * addresses, names, redirects and answers are refused with a ModelHubError reason. The fixture
 * publishes a 300000-byte weights file with a digest and a config file without one. Every client
 * is built by the fixture, so each gets the loopback endpoint and its own stall timeout.
 */
#include "support/AwaitTask.h"
#include "support/LoopbackServer.h"
#include "support/ModelHubRoutes.h"
#include "support/QStringPrinter.h"
#include "support/TestEnvironment.h"

#include "LocalMeetingEngine/ModelHubClient.h"
#include "LocalMeetingEngine/ModelHubError.h"
#include "Platform/CancellationError.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace {

const QString repository = QStringLiteral("org/whisper-models");
const QString weightsName = QStringLiteral("variant/model.safetensors");

// Built once on first call and then reused; the bytes follow a fixed formula, so every run sees
// the same size and digest.
QByteArray weights()
{
    static const QByteArray bytes = [] {
        QByteArray made;
        for (qint64 i = 0; i < 300000; ++i)
            made.append(static_cast<char>((i * 7919) % 251));
        return made;
    }();
    return bytes;
}

// Hex form, the same form the expected listing entries compare against.
QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Keeps only the permission bits (07777 mask); returns 0 when stat fails, which no expected mode
// equals.
unsigned modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// Returns the reason of the thrown ModelHubError; when nothing is thrown the test fails, and
// FileSystem is returned only so the caller has a value.
ModelHubError::Reason hubFailureOf(const std::function<void()>& work)
{
    try {
        work();
    } catch (const ModelHubError& error) {
        return error.reason();
    }
    ADD_FAILURE() << "no ModelHubError";
    return ModelHubError::Reason::FileSystem;
}

class ModelHubClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_hub.addFile(repository, weightsName, weights());
        // The false flag publishes the config without a digest, matching the listing test's
        // std::nullopt; its 13 bytes are the length of the JSON text.
        m_hub.addFile(repository, QStringLiteral("variant/config.json"), R"({"d_model":8})", false);
    }

    // Builds a fresh client on the fixture's network manager; tests shorten the stall timeout to
    // reach timeouts quickly.
    ModelHubClient client(std::chrono::milliseconds stall = std::chrono::seconds(10))
    {
        ModelHubClient::Options options;
        options.stallTimeout = stall;
        return ModelHubClient(m_network, m_hub.endpoint(), options);
    }

    // Takes the entry from a real listing, so downloads use the hub's size and digest; an unlisted
    // path fails the test and yields an empty entry.
    ModelHubFile listed(const QString& path)
    {
        ModelHubClient hub = client();
        const QList<ModelHubFile> files = awaitTask(hub.listFiles(repository, CancellationToken()));
        for (const ModelHubFile& file : files) {
            if (file.path == path)
                return file;
        }
        ADD_FAILURE() << "not listed: " << path.toStdString();
        return {};
    }

    // The target mirrors the repository and file path under Models/models in the temporary folder.
    QString target() const { return m_folder.filePath(QStringLiteral("Models/models/org/whisper-models/variant/model.safetensors")); }

    void download(const ModelHubFile& file, ModelHubClient hub, CancellationToken token = CancellationToken())
    {
        awaitTask(hub.download(repository, file, target(), {}, token));
    }

    QTemporaryDir m_folder;
    LoopbackServer m_server;
    ModelHubRoutes m_hub{m_server};
    QNetworkAccessManager m_network;
};

TEST_F(ModelHubClientTest, ListsFilesWithSizesAndPublishedDigestsOnly)
{
    ModelHubClient hub = client();
    const QList<ModelHubFile> files = awaitTask(hub.listFiles(repository, CancellationToken()));

    const QList<ModelHubFile> expected{
        {weightsName, weights().size(), sha256(weights())},
        {QStringLiteral("variant/config.json"), 13, std::nullopt},
    };
    EXPECT_EQ(files, expected);
    // The listing must be recursive to reach files inside variant/, and no request carries
    // credentials.
    const RecordedRequest request = m_hub.listingRequests(repository).value(0);
    EXPECT_EQ(request.query.queryItemValue(QStringLiteral("recursive")), QStringLiteral("true"));
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_FALSE(request.hasHeader("Cookie"));
}

TEST_F(ModelHubClientTest, DownloadLandsCheckedWithPrivatePermissionsAndNoPartialLeft)
{
    const ModelHubFile file = listed(weightsName);
    ModelHubClient hub = client();
    // The progress callback receives bytes done, and its last call must report the full size.
    qint64 lastProgress = 0;
    awaitTask(hub.download(repository, file, target(), [&](qint64 done) { lastProgress = done; }, CancellationToken()));

    EXPECT_EQ(contentOf(target()), weights());
    EXPECT_EQ(lastProgress, weights().size());
    // After success the partial file is gone and the target is owner-only (0600) inside an
    // owner-only folder (0700).
    EXPECT_FALSE(QFileInfo::exists(ModelHubClient::partialPath(target())));
    EXPECT_EQ(modeOf(target()), 0600);
    EXPECT_EQ(modeOf(QFileInfo(target()).absolutePath()), 0700);
    EXPECT_TRUE(ModelHubClient::isIntact(file, target()));
    EXPECT_FALSE(m_hub.fileRequests(repository, weightsName).value(0).hasHeader("Authorization"));
}

TEST_F(ModelHubClientTest, ConnectionDroppedMidFileResumesWithARangeRequest)
{
    const ModelHubFile file = listed(weightsName);
    // The first answer breaks after 100000 bytes; the retry must ask for the rest with a Range
    // instead of starting over.
    m_hub.dropFileAfter(repository, weightsName, 100000);

    download(file, client());

    const QList<RecordedRequest> requests = m_hub.fileRequests(repository, weightsName);
    ASSERT_GE(requests.size(), 2);
    EXPECT_FALSE(requests.first().hasHeader("Range"));
    // Whatever of the first answer reached the disk is not asked for again.
    EXPECT_TRUE(requests.last().header("Range").startsWith("bytes="));
    EXPECT_NE(requests.last().header("Range"), "bytes=0-");
    EXPECT_EQ(sha256(contentOf(target())), sha256(weights()));
}

TEST_F(ModelHubClientTest, FileWithTheWrongDigestIsFetchedAgainAndNeverKept)
{
    const ModelHubFile file = listed(weightsName);
    QByteArray altered = weights();
    // Changing one byte keeps the size right, so only the digest check can reject the file.
    altered[5] = static_cast<char>(altered[5] + 1);
    m_hub.answerFileOnce(repository, weightsName, ScriptedResponse::text(200, altered, "application/octet-stream"));

    download(file, client());
    // The first wrong copy is discarded, and a second request brings the true file.
    EXPECT_EQ(m_hub.fileRequests(repository, weightsName).size(), 2);
    EXPECT_EQ(contentOf(target()), weights());

    // Wrong every time: refused, and nothing stays under either name.
    QFile::remove(target());
    m_hub.answerFileOnce(repository, weightsName, ScriptedResponse::text(200, altered, "application/octet-stream"));
    m_hub.answerFileOnce(repository, weightsName, ScriptedResponse::text(200, altered, "application/octet-stream"));
    // With both attempts wrong, download gives up with DigestMismatch and leaves neither the
    // partial nor the target.
    EXPECT_EQ(hubFailureOf([&] { download(file, client()); }), ModelHubError::Reason::DigestMismatch);
    EXPECT_FALSE(QFileInfo::exists(target()));
    EXPECT_FALSE(QFileInfo::exists(ModelHubClient::partialPath(target())));
}

TEST_F(ModelHubClientTest, UnusableAnswersAreRefusedAndLeaveNoFile)
{
    const ModelHubFile file = listed(weightsName);
    struct Case {
        const char* name;
        ScriptedResponse answer;
        ModelHubError::Reason reason;
    };
    const QByteArray page = "<!DOCTYPE html><html><body>Sign in</body></html>";
    // HTML sent with status 200 is caught because its length differs from the listed size. A
    // redirect to plain http on another host is refused instead of followed.
    const QList<Case> cases{
        {"404", ScriptedResponse::text(404, "Entry not found"), ModelHubError::Reason::HttpStatus},
        {"server error", ScriptedResponse::text(500, "oops"), ModelHubError::Reason::HttpStatus},
        {"HTML with 200", ScriptedResponse::text(200, page, "text/html"), ModelHubError::Reason::SizeMismatch},
        {"redirect to plain http elsewhere",
         ScriptedResponse::text(302, "").withHeader("Location", "http://downloads.example.com/blob"),
         ModelHubError::Reason::RefusedRedirect},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Answered that way however often it is asked.
        for (int i = 0; i < 3; ++i)
            m_hub.answerFileOnce(repository, weightsName, c.answer);
        EXPECT_EQ(hubFailureOf([&] { download(file, client()); }), c.reason);
        EXPECT_FALSE(QFileInfo::exists(target()));
        EXPECT_FALSE(QFileInfo::exists(ModelHubClient::partialPath(target())));
        // Leftover queued answers are cleared so they cannot reach the next case.
        m_hub.clearFileAnswers(repository, weightsName);
    }
}

TEST_F(ModelHubClientTest, RedirectToTheLoopbackHostIsFollowed)
{
    const ModelHubFile file = listed(weightsName);
    m_server.respond(QStringLiteral("GET"), QStringLiteral("/cdn/blob"),
                     ScriptedResponse::text(200, weights(), "application/octet-stream"));
    // A 302 to plain http on the loopback host is followed, unlike the redirect to another host
    // above.
    m_hub.answerFileOnce(repository, weightsName,
                         ScriptedResponse::text(302, "").withHeader("Location", m_server.url("/cdn/blob").toEncoded()));

    download(file, client());

    EXPECT_EQ(contentOf(target()), weights());
    EXPECT_EQ(m_server.requests(QStringLiteral("/cdn/blob")).size(), 1);
}

TEST_F(ModelHubClientTest, ListingWithAnUnsafeNameIsRefused)
{
    int number = 0;
    // Each name goes into its own repository with a fresh client, so one refusal does not mix with
    // the next case.
    for (const QString& name : {QStringLiteral("../x"), QStringLiteral("/etc/passwd"), QStringLiteral("a/../../b"),
                                QStringLiteral("a\\b"), QStringLiteral("a//b"), QStringLiteral("a/./b")}) {
        SCOPED_TRACE(name.toStdString());
        const QString hostile = QStringLiteral("org/hostile-%1").arg(++number);
        m_hub.addFile(hostile, weightsName, weights());
        m_hub.addListedName(hostile, name);
        ModelHubClient hub = client();
        EXPECT_EQ(hubFailureOf([&] { awaitTask(hub.listFiles(hostile, CancellationToken())); }),
                  ModelHubError::Reason::UnsafeName);
    }
    // Asked directly, such a name is refused before any request.
    ModelHubClient hub = client();
    // Comparing request counts before and after shows the name is checked before any network use.
    const int before = static_cast<int>(m_server.requests().size());
    EXPECT_EQ(hubFailureOf([&] { awaitTask(hub.download(repository, {QStringLiteral("../x"), 1, {}}, target(), {}, {})); }),
              ModelHubError::Reason::UnsafeName);
    EXPECT_EQ(m_server.requests().size(), before);
    // "..b" is a plain component, unlike a whole ".." one.
    EXPECT_TRUE(ModelHubClient::isSafeRelativeName(QStringLiteral("a/..b/c")));
}

TEST_F(ModelHubClientTest, SmallJsonFileComesUnchangedOrNotAtAll)
{
    const QString tokenizerRepository = QStringLiteral("openai/whisper-large-v3-turbo");
    const QByteArray tokenizer = R"({"added_tokens":[{"id":1,"content":"<|ko|>"}]})";
    m_hub.addFile(tokenizerRepository, QStringLiteral("tokenizer.json"), tokenizer);
    ModelHubClient hub = client();
    // Fetches with a 1024-byte cap; the good answer must come back byte for byte.
    const auto fetch = [&] {
        return awaitTask(hub.fetchJsonFile(tokenizerRepository, QStringLiteral("tokenizer.json"), 1024, CancellationToken()));
    };

    EXPECT_EQ(fetch(), tokenizer);

    struct Case {
        const char* name;
        ScriptedResponse answer;
        ModelHubError::Reason reason;
    };
    // A JSON string parses but is still refused as NotJson; the bracketed 4098 bytes exceed the
    // 1024 cap.
    const QList<Case> cases{
        {"404", ScriptedResponse::text(404, "Entry not found"), ModelHubError::Reason::HttpStatus},
        {"HTML with 200", ScriptedResponse::text(200, "<html><body>Sign in</body></html>", "text/html"),
         ModelHubError::Reason::NotJson},
        {"a bare JSON string", ScriptedResponse::text(200, R"("text")", "application/json"), ModelHubError::Reason::NotJson},
        {"larger than allowed", ScriptedResponse::text(200, "[" + QByteArray(4096, ' ') + "]", "application/json"),
         ModelHubError::Reason::TooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_hub.answerFileOnce(tokenizerRepository, QStringLiteral("tokenizer.json"), c.answer);
        EXPECT_EQ(hubFailureOf([&] { fetch(); }), c.reason);
    }
}

TEST(ModelHubClientAddress, OnlyHttpsOrLoopbackHttpIsAccepted)
{
    QNetworkAccessManager network;
    struct Case {
        const char* address;
        bool accepted;
    };
    // Any https host passes, plain http passes only for the loopback hosts, and other schemes or a
    // missing scheme are refused.
    const Case cases[] = {
        {"https://hub.example.org", true},
        {"http://127.0.0.1:8080/hub", true},
        {"http://localhost:8080", true},
        {"http://[::1]:8080", true},
        {"http://hub.example.org", false},
        {"http://10.0.0.1", false},
        {"ftp://hub.example.org", false},
        {"hub.example.org", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const QUrl address(QString::fromLatin1(c.address));
        EXPECT_EQ(ModelHubClient::isAcceptableAddress(address), c.accepted);
        if (!c.accepted) {
            // The constructor itself throws RefusedAddress, so a client with such an address never
            // exists.
            EXPECT_EQ(hubFailureOf([&] { ModelHubClient client(network, address); }),
                      ModelHubError::Reason::RefusedAddress);
        }
    }
}

TEST_F(ModelHubClientTest, StalledTransferTimesOutAndKeepsWhatArrived)
{
    const ModelHubFile file = listed(weightsName);
    // The hub sends 1000 bytes and then stalls; the 300 ms stall timeout ends the download with
    // TimedOut, while the partial keeps those bytes.
    m_hub.stallFileAfter(repository, weightsName, 1000, 20000);

    EXPECT_EQ(hubFailureOf([&] { download(file, client(std::chrono::milliseconds(300))); }),
              ModelHubError::Reason::TimedOut);
    EXPECT_EQ(QFileInfo(ModelHubClient::partialPath(target())).size(), 1000);
    EXPECT_FALSE(QFileInfo::exists(target()));
}

TEST_F(ModelHubClientTest, CancellationKeepsThePartialAndTheNextDownloadResumesFromIt)
{
    const ModelHubFile file = listed(weightsName);
    m_hub.stallFileAfter(repository, weightsName, 1000, 20000);
    const QString partial = ModelHubClient::partialPath(target());

    ModelHubClient hub = client();
    CancellationToken token;
    QCoro::Task<void> running = hub.download(repository, file, target(), {}, token);
    // Cancels only once the partial holds the first 1000 bytes, so the resume point is known.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return QFileInfo(partial).size() == 1000; }));
    token.cancel();
    EXPECT_THROW(awaitTask(std::move(running), 3000), CancellationError);
    EXPECT_EQ(QFileInfo(partial).size(), 1000);

    download(file, client());
    // The next client resumes right after the kept 1000 bytes.
    EXPECT_EQ(m_hub.fileRequests(repository, weightsName).last().header("Range"), "bytes=1000-");
    EXPECT_EQ(contentOf(target()), weights());
}

} // namespace
