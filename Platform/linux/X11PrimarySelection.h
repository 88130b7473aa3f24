#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Reads the X primary selection over a connection of its own, blocking the calling
// thread (a worker) for at most the timeout. The text is taken only while a client of
// the given process owns the selection (asked through the X-Resource extension), so a
// selection left behind in another application is never mistaken for the target's.
class X11PrimarySelection {
public:
    X11PrimarySelection() = delete;

    // Larger selections arrive in increments; they are not read.
    static constexpr long maxBytes = 4 * 1024 * 1024;

    // The process of the client that owns the primary selection; absent when nobody
    // owns it or the server cannot tell.
    static std::optional<qint64> ownerProcessID(const QByteArray& displayName);
    // The selection's text as UTF-8 (or Latin-1) when `ownerProcessID` owns it.
    static std::optional<QString> readText(const QByteArray& displayName, qint64 ownerProcessID,
                                           double timeoutSeconds);
};
