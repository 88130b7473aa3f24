#pragma once

#include "Platform/Pasteboard.h"

#include <QObject>
#include <QPointer>

class QClipboard;

// The X11 clipboard (the CLIPBOARD selection) through Qt's clipboard, which needs a GUI
// application on the xcb platform. Qt learns of other applications' copies through
// XFixes selection events and reports each as a change; our own writes count as
// changes too, so the counter moves for every new content.
//
// What we put on the clipboard is served to other applications from the main thread's
// event loop: a paste into another application needs that loop free. Reading another
// application's clipboard waits for that application (Qt bounds each format).
class X11Pasteboard final : public QObject, public Pasteboard {
    Q_OBJECT
public:
    explicit X11Pasteboard(QObject* parent = nullptr);
    ~X11Pasteboard() override;

    bool isAvailable() const override;
    qint64 changeCount() const override { return m_changeCount; }
    PasteboardSnapshot snapshot() override;
    void clear() override;
    void writeText(const QString& text) override;
    void restore(const PasteboardSnapshot& snapshot) override;
    // Read on a worker over a connection of its own (see X11PrimarySelection).
    QCoro::Task<std::optional<QString>> primarySelectionText(qint64 ownerProcessID) override;

    // How long the primary selection's owner has to answer.
    static constexpr double primarySelectionTimeoutSeconds = 0.5;

private:
    // Runs one write of ours, counting it once however many signals Qt sends for it.
    template<typename Write>
    void write(Write write);

    QPointer<QClipboard> m_clipboard;
    qint64 m_changeCount = 0;
    bool m_writing = false;
};
