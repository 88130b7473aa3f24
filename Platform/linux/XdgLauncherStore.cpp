/*
 * Writes and lists this program's launcher desktop entries in one folder. make() builds the entry
 * text on the calling thread, where entryText throws Error for a bad spec before anything touches
 * the disk. It then writes the text through PrivateFiles on a worker thread and returns the path.
 * list() reads the folder on a worker thread and keeps only the files matching the identifier's
 * name pattern whose main group has the marker set to this identifier, a non-empty Exec,
 * Type=Application and a Name. reveal() passes a path to the file manager only when that path lies
 * directly in the store's folder.
 */
#include "Platform/linux/XdgLauncherStore.h"

#include "Platform/FileManager.h"
#include "Platform/Log.h"
#include "Platform/PrivateFiles.h"
#include "Platform/linux/XdgAutostartLoginItem.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

const Logger& logger()
{
    static const Logger log(QStringLiteral("launchers"));
    return log;
}

bool isValidID(const QString& id)
{
    // The id becomes part of the file name: "my-notes" gives
    // "<identifier>.launcher-my-notes.desktop". With no dots or slashes allowed, it cannot point
    // outside that name.
    if (id.isEmpty() || id.size() > 64)
        return false;
    return std::all_of(id.begin(), id.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
    });
}

bool isPrintableASCII(const QString& text)
{
    // Allows 0x20 through 0x7e only, which rules out control characters, DEL and everything
    // outside ASCII.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
}

// A string value of a desktop entry: one line, with the entry's own escapes.
QString escapedValue(const QString& text)
{
    QString value;
    for (const QChar c : text) {
        // Backslashes are doubled so that unescapedValue turns them back into one. Control
        // characters and line or paragraph separators become spaces, so a name can never start a
        // new key line. For example, "A\nB\C" becomes "A B\\C".
        if (c == u'\\')
            value += QStringLiteral("\\\\");
        else if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            value += u' ';
        else
            value += c;
    }
    return value.trimmed();
}

QString unescapedValue(const QString& value)
{
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash at the very end is kept as it is. For an unknown escape only the escaped
        // character is kept, so "\;" gives ";", and "a\sb" gives "a b".
        if (value.at(i) != u'\\' || i + 1 == value.size()) {
            text += value.at(i);
            continue;
        }
        const QChar next = value.at(++i);
        text += next == u's' ? QChar(u' ') : next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t')
            : next == u'r' ? QChar(u'\r') : next;
    }
    return text;
}

struct Line {
    QString key;
    QString value;
};

// The key-value lines of the "[Desktop Entry]" group; absent for text that is not UTF-8.
std::optional<QList<Line>> mainGroup(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    // A file that is not valid UTF-8 yields no lines at all, and its caller treats it as
    // unreadable.
    if (decoder.hasError())
        return std::nullopt;
    QList<Line> lines;
    bool inMain = false;
    for (const QString& raw : text.split(u'\n')) {
        // Trimming also removes the "\r" from CRLF line ends. Lines with no "=", or with "="
        // first, are dropped.
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            // Each group header switches collection on or off, so a repeated "[Desktop Entry]"
            // header resumes collecting.
            inMain = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (inMain && equals > 0)
            lines.append({ line.left(equals).trimmed(), line.mid(equals + 1).trimmed() });
    }
    return lines;
}

// Keys of a template that a launcher never takes over: what it is and what it runs.
bool isOwnKey(const QString& key)
{
    // Only the part before "[" is compared, so localized forms such as "Name[fr]" are held back
    // along with "Name".
    const QString base = key.section(u'[', 0, 0);
    static const QStringList own { QStringLiteral("Name"), QStringLiteral("Exec"), QStringLiteral("TryExec"),
                                   QStringLiteral("Type"), QStringLiteral("Version"), QStringLiteral("Actions"),
                                   QStringLiteral("DBusActivatable"), XdgLauncherStore::markerKey() };
    return own.contains(base);
}

} // namespace

XdgLauncherStore::XdgLauncherStore(QString identifier, QString program, std::shared_ptr<FileManager> fileManager,
                                   QString folder)
    : m_identifier(identifier.isEmpty() ? QStringLiteral("app") : std::move(identifier))
    , m_program(std::move(program))
    , m_fileManager(std::move(fileManager))
    , m_folder(std::move(folder))
{
    if (m_folder.isEmpty())
        m_folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications");
}

QString XdgLauncherStore::pathFor(const QString& id) const
{
    return m_folder + u'/' + m_identifier + QStringLiteral(".launcher-") + id + QStringLiteral(".desktop");
}

