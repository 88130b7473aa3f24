/*
 * Exercises model setup in WhisperMeetingTranscriber (aliased Transcriber) against a scripted hub
 * on a LoopbackServer. prepareModels fills a folder with the speech model, tokenizer files and
 * speaker models, writes a manifest, loads the engine and diarizer, and reports progress from 0.0
 * to 1.0. Tests check the progress shape, file contents and permissions, which requests reach the
 * hub, resume after drops and cancellation, and that failures surface as the MeetingEngineError
 * kind modelDownload. Standalone tests cover manifestFor's relative paths, a folder that cannot be
 * made, and ModelHubEndpoint parsing with its environment override.
 */
#include "support/AwaitTask.h"
#include "support/LoopbackServer.h"
#include "support/ModelHubRoutes.h"
#include "support/PublishedModels.h"
#include "support/QStringPrinter.h"
#include "support/TestEnvironment.h"

#include "LocalMeetingEngine/MeetingEngineError.h"
#include "LocalMeetingEngine/MeetingFileError.h"
#include "LocalMeetingEngine/ModelHubClient.h"
#include "LocalMeetingEngine/ModelHubEndpoint.h"
#include "LocalMeetingEngine/OnDeviceSpeakerDiarizer.h"
#include "LocalMeetingEngine/WhisperLocalDictation.h"
#include "LocalMeetingEngine/WhisperMeetingTranscriber.h"
#include "Platform/BuildSettings.h"
#include "Platform/CancellationError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include <sys/stat.h>

