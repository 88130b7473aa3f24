#pragma once

#include <QString>
#include <QTemporaryDir>

// A model folder laid out as an installation leaves it: the manifest, the installed model
// folder and the tokenizer files (a small trained tokenizer with Whisper's control tokens).
// The model files are placeholders unless a test writes a real checkpoint there.
class LocalModelFolder {
public:
    LocalModelFolder();

    QString path() const { return m_dir.path(); }
    QString modelFolder() const;     // the installed model folder
    QString tokenizerFolder() const; // "Tokenizer"

    // Writes everything: ready.json, config.json and model.safetensors placeholders, the
    // three tokenizer files.
    void install();
    void writeManifest(const QString& relativePath, const QString& model);
    void writeManifestBytes(const QByteArray& bytes);
    void writeFile(const QString& relativePath, const QByteArray& bytes = QByteArray("{}"));
    void remove(const QString& relativePath);
    // Replaces "tokenizer.json" with these bytes.
    void writeTokenizer(const QByteArray& json);

private:
    QTemporaryDir m_dir;
};
