/*
 * Opens one model bundle folder and validates it. The folder must exist, config.json must be
 * readable, under the size cap and a JSON object, and model.safetensors is opened only when
 * weights are expected. The require* accessors then check single config keys on demand, and
 * tensor() reads floats of an expected shape and rejects non-finite ones. Each fault leaves as
 * SpeakerModelError, with WhisperError from the safetensors reader rewrapped. failConfig is the
 * shared throw point that prefixes the folder path to config faults.
 */
#include "SpeakerDiarization/SpeakerModelBundle.h"

#include "SpeakerDiarization/SpeakerModelError.h"
#include "WhisperInference/SafetensorsFile.h"
#include "WhisperInference/WhisperError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace {

// A config.json is a few hundred bytes; anything this large is not one.
constexpr qint64 maxConfigBytes = 1024 * 1024;

} // namespace

SpeakerModelBundle::SpeakerModelBundle(const QString& folder, bool hasWeights)
    : m_folder(folder)
{
    if (!QFileInfo(folder).isDir())
        throw SpeakerModelError(SpeakerModelError::Kind::FileUnreadable, QStringLiteral("%1: the bundle is missing").arg(folder));
    QFile configFile(QDir(folder).filePath(QStringLiteral("config.json")));
    if (!configFile.open(QIODevice::ReadOnly))
        throw SpeakerModelError(SpeakerModelError::Kind::FileUnreadable,
                                QStringLiteral("%1: config.json cannot be read").arg(folder));
    // The size is checked before readAll, so an oversized file is never loaded into memory.
    if (configFile.size() > maxConfigBytes)
        failConfig(QStringLiteral("config.json is too large"));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(configFile.readAll(), &parseError);
    // A parse error and a valid document whose top level is an array both end in the same failure,
    // because every accessor reads from an object.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        failConfig(QStringLiteral("config.json is not a JSON object"));
    m_config = document.object();

    if (hasWeights) {
        const QString weightsPath = QDir(folder).filePath(QStringLiteral("model.safetensors"));
        if (!QFileInfo::exists(weightsPath))
            throw SpeakerModelError(SpeakerModelError::Kind::FileUnreadable,
                                    QStringLiteral("%1: model.safetensors is missing").arg(folder));
        // Failures opening the safetensors header arrive as WhisperError and are rethrown as
        // InvalidWeights, so callers catch one exception type.
        try {
            m_weights = std::make_unique<SafetensorsFile>(weightsPath);
        } catch (const WhisperError& error) {
            throw SpeakerModelError(SpeakerModelError::Kind::InvalidWeights, QString::fromUtf8(error.what()));
        }
    }
}

SpeakerModelBundle::~SpeakerModelBundle() = default;

void SpeakerModelBundle::failConfig(const QString& reason) const
{
    throw SpeakerModelError(SpeakerModelError::Kind::InvalidConfig, QStringLiteral("%1: %2").arg(m_folder, reason));
}

QString SpeakerModelBundle::requireString(const QString& key, const QString& expected) const
{
    const QJsonValue value = m_config.value(key);
    if (!value.isString())
        failConfig(QStringLiteral("\"%1\" is missing or not a string").arg(key));
    // An empty `expected` means any string value is accepted.
    if (!expected.isEmpty() && value.toString() != expected)
        failConfig(QStringLiteral("\"%1\" is \"%2\", expected \"%3\"").arg(key, value.toString(), expected));
    return value.toString();
}

int SpeakerModelBundle::requireInt(const QString& key, int minimum, int maximum) const
{
    // JSON numbers are doubles, so the range is checked first and integrality second. With [0,
    // 10], 12 fails as out of range and 3.5 fails as not an integer.
    const double value = requireDouble(key, minimum, maximum);
    if (value != std::floor(value))
        failConfig(QStringLiteral("\"%1\" is not an integer").arg(key));
    return int(value);
}

double SpeakerModelBundle::requireDouble(const QString& key, double minimum, double maximum) const
{
    const QJsonValue value = m_config.value(key);
    if (!value.isDouble())
        failConfig(QStringLiteral("\"%1\" is missing or not a number").arg(key));
    const double number = value.toDouble();
    // The negated form also rejects NaN, since both comparisons are false for it.
    if (!(number >= minimum && number <= maximum))
        failConfig(QStringLiteral("\"%1\" is %2, outside %3 ... %4").arg(key).arg(number).arg(minimum).arg(maximum));
    return number;
}

bool SpeakerModelBundle::requireBool(const QString& key) const
{
    const QJsonValue value = m_config.value(key);
    if (!value.isBool())
        failConfig(QStringLiteral("\"%1\" is missing or not true/false").arg(key));
    return value.toBool();
}

bool SpeakerModelBundle::hasTensor(const QString& name) const
{
    // Without weights this returns false rather than throwing, unlike tensor().
    return m_weights && m_weights->find(name) != nullptr;
}

std::vector<float> SpeakerModelBundle::tensor(const QString& name, const std::vector<std::int64_t>& shape)
{
    if (!m_weights)
        throw SpeakerModelError(SpeakerModelError::Kind::InvalidWeights, QStringLiteral("%1: no weights").arg(m_folder));
    try {
        std::vector<float> values = m_weights->readFloats(name, shape);
        // Values are checked only after readFloats has confirmed the name and shape. A single
        // infinity or NaN rejects the whole tensor.
        for (float v : values)
            if (!std::isfinite(v))
                throw SpeakerModelError(SpeakerModelError::Kind::InvalidWeights,
                                        QStringLiteral("%1: %2 holds a value that is not finite").arg(m_folder, name));
        return values;
    } catch (const WhisperError& error) {
        throw SpeakerModelError(SpeakerModelError::Kind::InvalidWeights,
                                QStringLiteral("%1: %2").arg(m_folder, QString::fromUtf8(error.what())));
    }
}