namespace {

using Kind = MeetingEngineError::Kind;
using Transcriber = WhisperMeetingTranscriber;

const QString modelWeights = QStringLiteral("model.safetensors");

QString whisperRepository()
{
    return Transcriber::whisperModelRepository();
}

QString speakerRepository()
{
    return Transcriber::speakerModelRepository();
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

unsigned modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// Makes the parent folders first; returns true only when every byte is written.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Returns the kind of the thrown MeetingEngineError; when nothing is thrown the test fails, and
// busy is returned only so there is a value.
Kind errorKindOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const MeetingEngineError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no MeetingEngineError";
    return Kind::busy;
}

// 0.0, then download values (rising, never above 0.864), then `tail`.
void expectDownloadThen(const std::vector<double>& values, const std::vector<double>& tail)
{
    ASSERT_GT(values.size(), tail.size() + 1);
    EXPECT_EQ(values.front(), 0.0);
    const std::vector<double> ending(values.end() - static_cast<std::ptrdiff_t>(tail.size()), values.end());
    EXPECT_EQ(ending, tail);
    double previous = 0.0;
    // Checks only the values between the first entry and the tail. For {0, 0.3, 0.864, 0.9, 0.9,
    // 0.97, 1.0} with a four-value tail, i runs over 1 and 2; each value must not fall below the
    // one before nor pass 0.864, and the last must equal 0.864 to within 1e-9.
    for (size_t i = 1; i + tail.size() < values.size(); ++i) {
        EXPECT_GE(values[i], previous) << "at " << i;
        EXPECT_LE(values[i], 0.864 + 1e-12) << "at " << i;
        previous = values[i];
    }
    EXPECT_NEAR(previous, 0.864, 1e-9);
}

class ModelSetupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        // Every test starts with the published speech, tokenizer and speaker files on the
        // fixture's hub.
        PublishedModels::publish(m_hub);
    }

    // The models folder is not created here; setup has to make it.
    QString folder() const { return m_root.filePath(QStringLiteral("MeetingModels")); }
    QString path(const QString& relative) const { return folder() + QLatin1Char('/') + relative; }
    // Paths follow the installed layout: the model under installedModelRelativePath, and speaker
    // files under Speakers/models/ plus their repository name.
    QString weightsPath() const { return path(Transcriber::installedModelRelativePath() + QLatin1Char('/') + modelWeights); }
    QString speakerBase() const { return path(QStringLiteral("Speakers/models/") + speakerRepository()); }

    // Each call replaces m_transcriber and destroys the previous one, so references from earlier
    // calls must not be used afterwards; the endpoint defaults to the fixture's hub and the folder
    // to folder().
    Transcriber& transcriber(std::optional<QUrl> endpoint = std::nullopt, std::optional<QString> directory = std::nullopt)
    {
        Transcriber::Options options;
        options.modelHubEndpoint = endpoint.value_or(m_hub.endpoint());
        options.hub.stallTimeout = std::chrono::seconds(10);
        // A hung transfer ends after 10 s instead of blocking the run.
        m_transcriber = std::make_unique<Transcriber>(directory.value_or(folder()), OnDeviceSpeakerDiarizer::factory(), options);
        return *m_transcriber;
    }

    // Collects every progress value in call order and waits up to 60000 ms for setup to finish.
    std::vector<double> prepare(Transcriber& setup, CancellationToken token = CancellationToken())
    {
        std::vector<double> values;
        awaitTask(setup.prepareModels([&values](double value) { values.push_back(value); }, token), 60000);
        return values;
    }
    std::vector<double> prepare() { return prepare(transcriber()); }

    void writeSpeakerModels()
    {
        const PublishedModels::Files& files = PublishedModels::speakerFiles();
        for (auto file = files.begin(); file != files.end(); ++file)
            ASSERT_TRUE(writeFile(speakerBase() + QLatin1Char('/') + file.key(), file.value()));
    }

    // The folder as a finished setup leaves it, written by hand.
    void writeCompleteFolder()
    {
        const PublishedModels::Files& model = PublishedModels::whisperFiles();
        for (auto file = model.begin(); file != model.end(); ++file)
            ASSERT_TRUE(writeFile(path(Transcriber::installedModelRelativePath() + QLatin1Char('/') + file.key()), file.value()));
        const PublishedModels::Files tokenizer = PublishedModels::tokenizerFiles();
        for (auto file = tokenizer.begin(); file != tokenizer.end(); ++file)
            ASSERT_TRUE(writeFile(path(QStringLiteral("Tokenizer/") + file.key()), file.value()));
        // The manifest records the model's path relative to the folder and the variant, as setup
        // itself writes it.
        ASSERT_TRUE(writeFile(path(Transcriber::manifestFile()),
                              Transcriber::Manifest{Transcriber::installedModelRelativePath(), Transcriber::modelVariant()}.encoded()));
        writeSpeakerModels();
    }

    QStringList requestedPaths() const
    {
        QStringList paths;
        for (const RecordedRequest& request : m_hub.requests())
            paths.append(request.path);
        return paths;
    }
    QStringList partialFiles() const
    {
        QStringList found;
        // Searches the whole temporary root, so a stray partial file anywhere counts.
        QDirIterator walk(m_root.path(), {QStringLiteral("*.partial")}, QDir::Files, QDirIterator::Subdirectories);
        while (walk.hasNext())
            found.append(walk.next());
        return found;
    }

    QTemporaryDir m_root;
    LoopbackServer m_server;
    ModelHubRoutes m_hub{m_server};
    std::unique_ptr<Transcriber> m_transcriber;
};

