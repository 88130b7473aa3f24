#pragma once

#include "Platform/Pasteboard.h"

#include <QStringList>

// A clipboard in memory. Text is kept as "text/plain;charset=utf-8"; every change,
// ours or a simulated copy by the user, moves the counter.
class FakePasteboard final : public Pasteboard {
public:
    static QString textFormat() { return QStringLiteral("text/plain;charset=utf-8"); }

    bool isAvailable() const override { return true; }
    qint64 changeCount() const override { return m_changeCount; }
    PasteboardSnapshot snapshot() override { return m_contents; }
    void clear() override;
    void writeText(const QString& text) override;
    void restore(const PasteboardSnapshot& snapshot) override;

    // Another application copies something.
    void copyByUser(const PasteboardSnapshot& contents);
    void copyTextByUser(const QString& text);
    // Another application's process selects text (the primary selection); nothing
    // clears it.
    void selectByUser(qint64 ownerProcessID, const QString& text);
    void clearPrimarySelection() { m_primary.reset(); }
    QCoro::Task<std::optional<QString>> primarySelectionText(qint64 ownerProcessID) override;
    int primarySelectionReads() const { return m_primaryReads; }

    // The plain text now held, when there is one.
    std::optional<QString> text() const;
    const PasteboardSnapshot& contents() const { return m_contents; }
    // The program's writes in order: "clear", "text", "restore".
    const QStringList& writes() const { return m_writes; }

private:
    PasteboardSnapshot m_contents;
    qint64 m_changeCount = 0;
    QStringList m_writes;
    std::optional<std::pair<qint64, QString>> m_primary;
    int m_primaryReads = 0;
};
