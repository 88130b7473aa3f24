#pragma once

#include "Pelmor_Voice/APIReplyReader.h"
#include "Pelmor_Voice/GoogleCalendarJson.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// One page of a Calendar API list, or, as the result of a complete read, the items of all
// pages with no next-page token and the last page's next-sync token.
template<typename Item>
struct GoogleCalendarPage {
    std::optional<QList<Item>> items;
    std::optional<QString> nextPageToken;
    std::optional<QString> nextSyncToken;

    bool operator==(const GoogleCalendarPage&) const = default;

    // A whole reply body. Throws `DecodingError` when it is not a JSON object or a member
    // (or any item) does not read.
    static GoogleCalendarPage fromBody(const QByteArray& body)
    {
        const QString record = QStringLiteral("GoogleCalendarPage");
        const APIReplyReader reader(APIReplyReader::parseObject(body, record), record);
        GoogleCalendarPage page;
        page.items = GoogleCalendarJson::optionalList<Item>(
            reader, QStringLiteral("items"),
            [](const QJsonValue& value, const QString& path) { return Item::fromJson(value, path); });
        page.nextPageToken = reader.optionalString(QStringLiteral("nextPageToken"));
        page.nextSyncToken = reader.optionalString(QStringLiteral("nextSyncToken"));
        return page;
    }
};
