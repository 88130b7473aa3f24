// The hands-free bridge's launcher operations: the start launcher and the listing, the
// finding and the showing of the user's launchers.
#include "Pelmor_Voice/HandsFreeCursorBridge.h"

#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/StartDictationIntent.h"
#include "Platform/LauncherStore.h"
#include "Platform/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

const Logger& launcherLog()
{
    // A function-local static, made on first use and shared by every launcher operation.
    static const Logger logger(QStringLiteral("launchers"));
    return logger;
}

QString composed(const QString& text)
{
    // Names are compared in composed (NFC) form, so a Korean name written with decomposed jamo
    // still equals the composed one.
    return text.normalized(QString::NormalizationForm_C);
}

QString startLauncherID(bool korean)
{
    return korean ? QStringLiteral("start-dictation-ko") : QStringLiteral("start-dictation");
}

// The shipped file is a few hundred bytes.
constexpr qint64 maxShippedBytes = 64 * 1024;

} // namespace

QString HandsFreeCursorBridge::startShortcutKoreanName()
{
    return QStringLiteral("Pelmor Roduv 받아쓰기 시작");
}

std::optional<QString> HandsFreeCursorBridge::shippedStartShortcutURL(bool korean, const QString& root)
{
    const QString english = QStringLiteral("start-dictation");
    const QString koreanName = QStringLiteral("start-dictation-ko");
    // For korean=true and root ":/", the search order is ":/start-dictation-ko.desktop", then
    // ":/launchers/start-dictation-ko.desktop", then the same two for "start-dictation"; the other
    // language serves as the fallback.
    const QStringList candidates = korean ? QStringList { koreanName, english } : QStringList { english, koreanName };
    // A root without a trailing slash gets one, so "res" and "res/" look in the same place.
    const QString base = root.endsWith(u'/') ? root : root + u'/';
    for (const QString& candidate : candidates) {
        for (const QString& folder : { QString(), QStringLiteral("launchers/") }) {
            const QString path = base + folder + candidate + QStringLiteral(".desktop");
            if (QFileInfo(path).isFile())
                return path;
        }
    }
    return std::nullopt;
}

QCoro::Task<bool> HandsFreeCursorBridge::installStartShortcut(bool korean, QString root)
{
    const std::optional<QString> shipped = shippedStartShortcutURL(korean, root);
    // Holding a copy of the shared pointer keeps the store alive across the awaits, even if
    // setLauncherStore replaces it in the meantime.
    std::shared_ptr<LauncherStore> store = m_launchers;
    if (!shipped || !store)
        co_return false;
    QFile file(*shipped);
    if (!file.open(QIODevice::ReadOnly))
        co_return false;
    // Reads at most 64 KiB; a larger file is cut at that size rather than refused.
    const QByteArray templateText = file.read(maxShippedBytes);
    // The launcher is built from the shipped file as a template and runs the program with the
    // start-dictation option.
    LauncherStore::Spec spec {
        .id = startLauncherID(korean),
        .name = korean ? startShortcutKoreanName() : startShortcutEnglishName(),
        .arguments = { StartDictationIntent::commandLineOption() },
        .templateText = templateText,
    };
    QString path;
    try {
        // The task is named before it is awaited so the try block covers its failure. A
        // LauncherStore::Error from making ends in a log entry and false, and nothing is revealed.
        QCoro::Task<QString> making = store->make(std::move(spec));
        path = co_await making;
    } catch (const LauncherStore::Error& error) {
        launcherLog().error("start_launcher_failed", { { "reason", QString::fromStdString(error.what()) } });
        co_return false;
    }
    // Shown, never opened: opening a desktop entry runs it on many desktops.
    store->reveal({ path, korean ? startShortcutKoreanName() : startShortcutEnglishName() });
    co_return true;
}

QCoro::Task<void> HandsFreeCursorBridge::openInstalledStartShortcut()
{
    std::shared_ptr<LauncherStore> store = m_launchers;
    if (!store)
        co_return;
    QCoro::Task<QList<LauncherStore::Launcher>> listing = store->list();
    const QList<LauncherStore::Launcher> launchers = co_await listing;
    const QString preferred = currentUILanguageCode() == QStringLiteral("ko") ? startShortcutKoreanName()
                                                                              : startShortcutEnglishName();
    // The interface language's name is tried first, then Korean, then English. For each name the
    // whole listing is scanned, so a preferred match wins even when another launcher comes earlier
    // in the list.
    for (const QString& candidate : { preferred, startShortcutKoreanName(), startShortcutEnglishName() }) {
        for (const LauncherStore::Launcher& launcher : launchers) {
            if (composed(launcher.name) == composed(candidate)) {
                store->reveal(launcher);
                co_return;
            }
        }
    }
}

bool HandsFreeCursorBridge::isStartShortcutInstalled(const QString& listOutput)
{
    // Splits on every Unicode line break, not just "\n", so any of these separators divides the
    // names.
    static const QRegularExpression lineBreaks(QStringLiteral("[\\n\\v\\f\\r\\x{85}\\x{2028}\\x{2029}]"));
    const QString english = startShortcutEnglishName().toLower();
    const QString korean = composed(startShortcutKoreanName());
    for (const QString& piece : listOutput.split(lineBreaks, Qt::SkipEmptyParts)) {
        // Each piece is trimmed and composed before matching; blank pieces are skipped.
        const QString name = composed(piece.trimmed());
        if (name.isEmpty())
            continue;
        const QString lower = name.toLower();
        // An exact match is the English name in any letter case, or the Korean name in composed
        // form.
        if (lower == english || name == korean)
            return true;
        // A looser match: a name containing "pelmor roduv" plus "start", "dictat" or the Korean
        // word in the code counts. "My Pelmor Roduv dictation" is found; "Pelmor Roduv settings"
        // is not.
        if (lower.contains(QStringLiteral("pelmor roduv"))
            && (lower.contains(QStringLiteral("start")) || lower.contains(QStringLiteral("dictat"))
                || name.contains(composed(QStringLiteral("받아쓰기")))))
            return true;
    }
    return false;
}

QCoro::Task<QStringList> HandsFreeCursorBridge::listShortcuts()
{
    std::shared_ptr<LauncherStore> store = m_launchers;
    if (!store)
        co_return QStringList {};
    QCoro::Task<QList<LauncherStore::Launcher>> listing = store->list();
    const QList<LauncherStore::Launcher> launchers = co_await listing;
    QStringList names;
    // Names are passed on as the store gives them, neither composed nor sorted.
    for (const LauncherStore::Launcher& launcher : launchers)
        names.append(launcher.name);
    co_return names;
}

QCoro::Task<void> HandsFreeCursorBridge::openShortcut(QString name)
{
    std::shared_ptr<LauncherStore> store = m_launchers;
    if (!store)
        co_return;
    QCoro::Task<QList<LauncherStore::Launcher>> listing = store->list();
    const QList<LauncherStore::Launcher> launchers = co_await listing;
    for (const LauncherStore::Launcher& launcher : launchers) {
        // Names are compared in composed form; the first match in listing order is revealed and
        // the rest are ignored.
        if (composed(launcher.name) == composed(name)) {
            store->reveal(launcher);
            co_return;
        }
    }
}