TEST_F(ModelSetupTest, EmptyFolderIsInstalledFromTheHubAndBothEnginesLoad)
{
    const std::vector<double> values = prepare();

    // The download values end at 0.864 and are followed by 0.9, 0.9, 0.97 and 1.0.
    expectDownloadThen(values, {0.9, 0.9, 0.97, 1.0});
    Transcriber& setup = *m_transcriber;
    EXPECT_TRUE(setup.speechModelInstalled());
    EXPECT_TRUE(setup.speakerModelInstalled());
    EXPECT_TRUE(setup.isEngineLoaded());
    EXPECT_TRUE(setup.isDiarizerLoaded());

    // The manifest written by setup must decode to the same relative path and variant a
    // hand-written one holds.
    const auto manifest = Transcriber::Manifest::decode(contentOf(path(Transcriber::manifestFile())));
    EXPECT_EQ(manifest, (Transcriber::Manifest{Transcriber::installedModelRelativePath(), Transcriber::modelVariant()}));
    EXPECT_EQ(contentOf(weightsPath()), PublishedModels::whisperFiles().value(modelWeights));
    EXPECT_EQ(contentOf(path(QStringLiteral("Tokenizer/tokenizer.json"))), PublishedModels::tokenizerFiles().value("tokenizer.json"));
    const PublishedModels::Files& speakers = PublishedModels::speakerFiles();
    for (const QString& file : Transcriber::speakerModelFiles())
        EXPECT_EQ(contentOf(speakerBase() + QLatin1Char('/') + file), speakers.value(file)) << file.toStdString();
    // No partial file survives, and every created folder and file is owner-only.
    EXPECT_TRUE(partialFiles().isEmpty());
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(weightsPath()), 0600u);
    EXPECT_EQ(modeOf(path(QStringLiteral("Tokenizer"))), 0700u);
    EXPECT_EQ(modeOf(path(QStringLiteral("Tokenizer/tokenizer.json"))), 0600u);
    EXPECT_EQ(modeOf(path(Transcriber::manifestFile())), 0600u);

    // Each needed file once, the tokenizer's by plain GETs, and never a credential.
    EXPECT_EQ(m_hub.fileRequests(whisperRepository(), modelWeights).size(), 1);
    // There is one listing each for the model and speaker repositories, and the weights are
    // fetched exactly once.
    EXPECT_EQ(m_hub.listingRequests(whisperRepository()).size(), 1);
    EXPECT_EQ(m_hub.listingRequests(speakerRepository()).size(), 1);
    // When the tokenizer comes from the model's own repository, a file in both sets is requested
    // once for each role.
    for (const QString& name : Transcriber::tokenizerFiles()) {
        // The original model's "config.json" is its tokenizer's too.
        const bool shared = Transcriber::tokenizerRepository() == whisperRepository() && PublishedModels::whisperFiles().contains(name);
        EXPECT_EQ(m_hub.fileRequests(Transcriber::tokenizerRepository(), name).size(), shared ? 2 : 1) << name.toStdString();
    }
    for (const QString& file : Transcriber::speakerModelFiles())
        EXPECT_EQ(m_hub.fileRequests(speakerRepository(), file).size(), 1) << file.toStdString();
    // Every recorded request, listings included, is free of credentials.
    for (const RecordedRequest& request : m_hub.requests()) {
        EXPECT_FALSE(request.hasHeader("Authorization")) << request.path.toStdString();
        EXPECT_FALSE(request.hasHeader("Cookie")) << request.path.toStdString();
    }

    // On-device dictation finds and loads the same installation.
    WhisperLocalDictation dictation(folder());
    EXPECT_TRUE(dictation.isReady());
    awaitTask(dictation.load(), 60000);
    EXPECT_TRUE(dictation.isLoaded());
}

TEST_F(ModelSetupTest, CompleteFolderOnlyLoadsAndAsksTheHubNothing)
{
    writeCompleteFolder();

    // With everything in place, progress goes from 0.0 straight to the loading values and no
    // request is made.
    EXPECT_EQ(prepare(), (std::vector<double>{0.0, 0.9, 0.97, 1.0}));
    EXPECT_TRUE(m_hub.requests().isEmpty());
    EXPECT_TRUE(m_transcriber->isEngineLoaded());
    EXPECT_TRUE(m_transcriber->isDiarizerLoaded());

    // Nothing to fetch, so an address that could not be used is never needed.
    EXPECT_EQ(prepare(transcriber(QUrl(QStringLiteral("http://hub.example.com/")))), (std::vector<double>{0.0, 0.9, 0.97, 1.0}));
}

