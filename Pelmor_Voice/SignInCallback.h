#pragma once

#include "Pelmor_Voice/AuthError.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

// The link a browser sign-in ends on: "<scheme>://auth?state=...&code=..." (or "error=...").
//
// Links are read from their text as received. A parsed URL would lower-case the scheme
// and the host, and the check is exact: "AUTH" or another scheme is not our callback.
class SignInCallback {
public:
    SignInCallback() = delete;

    struct QueryItem {
        QString name;
        std::optional<QString> value; // none for an item without "="

        bool operator==(const QueryItem&) const = default;
    };

    struct Parts {
        QString scheme;
        QString host;
        std::optional<QList<QueryItem>> query; // none when the link has no query

        bool operator==(const Parts&) const = default;
    };

    // Splits a link into scheme, host and percent-decoded query items;
    // none when it has no scheme or no "//" authority.
    static std::optional<Parts> parse(const QString& link);

    // The link has exactly `scheme`, exactly the host "auth", and exactly one "state"
    // item whose value equals `state`. Every comparison is case-sensitive.
    static bool matches(const QString& link, const QString& scheme, const QString& state);

    // What an accepted link asks for: the code to exchange, or the failure it reports.
    // The first "error" item, when it has a value (an empty one too), wins; otherwise exactly one
    // non-empty "code" is needed, else "missing_code".
    static std::variant<QString, AuthError> codeOrFailure(const QString& link);

    // "<scheme>://auth?name=value&..." with names and values percent-encoded.
    static QString build(const QString& scheme, const QList<QueryItem>& items);
};