QByteArray XdgLauncherStore::entryText(const QString& identifier, const QString& program, const Spec& spec)
{
    if (!isValidID(spec.id))
        throw Error("a launcher id is 1 to 64 of a-z, 0-9 and -");
    const QString name = escapedValue(spec.name);
    if (name.isEmpty())
        throw Error("a launcher needs a name");
    // The program path may contain non-ASCII characters, unlike the arguments, but control
    // characters would break the single Exec line.
    if (program.isEmpty() || std::any_of(program.begin(), program.end(), [](QChar c) { return c.unicode() < 0x20; }))
        throw Error("the program's path cannot be written into a launcher");
    QString exec = XdgAutostartLoginItem::execArgument(program);
    for (const QString& argument : spec.arguments) {
        if (argument.isEmpty() || !isPrintableASCII(argument))
            throw Error("a launcher's arguments are printable ASCII");
        exec += u' ' + XdgAutostartLoginItem::execArgument(argument);
    }

    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nVersion=1.0\n");
    text += QStringLiteral("Name=") + name + u'\n';
    text += QStringLiteral("Exec=") + exec + u'\n';
    if (!spec.templateText.isEmpty()) {
        // Template values are copied as they were read, without escaping them again. A template
        // that is not UTF-8 adds nothing. A marker key in the template is one of the own keys, so
        // the only marker written is the one below.
        for (const Line& line : mainGroup(spec.templateText).value_or(QList<Line> {})) {
            if (!isOwnKey(line.key))
                text += line.key + u'=' + line.value + u'\n';
        }
    }
    text += markerKey() + u'=' + identifier + u'\n';
    return text.toUtf8();
}

std::optional<QString> XdgLauncherStore::launcherName(const QByteArray& text, const QString& identifier)
{
    const std::optional<QList<Line>> lines = mainGroup(text);
    if (!lines)
        return std::nullopt;
    std::optional<QString> name;
    bool ours = false;
    bool runs = false;
    bool application = false;
    for (const Line& line : *lines) {
        // The first Name decides the result, and later Name lines are ignored. For the marker,
        // Exec and Type, the last line with that key decides. Localized "Name[..]" keys never
        // match here.
        if (line.key == QStringLiteral("Name") && !name)
            name = unescapedValue(line.value);
        else if (line.key == markerKey())
            ours = line.value == identifier;
        else if (line.key == QStringLiteral("Exec"))
            runs = !line.value.isEmpty();
        else if (line.key == QStringLiteral("Type"))
            application = line.value == QStringLiteral("Application");
    }
    if (!ours || !runs || !application || !name || name->isEmpty())
        return std::nullopt;
    return name;
}

QList<LauncherStore::Launcher> XdgLauncherStore::read(const QString& folder, const QString& identifier)
{
    QList<Launcher> launchers;
    const QDir dir(folder);
    // Names that match the pattern but fail to read or parse are only logged, without their path,
    // and are left out of the result.
    const QStringList files = dir.entryList({ identifier + QStringLiteral(".launcher-*.desktop") },
                                            QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& file : files) {
        const QString path = dir.filePath(file);
        const std::optional<QByteArray> text = PrivateFiles::read(path, maxEntryBytes);
        const std::optional<QString> name = text ? launcherName(*text, identifier) : std::nullopt;
        if (name)
            launchers.append({ path, *name });
        else
            logger().notice("launcher_skipped");
    }
    return launchers;
}

QCoro::Task<QString> XdgLauncherStore::make(Spec spec)
{
    // Throws before anything is written.
    const QByteArray text = entryText(m_identifier, m_program, spec);
    const QString path = pathFor(spec.id);
    // The lambda captures path and text by value, so the worker thread works on its own copies.
    QFuture<PrivateFiles::Result> writing = QtConcurrent::run([path, text] { return PrivateFiles::write(path, text); });
    const PrivateFiles::Result written = co_await writing;
    if (!written) {
        // The failure is logged with its reason and then thrown as Error, so the caller of make()
        // receives no path.
        logger().error("launcher_write_failed", { { "id", spec.id }, { "reason", written.error } });
        throw Error(written.error.toStdString());
    }
    logger().info("launcher_written", { { "id", spec.id } });
    co_return path;
}

QCoro::Task<QList<LauncherStore::Launcher>> XdgLauncherStore::list()
{
    // Only copies of the folder and identifier go to the worker, so read() uses no members of the
    // store.
    QFuture<QList<Launcher>> reading = QtConcurrent::run([folder = m_folder, identifier = m_identifier] {
        return read(folder, identifier);
    });
    co_return co_await reading;
}

bool XdgLauncherStore::reveal(const Launcher& launcher)
{
    // Only files of our own folder: the path may have come back from a listing long ago.
    if (QFileInfo(launcher.path).absolutePath() != QFileInfo(m_folder).absoluteFilePath()) {
        logger().notice("launcher_reveal_refused");
        return false;
    }
    return m_fileManager->revealFile(launcher.path);
}