TEST_F(ModelSetupTest, SpeakerModelsPresentWithoutAManifestInstallOnlyTheWhisperModel)
{
    writeSpeakerModels();
    // Given with "." and ".." parts, the folder still gets a relative path in the manifest.
    ASSERT_TRUE(QDir().mkpath(m_root.filePath(QStringLiteral("elsewhere"))));
    const QString winding = m_root.path() + QStringLiteral("/elsewhere/../MeetingModels/.");

    // The winding path names the same folder, yet the manifest must hold the plain relative model
    // path.
    const std::vector<double> values = prepare(transcriber(std::nullopt, winding));

    expectDownloadThen(values, {0.9, 0.9, 0.97, 1.0});
    // Speaker models already on disk cause no listing or file request for their repository, and
    // the diarizer still loads.
    EXPECT_TRUE(m_hub.listingRequests(speakerRepository()).isEmpty());
    for (const RecordedRequest& request : m_hub.requests())
        EXPECT_FALSE(request.path.contains(speakerRepository())) << request.path.toStdString();
    const auto manifest = Transcriber::Manifest::decode(contentOf(path(Transcriber::manifestFile())));
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->modelRelativePath, Transcriber::installedModelRelativePath());
    EXPECT_TRUE(m_transcriber->isDiarizerLoaded());
}

TEST_F(ModelSetupTest, ModelThatFailsToLoadIsInstalledAgainFetchingOnlyTheBrokenFile)
{
    writeCompleteFolder();
    ASSERT_TRUE(writeFile(weightsPath(), "not a checkpoint"));

    const std::vector<double> values = prepare();

    expectDownloadThen(values, {0.9, 0.9, 0.97, 1.0});
    // Exactly one listing and one file request are made: the other model files already on disk are
    // not fetched again.
    EXPECT_EQ(requestedPaths(),
              (QStringList{m_hub.listingPath(whisperRepository()), m_hub.filePath(whisperRepository(), modelWeights)}));
    EXPECT_EQ(contentOf(weightsPath()), PublishedModels::whisperFiles().value(modelWeights));
    EXPECT_TRUE(m_transcriber->isEngineLoaded());
}

TEST_F(ModelSetupTest, TokenizerFileThatIsNotJsonEndsSetupKeepingTheFilesBeforeIt)
{
    struct Case {
        const char* name;
        QString file;
        ScriptedResponse answer;
    };
    // The cases are a 404 on the first tokenizer file and HTML on a later one. Files listed before
    // the failing one stay installed, the failing one is absent, and no manifest is written.
    const QList<Case> cases{
        {"404", QStringLiteral("tokenizer.json"), ScriptedResponse::text(404, "Entry not found")},
        {"HTML with 200", QStringLiteral("tokenizer_config.json"),
         ScriptedResponse::text(200, "<!DOCTYPE html><html><body>Sign in</body></html>", "text/html")},
    };
    writeSpeakerModels();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_hub.answerFileOnce(Transcriber::tokenizerRepository(), c.file, c.answer);
        EXPECT_EQ(errorKindOf([&] { prepare(); }), Kind::modelDownload);
        const QStringList names = Transcriber::tokenizerFiles();
        for (const QString& name : names.mid(0, names.indexOf(c.file)))
            EXPECT_EQ(contentOf(path(QStringLiteral("Tokenizer/") + name)), PublishedModels::tokenizerFiles().value(name));
        EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("Tokenizer/") + c.file)));
        EXPECT_FALSE(QFileInfo::exists(path(Transcriber::manifestFile())));
        EXPECT_FALSE(m_transcriber->speechModelInstalled());
        // Clears the tokenizer folder so the next case starts without the previous case's files.
        QDir(path(QStringLiteral("Tokenizer"))).removeRecursively();
    }
}

