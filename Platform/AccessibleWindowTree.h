#pragma once

#include <QDeadlineTimer>
#include <QString>

#include <optional>
#include <vector>

// One element of another application's accessibility tree, as far as a search for
// browser tabs needs it.
struct AccessibleTreeNode {
    enum class Kind {
        other,
        pageTab,  // a tab button of a tab strip
        document, // page content ("document web", "document frame")
    };

    QString busName;    // with `objectPath`, the element; the same while it lives
    QString objectPath;
    Kind kind = Kind::other;
    // The accessible name, read for windows and page tabs only; empty otherwise.
    QString name;

    bool operator==(const AccessibleTreeNode&) const = default;
};

// Other applications' windows and their children over the desktop's accessibility
// interface, read synchronously: for a worker thread that can afford to wait, never the
// main thread. Every call gives up by its deadline (a hung application costs at most
// that); a failed, late or malformed answer is absent. Use from one thread at a time.
class AccessibleWindowTree {
public:
    virtual ~AccessibleWindowTree() = default;

    // Whether the accessibility interface answers at all.
    virtual bool isAvailable(QDeadlineTimer deadline) = 0;
    // The first `max` top-level windows of the applications run by `processID`, named.
    // Absent when none of its applications answered.
    virtual std::optional<std::vector<AccessibleTreeNode>> windows(qint64 processID, int max, QDeadlineTimer deadline) = 0;
    // The first `max` children of `node`, with their kinds; page tabs also named.
    virtual std::optional<std::vector<AccessibleTreeNode>> children(const AccessibleTreeNode& node, int max,
                                                                    QDeadlineTimer deadline) = 0;
};
