/*
 * Looks up request headers by a case-insensitive linear scan, where the first match wins, and
 * parses the recorded body as JSON.
 */
#include "support/RecordedRequest.h"

namespace {
// Returns a pointer into `headers`, so it stays valid only while that list is unchanged; it is
// null when no name matches.
const QPair<QByteArray, QByteArray>* findHeader(const HttpHeaders& headers, const QByteArray& name)
{
    for (const auto& field : headers) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return &field;
    }
    return nullptr;
}
} // namespace

QByteArray RecordedRequest::header(const QByteArray& name) const
{
    const auto* field = findHeader(headers, name);
    return field ? field->second : QByteArray();
}

bool RecordedRequest::hasHeader(const QByteArray& name) const
{
    return findHeader(headers, name) != nullptr;
}

QJsonDocument RecordedRequest::json() const
{
    return QJsonDocument::fromJson(body);
}