TEST_F(ModelSetupTest, TokenizerWithoutTheKoreanTokenIsADownloadFailure)
{
    QByteArray tokenizer = PublishedModels::tokenizerFiles().value(QStringLiteral("tokenizer.json"));
    ASSERT_TRUE(tokenizer.contains("<|ko|>"));
    // Renaming the entry keeps the file valid JSON, so only the content check can reject it, and
    // no manifest follows.
    tokenizer.replace("<|ko|>", "<|kx|>");
    m_hub.answerFileOnce(Transcriber::tokenizerRepository(), QStringLiteral("tokenizer.json"),
                         ScriptedResponse::text(200, tokenizer, "application/json"));

    EXPECT_EQ(errorKindOf([&] { prepare(); }), Kind::modelDownload);
    EXPECT_FALSE(QFileInfo::exists(path(Transcriber::manifestFile())));
}

TEST_F(ModelSetupTest, DownloadsThatCannotFinishAreDownloadFailures)
{
    struct Case {
        const char* name;
        std::function<void(ModelHubRoutes&)> arrange;
        bool speechInstalled; // the Whisper step finished before the failure
    };
    const QString hostile = QStringLiteral("../x");
    // The speech step runs first: failures there leave nothing installed, while speaker failures
    // leave the speech model installed. A speaker listing naming only the first file is the
    // incomplete case.
    const QList<Case> cases{
        {"model weights missing",
         [](ModelHubRoutes& hub) { hub.answerFileOnce(whisperRepository(), modelWeights, ScriptedResponse::text(404, "Entry not found")); },
         false},
        {"redirect to plain http on another host",
         [](ModelHubRoutes& hub) {
             hub.answerFileOnce(whisperRepository(), modelWeights,
                                ScriptedResponse::text(302, "").withHeader("Location", "http://downloads.example.com/blob"));
         },
         false},
        {"a listed name leaving the folder",
         [hostile](ModelHubRoutes& hub) { hub.addListedName(whisperRepository(), hostile); }, false},
        {"a speaker file missing",
         [](ModelHubRoutes& hub) {
             hub.answerFileOnce(speakerRepository(), Transcriber::speakerModelFiles().value(1), ScriptedResponse::text(404, "Entry not found"));
         },
         true},
        {"speaker models incomplete on the hub",
         [](ModelHubRoutes& hub) {
             QJsonArray listing;
             listing.append(QJsonObject{{"type", "file"}, {"path", Transcriber::speakerModelFiles().value(0)}, {"size", 2}});
             hub.answerListing(speakerRepository(), ScriptedResponse::json(200, listing));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, server and hub, so scripted answers never leak between
        // cases.
        QTemporaryDir root;
        LoopbackServer server;
        ModelHubRoutes hub(server);
        PublishedModels::publish(hub);
        c.arrange(hub);
        const QString directory = root.filePath(QStringLiteral("MeetingModels"));
        Transcriber::Options options;
        options.modelHubEndpoint = hub.endpoint();
        Transcriber setup(directory, OnDeviceSpeakerDiarizer::factory(), options);

        // Whichever step fails, the error kind is modelDownload and the speaker model never counts
        // as installed.
        EXPECT_EQ(errorKindOf([&] { prepare(setup); }), Kind::modelDownload);
        EXPECT_EQ(setup.speechModelInstalled(), c.speechInstalled);
        EXPECT_FALSE(setup.speakerModelInstalled());
        // No x appears under the models path or beside the root, so the "../x" name never reached
        // the disk.
        EXPECT_FALSE(QFileInfo::exists(directory + QStringLiteral("/Models/models/x")));
        EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("x"))));
    }
}

TEST_F(ModelSetupTest, PlainHttpHubOffTheLoopbackHostIsRefusedBeforeAnyRequest)
{
    EXPECT_EQ(errorKindOf([&] { prepare(transcriber(QUrl(QStringLiteral("http://hub.example.com/")))); }), Kind::modelDownload);
    // The address is refused before any request: neither the hub routes nor the server saw one.
    EXPECT_TRUE(m_hub.requests().isEmpty());
    EXPECT_TRUE(m_server.requests().isEmpty());
}

