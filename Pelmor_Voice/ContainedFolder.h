#pragma once

#include <QString>

#include <optional>

// A folder named by outside input (a developer URL's parameter), accepted only inside a
// folder of ours. Safe from any thread; reads the file system to resolve links.
class ContainedFolder {
public:
    ContainedFolder() = delete;

    // The canonical path of `named` (absolute, or relative to `root`) when it is an existing
    // folder inside `root` or `root` itself, after resolving ".." and symbolic links;
    // nothing otherwise, and nothing for a name holding a control character.
    static std::optional<QString> resolve(const QString& named, const QString& root);
};
