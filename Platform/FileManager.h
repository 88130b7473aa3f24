#pragma once

#include <QString>

// The desktop's file manager. Main thread; nothing waits for it.
class FileManager {
public:
    virtual ~FileManager() = default;

    // Opens a file manager window with the file or folder at the absolute `path`
    // selected. Returns at once: false when the request could not be sent (a path that
    // is not absolute, no session to ask); a file manager that is missing or refuses
    // later is not reported (the window simply does not appear).
    virtual bool revealFile(const QString& path) = 0;
};