TEST_F(ModelSetupTest, DroppedConnectionResumesWithARangeAndAnAlteredFileIsFetchedAgain)
{
    writeSpeakerModels();
    const QByteArray weights = PublishedModels::whisperFiles().value(modelWeights);
    m_hub.dropFileAfter(whisperRepository(), modelWeights, 4096);
    QByteArray altered = weights;
    altered[100] = static_cast<char>(altered[100] + 1);

    prepare();

    // On a loaded machine the network stack may send a request twice or a transfer may stall
    // and resume again; what counts is that the one after the drop resumes where it stopped.
    QList<RecordedRequest> requests = m_hub.fileRequests(whisperRepository(), modelWeights);
    // The first request carrying a Range must come after at least one without it and start at byte
    // 4096, right after the dropped answer's bytes.
    const auto resumed = std::find_if(requests.cbegin(), requests.cend(),
                                      [](const RecordedRequest& request) { return request.hasHeader("Range"); });
    ASSERT_NE(resumed, requests.cend());
    EXPECT_NE(resumed, requests.cbegin());
    EXPECT_EQ(resumed->header("Range"), "bytes=4096-");
    EXPECT_EQ(QCryptographicHash::hash(contentOf(weightsPath()), QCryptographicHash::Sha256),
              QCryptographicHash::hash(weights, QCryptographicHash::Sha256));

    // A file whose digest differs from the published one is never kept.
    ASSERT_TRUE(QFile::remove(path(Transcriber::manifestFile())));
    // With the manifest and weights gone, setup has to fetch the weights again.
    ASSERT_TRUE(QFile::remove(weightsPath()));
    m_hub.answerFileOnce(whisperRepository(), modelWeights, ScriptedResponse::text(200, altered, "application/octet-stream"));
    const qsizetype before = m_hub.fileRequests(whisperRepository(), modelWeights).size();
    prepare();
    const QList<RecordedRequest> again = m_hub.fileRequests(whisperRepository(), modelWeights);
    // The altered copy and its replacement are both full requests, so a rejected file is never
    // resumed from.
    ASSERT_GE(again.size(), before + 2);
    EXPECT_FALSE(again.at(before).hasHeader("Range"));
    EXPECT_FALSE(again.at(before + 1).hasHeader("Range"));
    EXPECT_EQ(contentOf(weightsPath()), weights);
}

TEST_F(ModelSetupTest, CancellationPassesUnchangedAndTheNextSetupResumes)
{
    writeSpeakerModels();
    // The weights transfer stalls after 2048 bytes, which leaves time to cancel mid-download.
    m_hub.stallFileAfter(whisperRepository(), modelWeights, 2048, 20000);
    const QString partial = ModelHubClient::partialPath(weightsPath());
    CancellationToken token;
    std::vector<double> values;
    QCoro::Task<void> running = transcriber().prepareModels([&values](double value) { values.push_back(value); }, token);
    // Cancels once the stalled transfer has written 2048 bytes.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return QFileInfo(partial).size() == 2048; }));
    token.cancel();

    // The CancellationError itself reaches the caller, not a MeetingEngineError.
    EXPECT_THROW(awaitTask(std::move(running), 10000), CancellationError);
    // Progress stopped before the post-download values, the partial kept its bytes and no manifest
    // exists.
    EXPECT_LT(values.back(), 0.9);
    EXPECT_EQ(QFileInfo(partial).size(), 2048);
    EXPECT_FALSE(QFileInfo::exists(path(Transcriber::manifestFile())));

    prepare();
    // The next setup resumes right after the kept 2048 bytes.
    EXPECT_EQ(m_hub.fileRequests(whisperRepository(), modelWeights).last().header("Range"), "bytes=2048-");
    EXPECT_TRUE(m_transcriber->speechModelInstalled());
}

