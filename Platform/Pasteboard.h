#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// Everything the clipboard held at one moment: one entry per item, each mapping every
// format the item offered (a MIME type) to its bytes. On X11 there is one item at most.
struct PasteboardSnapshot {
    QList<QMap<QString, QByteArray>> items;

    bool isEmpty() const { return items.isEmpty(); }
    bool operator==(const PasteboardSnapshot&) const = default;
};

// The desktop's clipboard, with a change counter of ours that moves for every change:
// our own writes and other applications' copies. Main thread only: the clipboard's
// contents are served to other applications from the main thread's event loop.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Whether the clipboard can be used at all (an X11 display and a GUI application).
    virtual bool isAvailable() const = 0;
    // Moves at every change of the contents; compare two readings for equality only.
    virtual qint64 changeCount() const = 0;
    // The current contents; a format whose data cannot be read is left out.
    virtual PasteboardSnapshot snapshot() = 0;
    // Empties the clipboard.
    virtual void clear() = 0;
    // Replaces the contents with `text` as plain text.
    virtual void writeText(const QString& text) = 0;
    // Replaces the contents with the items of `snapshot`, every format with its data;
    // an empty snapshot leaves the clipboard empty.
    virtual void restore(const PasteboardSnapshot& snapshot) = 0;

    // The text of the primary selection (on X11: what was last selected, anywhere),
    // only while a client of process `ownerProcessID` owns it; absent otherwise, when it
    // holds no text, or when the owner does not answer in time. The owner is asked
    // without holding up the main thread, whose loop may have to serve it.
    virtual QCoro::Task<std::optional<QString>> primarySelectionText(qint64 ownerProcessID)
    {
        Q_UNUSED(ownerProcessID);
        co_return std::nullopt;
    }
};
