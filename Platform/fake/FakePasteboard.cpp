/*
 * Keeps one snapshot as the clipboard: program writes and simulated user copies both replace it
 * and bump the change count, but only program writes are logged. The primary selection is kept
 * apart, keyed by owner process.
 */
#include "Platform/fake/FakePasteboard.h"

void FakePasteboard::clear()
{
    m_contents = {};
    ++m_changeCount;
    m_writes.append(QStringLiteral("clear"));
}

void FakePasteboard::writeText(const QString& text)
{
    // A single item holding one format, the UTF-8 text under textFormat.
    m_contents = PasteboardSnapshot { { { { textFormat(), text.toUtf8() } } } };
    ++m_changeCount;
    m_writes.append(QStringLiteral("text"));
}

void FakePasteboard::restore(const PasteboardSnapshot& snapshot)
{
    m_contents = snapshot;
    ++m_changeCount;
    m_writes.append(QStringLiteral("restore"));
}

void FakePasteboard::copyByUser(const PasteboardSnapshot& contents)
{
    m_contents = contents;
    ++m_changeCount;
}

void FakePasteboard::copyTextByUser(const QString& text)
{
    copyByUser(PasteboardSnapshot { { { { textFormat(), text.toUtf8() } } } });
}

std::optional<QString> FakePasteboard::text() const
{
    // Only the first item's text format counts; later items are ignored.
    if (m_contents.items.isEmpty() || !m_contents.items.first().contains(textFormat()))
        return std::nullopt;
    return QString::fromUtf8(m_contents.items.first().value(textFormat()));
}

void FakePasteboard::selectByUser(qint64 ownerProcessID, const QString& text)
{
    m_primary = std::make_pair(ownerProcessID, text);
}

QCoro::Task<std::optional<QString>> FakePasteboard::primarySelectionText(qint64 ownerProcessID)
{
    ++m_primaryReads;
    std::optional<QString> text;
    // A selection owned by another process reads as absent, though the read is still counted.
    if (m_primary && m_primary->first == ownerProcessID)
        text = m_primary->second;
    co_return text;
}
