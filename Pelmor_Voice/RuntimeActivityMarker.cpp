/*
 * Encodes, decodes and places the meeting-activity marker, and writes or removes it. `toJson`
 * builds the object by hand to keep a fixed key order. `fromJson` requires all four keys with
 * matching types and a pid within 32-bit range. `writeRuntimeActivity` always stamps `active` true
 * with the current time.
 */
#include "Pelmor_Voice/RuntimeActivityMarker.h"

#include "Platform/AppPaths.h"
#include "Platform/Json.h"
#include "Platform/PrivateFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString markerName = QStringLiteral("runtime-activity.json");

// One JSON value in compact form (QJsonObject would sort the keys).
QByteArray encoded(const QJsonValue& value)
{
    // Wrapping the value in a one-element array lets QJsonDocument serialize it, and `mid` strips
    // the brackets; the string x becomes ["x"], then "x" with its quotes and escapes.
    const QByteArray array = QJsonDocument(QJsonArray{ value }).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

QByteArray RuntimeActivityMarker::Status::toJson() const
{
    // A result looks like {"pid":42,"active":true,"kind":"meeting_recording","updatedAt":1.5}.
    return QByteArrayLiteral("{\"pid\":") + QByteArray::number(pid) + QByteArrayLiteral(",\"active\":")
        + (active ? QByteArrayLiteral("true") : QByteArrayLiteral("false")) + QByteArrayLiteral(",\"kind\":")
        + encoded(kind) + QByteArrayLiteral(",\"updatedAt\":") + encoded(updatedAt) + '}';
}

std::optional<RuntimeActivityMarker::Status> RuntimeActivityMarker::Status::fromJson(const QByteArray& bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const std::optional<qint64> pid = Json::int64(object, QStringLiteral("pid"));
    const std::optional<bool> active = Json::boolean(object, QStringLiteral("active"));
    const std::optional<QString> kind = Json::string(object, QStringLiteral("kind"));
    const std::optional<double> updatedAt = Json::number(object, QStringLiteral("updatedAt"));
    // The pid is read as 64 bits and range-checked, so an out-of-range value is rejected rather
    // than truncated to `qint32`.
    if (!pid || *pid < INT32_MIN || *pid > INT32_MAX || !active || !kind || !updatedAt)
        return std::nullopt;
    return Status{ qint32(*pid), *active, *kind, *updatedAt };
}

QString RuntimeActivityMarker::fileURL()
{
    return AppPaths::applicationSupportFolder() + u'/' + markerName;
}

QString RuntimeActivityMarker::fileURL(const QString& dataHome, const QString& identifier)
{
    return AppPaths::folderIn(dataHome, identifier) + u'/' + markerName;
}

bool RuntimeActivityMarker::isMeetingKind(const std::optional<QString>& kind)
{
    // An absent kind equals neither name, so it gives false.
    return kind == QLatin1String("meeting_recording") || kind == QLatin1String("meeting_transcription");
}

void writeRuntimeActivity(const std::optional<QString>& kind, const QString& fileURL, qint32 pid)
{
    if (!kind) {
        // With no kind the marker is deleted, and a failed removal is ignored.
        QFile::remove(fileURL);
        return;
    }
    // Seconds since the epoch, with milliseconds as the fraction.
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    const RuntimeActivityMarker::Status status{ pid, true, *kind, now };
    // The writer makes the file 0600 before any byte lands and the missing folders 0700.
    PrivateFiles::write(fileURL, status.toJson());
}
