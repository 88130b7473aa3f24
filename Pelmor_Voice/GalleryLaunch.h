#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Which screenshot mode the launch arguments ask for, if any. "--tester-guide" is looked
// for first and counts only when an argument follows it (its folder); otherwise
// "--gallery" counts wherever it is, with the next argument as its folder whatever it looks
// like, or the temporary folder when it is the last argument.
struct GalleryLaunch {
    enum class Mode { testerGuide, gallery };

    Mode mode;
    QString folder;

    static QString testerGuideArgument() { return QStringLiteral("--tester-guide"); }
    static QString galleryArgument() { return QStringLiteral("--gallery"); }

    // `arguments` with the program first.
    static std::optional<GalleryLaunch> requested(const QStringList& arguments, const QString& temporaryFolder);

    bool operator==(const GalleryLaunch&) const = default;
};
