/*
 * Tests for how the transcriber finds installed models, how the strict tokenizer is built from
 * local files and when the local engine agrees to load. Each case starts from a fresh
 * LocalModelFolder, and most call install() first to get a complete layout, then change one thing:
 * a manifest's bytes, one file, or the tokenizer JSON. The speech model is found only through the
 * manifest, which names a relative folder and a model variant. Tokenizer cases check both the
 * special token ids it exposes and the error kind each broken input produces.
 */
#include "support/AwaitTask.h"
#include "support/LocalModelFolder.h"
#include "support/QStringPrinter.h"
#include "support/ScriptedWhisperRecognizer.h"

#include "LocalMeetingEngine/MeetingEngineError.h"
#include "LocalMeetingEngine/StrictLocalTokenizer.h"
#include "LocalMeetingEngine/StrictLocalWhisperEngine.h"
#include "LocalMeetingEngine/WhisperMeetingTranscriber.h"
#include "WhisperInference/RandomWhisperModel.h"
#include "WhisperInference/WhisperError.h"
#include "WhisperInference/WhisperTokenizer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The relative folder a valid manifest names, so the tests can write manifests by hand that point
// at the installed model.
QString variantPath()
{
    return WhisperMeetingTranscriber::installedModelRelativePath();
}

// The test tokenizer with its added tokens changed.
QByteArray tokenizerWith(const std::function<void(QJsonArray&)>& change)
{
    // Parses the generated tokenizer, lets the callback edit only its added_tokens array, and puts
    // the array back under the same key so the rest of the document stays unchanged.
    QJsonObject root = QJsonDocument::fromJson(RandomWhisperModel::tokenizerJson()).object();
    QJsonArray added = root.value(QStringLiteral("added_tokens")).toArray();
    change(added);
    root.insert(QStringLiteral("added_tokens"), added);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

template<typename Error>
Error thrownBy(const std::function<void()>& work)
{
    // The Error handler comes first, so an Error that is also a std::exception is returned rather
    // than reported as a different error.
    try {
        work();
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another error: " << other.what();
        // Rethrows so the test stops here instead of going on with an error value it never got.
        throw;
    }
    ADD_FAILURE() << "nothing was thrown";
    // The function must return an Error or throw, and throwing avoids building a default Error
    // when nothing failed.
    throw std::runtime_error("nothing was thrown");
}

TEST(WhisperModelStore, FindsTheModelTheManifestNames)
{
    LocalModelFolder folder;
    folder.install();
    // A complete install resolves to the folder its manifest names, and the suffix check fixes
    // where install() puts that folder.
    EXPECT_EQ(WhisperMeetingTranscriber::installedModelFolder(folder.path()), folder.modelFolder());
    EXPECT_TRUE(WhisperMeetingTranscriber(folder.path()).speechModelInstalled());
    EXPECT_TRUE(folder.modelFolder().endsWith(
        QStringLiteral("/Models/models/openai/whisper-large-v3-turbo/openai_whisper-large-v3-v20240930_626MB")));
}

TEST(WhisperModelStore, ManifestIsWrittenCompactlyInItsOrder)
{
    // The model name contains quotes so the test shows they are escaped, that the keys appear in
    // this order with no whitespace, and that decode reads the encoded bytes back to an equal
    // manifest.
    const WhisperMeetingTranscriber::Manifest manifest{QStringLiteral("Models/a \"b\""), QStringLiteral("v")};
    EXPECT_EQ(manifest.encoded(), QByteArray(R"({"modelRelativePath":"Models/a \"b\"","model":"v"})"));
    EXPECT_EQ(WhisperMeetingTranscriber::Manifest::decode(manifest.encoded()), manifest);
}

TEST(WhisperModelStore, ManifestsThatGiveNoModel)
{
    const QString variant = WhisperMeetingTranscriber::modelVariant();
    const QByteArray path = variantPath().toUtf8();
    // Each case must yield no folder: empty or non-JSON bytes, a non-object, either key missing, a
    // non-string path or a null model, a different or upper-cased variant (so the name match is
    // case-sensitive), a leading slash, and a ".." component in the middle or at the end.
    const QByteArray cases[] = {
        "",
        "not json",
        "[]",
        "{\"model\":\"" + variant.toUtf8() + "\"}",
        "{\"modelRelativePath\":\"" + path + "\"}",
        "{\"modelRelativePath\":7,\"model\":\"" + variant.toUtf8() + "\"}",
        "{\"modelRelativePath\":\"" + path + "\",\"model\":null}",
        "{\"modelRelativePath\":\"" + path + "\",\"model\":\"openai_whisper-large-v3-v20240930\"}",
        "{\"modelRelativePath\":\"" + path + "\",\"model\":\"" + variant.toUpper().toUtf8() + "\"}",
        "{\"modelRelativePath\":\"/" + path + "\",\"model\":\"" + variant.toUtf8() + "\"}",
        "{\"modelRelativePath\":\"Models/../" + path + "\",\"model\":\"" + variant.toUtf8() + "\"}",
        "{\"modelRelativePath\":\"" + path + "/..\",\"model\":\"" + variant.toUtf8() + "\"}",
    };
    for (const QByteArray& manifest : cases) {
        LocalModelFolder folder;
        folder.install();
        // Overwrites only the manifest that install() wrote, so every other file still matches a
        // good install.
        folder.writeManifestBytes(manifest);
        EXPECT_FALSE(WhisperMeetingTranscriber::installedModelFolder(folder.path())) << manifest.constData();
    }
    LocalModelFolder withoutManifest;
    withoutManifest.install();
    // With the manifest file gone, nothing is found, even though all the model files are still
    // there.
    withoutManifest.remove(QStringLiteral("ready.json"));
    EXPECT_FALSE(WhisperMeetingTranscriber(withoutManifest.path()).speechModelInstalled());
}

TEST(WhisperModelStore, ManifestsThatReadTheSame)
{
    const QByteArray variant = WhisperMeetingTranscriber::modelVariant().toUtf8();
    QByteArray escaped = variantPath().toUtf8();
    // "\/" is a valid JSON escape for "/", so the path has to match after JSON decoding, not as
    // raw text.
    escaped.replace("/", "\\/");
    const QByteArray cases[] = {
        "{\"modelRelativePath\":\"" + escaped + "\",\"model\":\"" + variant + "\"}",
        "{\"model\":\"" + variant + "\",\"extra\":[1,2],\"modelRelativePath\":\"" + variantPath().toUtf8() + "\",\"more\":{}}",
    };
    for (const QByteArray& manifest : cases) {
        LocalModelFolder folder;
        folder.install();
        folder.writeManifestBytes(manifest);
        EXPECT_EQ(WhisperMeetingTranscriber::installedModelFolder(folder.path()), folder.modelFolder()) << manifest.constData();
    }
}

// Only a component that is exactly ".." is refused; "..x" is an ordinary folder name inside the
// store.
TEST(WhisperModelStore, TwoDotsFollowedByMoreIsAnOrdinaryName)
{
    LocalModelFolder folder;
    folder.install();
    folder.writeFile(QStringLiteral("..x/config.json"));
    folder.writeFile(QStringLiteral("..x/model.safetensors"));
    folder.writeManifest(QStringLiteral("..x"), WhisperMeetingTranscriber::modelVariant());
    // The result is the store path joined with the manifest's relative path.
    EXPECT_EQ(WhisperMeetingTranscriber::installedModelFolder(folder.path()), folder.path() + QStringLiteral("/..x"));
}

TEST(WhisperModelStore, AnEmptyPathIsTheModelFolderItself)
{
    LocalModelFolder folder;
    folder.install();
    folder.writeFile(QStringLiteral("config.json"));
    folder.writeFile(QStringLiteral("model.safetensors"));
    // An empty relative path points at the store root, so the root itself needs config.json and
    // model.safetensors.
    folder.writeManifest(QString(), WhisperMeetingTranscriber::modelVariant());
    EXPECT_EQ(WhisperMeetingTranscriber::installedModelFolder(folder.path()), folder.path());
}

TEST(WhisperModelStore, EveryFileMustExist)
{
    // The two model files and the three tokenizer files; removing any one of them must make the
    // lookup fail.
    const QString files[] = {
        variantPath() + QStringLiteral("/config.json"), variantPath() + QStringLiteral("/model.safetensors"),
        QStringLiteral("Tokenizer/config.json"),        QStringLiteral("Tokenizer/tokenizer.json"),
        QStringLiteral("Tokenizer/tokenizer_config.json"),
    };
    for (const QString& file : files) {
        LocalModelFolder folder;
        folder.install();
        folder.remove(file);
        EXPECT_FALSE(WhisperMeetingTranscriber::installedModelFolder(folder.path())) << file.toStdString();
    }
}

TEST(WhisperModelStore, AFolderNamedLikeAFileCounts)
{
    LocalModelFolder folder;
    folder.install();
    // Each file is replaced by a directory of the same name, and the lookup still succeeds, so the
    // check only asks that the path exists.
    for (const QString& file : {variantPath() + QStringLiteral("/model.safetensors"), QStringLiteral("Tokenizer/tokenizer_config.json")}) {
        folder.remove(file);
        folder.writeFile(file + QStringLiteral("/inside"));
    }
    EXPECT_EQ(WhisperMeetingTranscriber::installedModelFolder(folder.path()), folder.modelFolder());
}

TEST(WhisperModelStore, SpeakerModelsNeedEveryFileOfTheFourBundles)
{
    // Speaker models live under Speakers/models/ followed by the repository name, and
    // speakerModelFiles lists paths relative to that folder.
    const QString base = QStringLiteral("Speakers/models/") + WhisperMeetingTranscriber::speakerModelRepository();
    const QStringList files = WhisperMeetingTranscriber::speakerModelFiles();
    const QStringList bundles{
        QStringLiteral("speaker_segmenter/pyannote-v3/W32A32/SpeakerSegmenter.mlmodelc"),
        QStringLiteral("speaker_embedder/pyannote-v3/W32A32/SpeakerEmbedder.mlmodelc"),
        QStringLiteral("speaker_embedder/pyannote-v3/W32A32/SpeakerEmbedderPreprocessor.mlmodelc"),
        QStringLiteral("speaker_clusterer/pyannote-v4/W32A32/PldaProjector.mlmodelc"),
    };
    // Checks that the list includes the config.json of each of the four bundles, whatever other
    // files it also names.
    for (const QString& bundle : bundles)
        EXPECT_TRUE(files.contains(bundle + QStringLiteral("/config.json"))) << bundle.toStdString();
    for (const QString& missing : files) {
        LocalModelFolder folder;
        for (const QString& file : files)
            if (file != missing)
                folder.writeFile(base + QLatin1Char('/') + file);
        // A download under way: the folder is there, the file only as its partial.
        folder.writeFile(base + QLatin1Char('/') + missing + QStringLiteral(".partial"));
        EXPECT_FALSE(WhisperMeetingTranscriber::speakerModelFolder(folder.path())) << missing.toStdString();
        EXPECT_FALSE(WhisperMeetingTranscriber(folder.path()).speakerModelInstalled());
    }
    LocalModelFolder folder;
    for (const QString& file : files)
        folder.writeFile(base + QLatin1Char('/') + file);
    // With every file present, the result is the store path joined with the base folder.
    EXPECT_EQ(WhisperMeetingTranscriber::speakerModelFolder(folder.path()), folder.path() + QLatin1Char('/') + base);
    EXPECT_TRUE(WhisperMeetingTranscriber(folder.path()).speakerModelInstalled());
}

TEST(StrictLocalTokenizer, BuildsTheRecordAndEveryLanguage)
{
    LocalModelFolder folder;
    folder.install();
    // makeTokenizer returns a task, and awaitTask waits for it here.
    const StrictLocalTokenizer tokenizer = awaitTask(WhisperMeetingTranscriber::makeTokenizer(folder.tokenizerFolder()));
    const WhisperTokenizer& u = *tokenizer.underlying;
    const LocalSpecialTokens& s = tokenizer.specialTokens;
    EXPECT_EQ(s.endOfText, *u.tokenToId(QStringLiteral("<|endoftext|>")));
    // The special range starts at the end-of-text id itself.
    EXPECT_EQ(s.specialTokenBegin, s.endOfText);
    EXPECT_EQ(s.english, *u.tokenToId(QStringLiteral("<|en|>")));
    EXPECT_EQ(s.noSpeech, *u.tokenToId(QStringLiteral("<|nospeech|>")));
    EXPECT_EQ(s.noTimestamps, *u.tokenToId(QStringLiteral("<|notimestamps|>")));
    EXPECT_EQ(s.startOfPrevious, *u.tokenToId(QStringLiteral("<|startofprev|>")));
    EXPECT_EQ(s.startOfTranscript, *u.tokenToId(QStringLiteral("<|startoftranscript|>")));
    // Timestamp ids begin at the "<|0.00|>" token.
    EXPECT_EQ(s.timeTokenBegin, *u.tokenToId(QStringLiteral("<|0.00|>")));
    EXPECT_EQ(s.transcribe, *u.tokenToId(QStringLiteral("<|transcribe|>")));
    EXPECT_EQ(s.translate, *u.tokenToId(QStringLiteral("<|translate|>")));
    // The whitespace id is the first id that a single space encodes to.
    EXPECT_EQ(s.whitespace, u.encode(QStringLiteral(" ")).front());
    // One language token for each language code of the generated model; "<|haw|>" shows that
    // three-letter codes are included.
    EXPECT_EQ(tokenizer.allLanguageTokens.size(), size_t(RandomWhisperModel::languageCodes().size()));
    EXPECT_TRUE(tokenizer.allLanguageTokens.count(*u.tokenToId(QStringLiteral("<|haw|>"))));

    const std::vector<int> ids = tokenizer.encode(QStringLiteral("the meeting"));
    EXPECT_TRUE(tokenizer.splitToWordTokens({}).empty());
    // An empty id list gives no words, and "the meeting" comes back as one word holding all of its
    // ids.
    EXPECT_EQ(tokenizer.splitToWordTokens(ids), (std::vector<LocalWhisperTokenizer::Word>{{QStringLiteral("the meeting"), ids}}));
}

TEST(StrictLocalTokenizer, IncompleteContentsAreAnInvalidModel)
{
    // One tokenizer without "<|ko|>", one with no added_tokens key, one with a non-object entry,
    // and one whose top level is an array.
    const QByteArray tokenizers[] = {
        tokenizerWith([](QJsonArray& added) {
            // Walks backwards so that removeAt does not shift entries that have not been checked
            // yet.
            for (qsizetype i = added.size() - 1; i >= 0; --i)
                if (added[i].toObject().value(QStringLiteral("content")) == QStringLiteral("<|ko|>"))
                    added.removeAt(i);
        }),
        [] {
            QJsonObject root = QJsonDocument::fromJson(RandomWhisperModel::tokenizerJson()).object();
            root.remove(QStringLiteral("added_tokens"));
            return QJsonDocument(root).toJson();
        }(),
        tokenizerWith([](QJsonArray& added) { added.append(QStringLiteral("not an object")); }),
        QByteArray("[1, 2]"),
    };
    for (const QByteArray& json : tokenizers) {
        LocalModelFolder folder;
        folder.install();
        folder.writeTokenizer(json);
        const auto error = thrownBy<MeetingEngineError>([&] { StrictLocalTokenizer::load(folder.tokenizerFolder()); });
        EXPECT_EQ(error.kind(), MeetingEngineError::Kind::invalidModel);
        // All four cases give the same invalidModel error with the same message for the user.
        EXPECT_EQ(error.description(), QStringLiteral("The local model files are incomplete. Run model setup again."));
    }
}

TEST(StrictLocalTokenizer, FileErrorsPassThrough)
{
    // Failures reading the tokenizer folder's own files reach the caller as WhisperError with
    // their own kind, not as MeetingEngineError.
    const struct {
        QString file;
        std::optional<QByteArray> bytes; // none: removed
        WhisperError::Kind kind;
    } cases[] = {
        {QStringLiteral("config.json"), std::nullopt, WhisperError::Kind::FileUnreadable},
        {QStringLiteral("config.json"), QByteArray("{"), WhisperError::Kind::InvalidConfig},
        {QStringLiteral("tokenizer_config.json"), QByteArray("\"text\""), WhisperError::Kind::InvalidTokenizer},
        {QStringLiteral("tokenizer.json"), std::nullopt, WhisperError::Kind::FileUnreadable},
    };
    for (const auto& c : cases) {
        LocalModelFolder folder;
        folder.install();
        const QString file = QStringLiteral("Tokenizer/") + c.file;
        // A case with bytes overwrites the file, and a case without bytes deletes it.
        if (c.bytes)
            folder.writeFile(file, *c.bytes);
        else
            folder.remove(file);
        const auto error = thrownBy<WhisperError>([&] { StrictLocalTokenizer::load(folder.tokenizerFolder()); });
        EXPECT_EQ(error.kind(), c.kind) << c.file.toStdString();
    }
}

TEST(StrictLocalTokenizer, LanguageTokensAreTwoOrThreeLowerCaseLetters)
{
    auto entry = [](const QJsonValue& content, const QJsonValue& id) {
        return QJsonObject{{QStringLiteral("content"), content}, {QStringLiteral("id"), id}};
    };
    // Only the entries with ids 1 and 2 pass. The others fail for upper case, one letter, four
    // letters, mixed case, a trailing newline, a string id, non-string content, a fractional id or
    // no id at all.
    const QJsonArray added{
        entry(QStringLiteral("<|en|>"), 1),   entry(QStringLiteral("<|abc|>"), 2),  entry(QStringLiteral("<|EN|>"), 3),
        entry(QStringLiteral("<|x|>"), 4),    entry(QStringLiteral("<|abcd|>"), 5), entry(QStringLiteral("<|Ko|>"), 6),
        entry(QStringLiteral("<|ko|>\n"), 7), entry(QStringLiteral("<|ko|>"), QStringLiteral("8")),
        entry(7, 9),                          entry(QStringLiteral("<|ja|>"), 10.5),
        QJsonObject{{QStringLiteral("content"), QStringLiteral("<|de|>")}},
    };
    EXPECT_EQ(StrictLocalTokenizer::languageTokenIDs(added), (std::set<int>{1, 2}));
}

TEST(StrictLocalTokenizer, ASpaceThatEncodesToNothingIsTokenTwoTwenty)
{
    // An empty encoding of a space falls back to 220; otherwise the first id is used.
    EXPECT_EQ(LocalWhisperTokenizer::whitespaceToken({}), 220);
    EXPECT_EQ(LocalWhisperTokenizer::whitespaceToken({17, 18}), 17);
}

TEST(StrictLocalWhisperEngine, LoadsOnlyWithAnAssignedTokenizer)
{
    LocalModelFolder folder;
    folder.install();
    auto recognizer = std::make_shared<ScriptedWhisperRecognizer>();
    // The engine is given the model variant, the model folder and the tokenizer folder.
    StrictLocalWhisperEngine engine({WhisperMeetingTranscriber::modelVariant(), folder.modelFolder(), folder.tokenizerFolder()}, recognizer);
    const auto error = thrownBy<MeetingEngineError>([&] { engine.loadModels(); });
    EXPECT_EQ(error.kind(), MeetingEngineError::Kind::invalidModel);
    // Without a tokenizer, loadModels throws before the recognizer is asked to load anything.
    EXPECT_EQ(recognizer->loadCount(), 0);

    engine.setTokenizer(StrictLocalTokenizer::load(folder.tokenizerFolder()));
    // Once a tokenizer is set, loading calls the recognizer exactly once, with the model folder.
    engine.loadModels();
    EXPECT_EQ(recognizer->loadCount(), 1);
    EXPECT_EQ(recognizer->loadedFolder(), folder.modelFolder());
    EXPECT_TRUE(engine.isLoaded());
}

} // namespace
