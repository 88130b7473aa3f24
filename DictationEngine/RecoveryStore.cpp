/*
 * Builds the readable text of a recovery-store failure, and gives the base store's coroutine
 * forms, which answer at once by calling the blocking read and purge on the caller's thread.
 */
#include "DictationEngine/RecoveryStore.h"

namespace {

QString kindName(RecoveryStoreError::Kind kind)
{
    switch (kind) {
    case RecoveryStoreError::Kind::fileWriteFileExists:
        return QStringLiteral("fileWriteFileExists");
    case RecoveryStoreError::Kind::fileWriteUnknown:
        return QStringLiteral("fileWriteUnknown");
    case RecoveryStoreError::Kind::fileReadNoSuchFile:
        return QStringLiteral("fileReadNoSuchFile");
    case RecoveryStoreError::Kind::fileWriteNoPermission:
        return QStringLiteral("fileWriteNoPermission");
    case RecoveryStoreError::Kind::system:
        return QStringLiteral("system");
    }
    Q_UNREACHABLE();
    return {};
}

} // namespace

RecoveryStoreError::RecoveryStoreError(Kind kind, QString message)
    : m_kind(kind)
    , m_message(std::move(message))
{
    // what() hands out m_utf8, so the text is built once here and kept for the error's life: a
    // system error with message "disk full" reads "system: disk full", and an empty message leaves
    // only the kind's name.
    QString text = kindName(kind);
    if (!m_message.isEmpty())
        text += QStringLiteral(": ") + m_message;
    m_utf8 = text.toUtf8();
}

QCoro::Task<std::optional<QByteArray>> RecoveryStore::loadAudio(QString id)
{
    co_return readAudio(id);
}

QCoro::Task<int> RecoveryStore::purgeLater(double maximumAgeSeconds, QSet<QString> keep, QDateTime now)
{
    co_return purge(maximumAgeSeconds, keep, now);
}
