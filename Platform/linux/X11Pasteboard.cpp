#include "Platform/linux/X11Pasteboard.h"

#include "Platform/linux/X11PrimarySelection.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

X11Pasteboard::X11Pasteboard(QObject* parent)
    : QObject(parent)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    m_clipboard = QGuiApplication::clipboard();
    connect(m_clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard && !m_writing)
            ++m_changeCount;
    });
}

X11Pasteboard::~X11Pasteboard() = default;

bool X11Pasteboard::isAvailable() const
{
    return !m_clipboard.isNull();
}

PasteboardSnapshot X11Pasteboard::snapshot()
{
    if (!m_clipboard)
        return {};
    const QMimeData* data = m_clipboard->mimeData(QClipboard::Clipboard);
    if (!data)
        return {};
    QMap<QString, QByteArray> formats;
    for (const QString& format : data->formats()) {
        // X protocol targets (TARGETS, TIMESTAMP, MULTIPLE) are no content of their own.
        if (!format.contains(QLatin1Char('/')))
            continue;
        const QByteArray bytes = data->data(format);
        if (!bytes.isEmpty())
            formats.insert(format, bytes);
    }
    if (formats.isEmpty())
        return {};
    return PasteboardSnapshot { { formats } };
}

template<typename Write>
void X11Pasteboard::write(Write write)
{
    if (!m_clipboard)
        return;
    m_writing = true;
    write(*m_clipboard);
    m_writing = false;
    ++m_changeCount;
}

void X11Pasteboard::clear()
{
    write([](QClipboard& clipboard) { clipboard.clear(QClipboard::Clipboard); });
}

void X11Pasteboard::writeText(const QString& text)
{
    write([&text](QClipboard& clipboard) { clipboard.setText(text, QClipboard::Clipboard); });
}

void X11Pasteboard::restore(const PasteboardSnapshot& snapshot)
{
    // The X11 clipboard holds one item: the first entry of the snapshot.
    if (snapshot.isEmpty()) {
        clear();
        return;
    }
    write([&snapshot](QClipboard& clipboard) {
        auto* data = new QMimeData;
        const QMap<QString, QByteArray>& formats = snapshot.items.first();
        for (auto format = formats.cbegin(); format != formats.cend(); ++format)
            data->setData(format.key(), format.value());
        clipboard.setMimeData(data, QClipboard::Clipboard);
    });
}

QCoro::Task<std::optional<QString>> X11Pasteboard::primarySelectionText(qint64 ownerProcessID)
{
    if (!m_clipboard)
        co_return std::nullopt;
    auto read = [ownerProcessID] {
        return X11PrimarySelection::readText(QByteArray(), ownerProcessID, primarySelectionTimeoutSeconds);
    };
    QFuture<std::optional<QString>> future = QtConcurrent::run(read);
    std::optional<QString> text = co_await future;
    co_return text;
}
