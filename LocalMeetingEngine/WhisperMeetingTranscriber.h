#pragma once

#include "LocalMeetingEngine/StrictLocalTokenizer.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// On-device meeting transcription with the model folder's Whisper model. For now this
// holds the model store: the one place that knows the folder's layout.
//
//   ready.json                     manifest of the installed Whisper model, written last
//   Models/models/<repository>/<variant>/   the installed model: config.json, model.safetensors
//   Tokenizer/                     config.json, tokenizer.json, tokenizer_config.json
//   Speakers/models/<speaker repository>/<name>/<version>/<variant>/   speaker models
//
// The locators and readiness tests only look at files: they never fail, write or fetch,
// and may run on any thread.
class WhisperMeetingTranscriber {
public:
    // "ready.json": where the installed model lies, and which variant it is.
    struct Manifest {
        QString modelRelativePath; // "/"-separated, relative to the model folder
        QString model;

        // Compact JSON with the members in this order.
        QByteArray encoded() const;
        // Both members must be strings; other members are ignored.
        static std::optional<Manifest> decode(const QByteArray& json);
        bool operator==(const Manifest&) const = default;
    };

    static QString modelVariant() { return QStringLiteral("openai_whisper-large-v3-v20240930_626MB"); }
    static QString whisperModelRepository();
    static QString speakerModelRepository();
    static QString modelHubEndpoint();
    static QString manifestFile() { return QStringLiteral("ready.json"); }
    static QString tokenizerFolderName() { return QStringLiteral("Tokenizer"); }
    // Where an installation puts the model: "Models/models/<repository>/<variant>".
    static QString installedModelRelativePath();

    explicit WhisperMeetingTranscriber(QString directory);
    const QString& directory() const { return m_directory; }

    // The installed model folder, or nothing when the manifest is missing, unreadable,
    // malformed, of another variant, names an unsafe path, or a file is missing.
    static std::optional<QString> installedModelFolder(const QString& modelFolder);
    // The speaker model folder when all four speaker bundles exist.
    static std::optional<QString> speakerModelFolder(const QString& modelFolder);

    bool speechModelInstalled() const { return installedModelFolder(m_directory).has_value(); }
    bool speakerModelInstalled() const { return speakerModelFolder(m_directory).has_value(); }

    // Builds the tokenizer from the "Tokenizer" folder on the shared pool (see
    // `StrictLocalTokenizer::load` for its errors). Needs the caller's event loop.
    static QCoro::Task<StrictLocalTokenizer> makeTokenizer(QString tokenizerFolder);

private:
    QString m_directory;
};
