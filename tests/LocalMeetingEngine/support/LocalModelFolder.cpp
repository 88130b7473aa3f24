/*
 * Builds a throwaway installed-model layout inside a temporary folder. install() writes the model
 * config and a weights placeholder under the relative path the transcriber reports, then the
 * tokenizer files under "Tokenizer", then the manifest naming that path and the model variant.
 * Every write goes through writeFile, which creates missing parent folders and throws on a failed
 * or short write. Tests can then damage the layout with remove, writeTokenizer or
 * writeManifestBytes. The folder and its contents go away with the object.
 */
#include "LocalModelFolder.h"

#include "LocalMeetingEngine/WhisperMeetingTranscriber.h"
#include "WhisperInference/RandomWhisperModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

LocalModelFolder::LocalModelFolder()
{
    // QTemporaryDir creates its folder in the constructor. Failing here keeps every later path
    // from pointing at a folder that does not exist.
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder");
}

QString LocalModelFolder::modelFolder() const
{
    return path() + QLatin1Char('/') + WhisperMeetingTranscriber::installedModelRelativePath();
}

QString LocalModelFolder::tokenizerFolder() const
{
    return path() + QStringLiteral("/Tokenizer");
}

void LocalModelFolder::install()
{
    const QString model = WhisperMeetingTranscriber::installedModelRelativePath();
    writeFile(model + QStringLiteral("/config.json"));
    // Only the file's presence matters to the layout; its bytes are not a checkpoint.
    writeFile(model + QStringLiteral("/model.safetensors"), QByteArray("placeholder"));
    writeFile(QStringLiteral("Tokenizer/config.json"));
    writeFile(QStringLiteral("Tokenizer/tokenizer_config.json"));
    // The first write of tokenizer.json, holding the tokenizer JSON that RandomWhisperModel
    // supplies.
    writeTokenizer(RandomWhisperModel::tokenizerJson());
    // The manifest goes last, after every file it describes exists.
    writeManifest(model, WhisperMeetingTranscriber::modelVariant());
}

void LocalModelFolder::writeManifest(const QString& relativePath, const QString& model)
{
    // Encoded with the transcriber's own Manifest type, so the layout follows its encoding.
    // writeManifestBytes lets a test write arbitrary bytes instead.
    writeManifestBytes(WhisperMeetingTranscriber::Manifest{relativePath, model}.encoded());
}

void LocalModelFolder::writeManifestBytes(const QByteArray& bytes)
{
    writeFile(WhisperMeetingTranscriber::manifestFile(), bytes);
}

void LocalModelFolder::writeFile(const QString& relativePath, const QByteArray& bytes)
{
    const QString file = path() + QLatin1Char('/') + relativePath;
    // The result of mkpath is not checked. A folder that could not be made shows up as the open
    // below failing.
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    // WriteOnly truncates an existing file, so writing a file again replaces it. A write shorter
    // than the byte count also counts as failure.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write a model folder file");
}

void LocalModelFolder::remove(const QString& relativePath)
{
    const QString file = path() + QLatin1Char('/') + relativePath;
    // Handles both a folder and a file. A missing path is neither, and QFile::remove then just
    // returns false, so removing something twice is not an error.
    if (QFileInfo(file).isDir())
        QDir(file).removeRecursively();
    else
        QFile::remove(file);
}

void LocalModelFolder::writeTokenizer(const QByteArray& json)
{
    writeFile(QStringLiteral("Tokenizer/tokenizer.json"), json);
}
