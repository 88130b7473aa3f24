#pragma once

#include <QByteArray>
#include <QString>

struct BuildSettings;

// The client-version header every backend request of the program carries, so the
// backend can tell builds apart. The engine, the account service and the backend
// client all send the same name and value.
class AppVersion {
public:
    AppVersion() = delete;

    static QByteArray headerName() { return QByteArrayLiteral("X-Pelmor-Roduv-Version"); }

    // "<short version> (<build>)" of this program, e.g. "1.4.2 (318)"; read anew each time.
    static QString headerValue();
    // The same for given settings; a missing part reads as "0", so nothing set gives "0 (0)".
    static QString headerValue(const BuildSettings& settings);
};