TEST(ModelSetupManifest, RecordsThePathRelativeToTheStandardizedFolder)
{
    struct Case {
        QString modelFolder;
        QString variantFolder;
        std::optional<QString> relative; // nothing: invalidModel
    };
    // Both paths are cleaned of "." and ".." before comparing. A path outside the folder, a
    // sibling that only shares its name prefix ("models-2") and the folder itself are all refused
    // with invalidModel.
    const QList<Case> cases{
        {"/data/models", "/data/models/Models/models/org/v", QStringLiteral("Models/models/org/v")},
        {"/data/./x/../models/", "/data/models/Models/./v", QStringLiteral("Models/v")},
        {"/data/models/.", "/data/other/../models/Models/v", QStringLiteral("Models/v")},
        {"/data/models", "/data/models/../other/v", std::nullopt},
        {"/data/models", "/data/models-2/v", std::nullopt},
        {"/data/models", "/data/models", std::nullopt},
        {"/", "/Models/v", QStringLiteral("Models/v")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.modelFolder + QStringLiteral(" | ") + c.variantFolder).toStdString());
        if (c.relative) {
            const Transcriber::Manifest manifest = Transcriber::manifestFor(c.modelFolder, c.variantFolder);
            EXPECT_EQ(manifest.modelRelativePath, *c.relative);
            // The manifest also names modelVariant, whatever the folder.
            EXPECT_EQ(manifest.model, Transcriber::modelVariant());
        } else {
            EXPECT_EQ(errorKindOf([&] { Transcriber::manifestFor(c.modelFolder, c.variantFolder); }), Kind::invalidModel);
        }
    }
}

TEST(ModelSetupFolder, AFolderThatCannotBeMadeEndsSetupWithItsError)
{
    QTemporaryDir root;
    // A plain file where a parent folder should be makes the folder impossible to create; the
    // MeetingFileError escapes before any progress is reported.
    ASSERT_TRUE(writeFile(root.filePath(QStringLiteral("file")), "x"));
    Transcriber setup(root.filePath(QStringLiteral("file/MeetingModels")));
    std::vector<double> values;
    EXPECT_THROW(awaitTask(setup.prepareModels([&values](double value) { values.push_back(value); })), MeetingFileError);
    EXPECT_TRUE(values.empty());
}

TEST(ModelHubEndpoint, TakesHttpsOrLoopbackHttpOnly)
{
    EXPECT_EQ(ModelHubEndpoint::parse(QStringLiteral("https://mirror.example.org/hub")), QUrl(QStringLiteral("https://mirror.example.org/hub")));
    EXPECT_EQ(ModelHubEndpoint::parse(QStringLiteral("http://127.0.0.1:8080/hub")), QUrl(QStringLiteral("http://127.0.0.1:8080/hub")));
    EXPECT_EQ(ModelHubEndpoint::parse(QStringLiteral("http://localhost:8080")), QUrl(QStringLiteral("http://localhost:8080")));
    // Refused: empty text, plain http off loopback, other schemes, no scheme, and https without a
    // host.
    for (const char* refused : {"", "http://hub.example.com", "ftp://127.0.0.1/", "file:///tmp/hub", "hub.example.com", "https://"})
        EXPECT_FALSE(ModelHubEndpoint::parse(QString::fromLatin1(refused))) << refused;

    const QByteArray name = ModelHubEndpoint::variableName().toUtf8();
    // The endpoint from the build settings, used whenever the variable is unusable or unset.
    const QUrl built(BuildSettings::current().modelHubEndpoint);
    qputenv(name.constData(), "http://127.0.0.1:9/hub");
    // A loopback http override is used as given.
    EXPECT_EQ(ModelHubEndpoint::effective(), QUrl(QStringLiteral("http://127.0.0.1:9/hub")));
    // An unusable override is ignored without failing and falls back to the built endpoint.
    qputenv(name.constData(), "http://hub.example.com/");
    EXPECT_EQ(ModelHubEndpoint::effective(), built);
    // Unset last so the process-wide variable does not reach other tests.
    qunsetenv(name.constData());
    EXPECT_EQ(ModelHubEndpoint::effective(), built);
}

} // namespace
