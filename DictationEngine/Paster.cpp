#include "DictationEngine/Paster.h"

#include "DictationEngine/PasswordManagers.h"
#include "DictationEngine/Support/EngineLog.h"
#include "DictationEngine/Support/Graphemes.h"
#include "Platform/AccessibilityReader.h"
#include "Platform/CancellableSleep.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskHandle.h"
#include "Platform/Workspace.h"

#include <stdexcept>

namespace {

const QString focusOrAccessibility = QStringLiteral("focus_or_accessibility");
const QString fieldChanged = QStringLiteral("field_changed");
const QString notTextField = QStringLiteral("not_text_field");

bool mayPrecedeSpace(const QString& character)
{
    static const QString punctuation = QStringLiteral(".,!?;:\u2026)]}\u201D");
    return Graphemes::isLetter(character) || Graphemes::isNumber(character)
        || (character.size() == 1 && punctuation.contains(character));
}

bool mayFollowSpace(const QString& character)
{
    static const QString punctuation = QStringLiteral("([{\u201C");
    return Graphemes::isLetter(character) || Graphemes::isNumber(character)
        || (character.size() == 1 && punctuation.contains(character));
}

// The same process; for windows that name no process, the same identifier.
bool isSameApplication(const RunningApplication& a, const RunningApplication& b)
{
    if (a.processID > 0 || b.processID > 0)
        return a.processID == b.processID;
    return a.identifier && a.identifier == b.identifier;
}

// The clipboard as our last paste left it, with what the user had before that paste.
struct OwnWrite {
    qint64 changeCount = 0;
    PasteboardSnapshot userContents;
};

// One paste under verification; the chain holds its own copies.
struct PendingCheck {
    QString text; // as the caller gave it
    QString pasted; // with the caret spacing
    std::optional<AccessibleElement> element; // dropped when no value could be read before
    QString valueBefore;
    PasteboardSnapshot snapshot;
    qint64 changeCount = 0;
    QList<double> delays;
    EnginePaster::Completion completion;
    bool typed = false; // typed, not pasted: the clipboard still holds the user's contents
};

} // namespace

struct Paster::Shared {
    Scheduler& scheduler;
    Services services;
    bool keepTranscriptOnClipboard = true;
    std::optional<OwnWrite> ownWrite;

    // The value of a field, never of a password field.
    QCoro::Task<std::optional<QString>> readValue(AccessibleElement element, double timeoutSeconds)
    {
        const AccessibleFieldReading reading = co_await services.accessibility->readField(
            element, AccessibilityReader::Role | AccessibilityReader::Value, timeoutSeconds);
        if (reading.isPassword)
            co_return std::nullopt;
        std::optional<QString> value = reading.value;
        co_return value;
    }

    void settle(PendingCheck& check, Check outcome)
    {
        Pasteboard& pasteboard = *services.pasteboard;
        const Logger& log = EngineLog::paste();
        if (pasteboard.changeCount() != check.changeCount) {
            log.info(QStringLiteral("clipboard_new_content_preserved"));
        } else if (outcome != Check::confirmed || keepTranscriptOnClipboard) {
            pasteboard.writeText(check.text);
            log.info(QStringLiteral("transcript_kept_on_clipboard"), { { QStringLiteral("paste_check"), checkName(outcome) } });
        } else if (check.typed) {
            log.info(QStringLiteral("clipboard_untouched"));
        } else {
            pasteboard.clear();
            if (!check.snapshot.isEmpty())
                pasteboard.restore(check.snapshot);
            const bool verified = pasteboard.snapshot() == check.snapshot;
            log.info(QStringLiteral("clipboard_restored"), { { QStringLiteral("verified"), verified } });
        }
        if (ownWrite && ownWrite->changeCount == check.changeCount)
            ownWrite.reset();
        if (check.completion)
            check.completion(outcome);
    }
};

namespace {

// Reads the field back after each delay until the text shows, then settles the clipboard.
QCoro::Task<void> verifyPaste(std::shared_ptr<Paster::Shared> shared, std::shared_ptr<PendingCheck> check)
{
    const CancellationToken never;
    EnginePaster::Check outcome = EnginePaster::Check::unconfirmed;
    if (!check->element) {
        co_await sleepFor(shared->scheduler, check->delays.first(), never);
    } else {
        const QString compact = Graphemes::removingWhitespace(check->pasted);
        const qsizetype before = Paster::occurrences(compact, Graphemes::removingWhitespace(check->valueBefore));
        for (;;) {
            co_await sleepFor(shared->scheduler, check->delays.takeFirst(), never);
            const std::optional<QString> value = co_await shared->readValue(*check->element, Paster::fieldReadTimeout);
            if (!value) {
                outcome = EnginePaster::Check::unconfirmed;
                break;
            }
            if (compact.isEmpty() || Paster::occurrences(compact, Graphemes::removingWhitespace(*value)) > before) {
                outcome = EnginePaster::Check::confirmed;
                break;
            }
            if (check->delays.isEmpty()) {
                outcome = EnginePaster::Check::failed;
                break;
            }
        }
    }
    shared->settle(*check, outcome);
}

} // namespace

Paster::Paster(Scheduler& scheduler, Services services, qint64 ownProcessID, QList<double> verifyDelays)
    : m_scheduler(scheduler)
    , m_shared(std::make_shared<Shared>(Shared { scheduler, std::move(services) }))
    , m_ownProcessID(ownProcessID)
    , m_verifyDelays(std::move(verifyDelays))
{
    const Services& given = m_shared->services;
    if (!given.workspace || !given.pasteboard || !given.keyboard || !given.accessibility)
        throw std::invalid_argument("Paster needs a workspace, a pasteboard, a keyboard and an accessibility reader");
    if (m_verifyDelays.isEmpty())
        throw std::invalid_argument("Paster needs at least one verification delay");
}

// Verifications under way keep the shared state and finish on their own.
Paster::~Paster() = default;

std::optional<EnginePaster::Insertion> Paster::lastInsertion() const
{
    return m_lastInsertion;
}

bool Paster::keepTranscriptOnClipboard() const
{
    return m_shared->keepTranscriptOnClipboard;
}

void Paster::setKeepTranscriptOnClipboard(bool keep)
{
    m_shared->keepTranscriptOnClipboard = keep;
}

QCoro::Task<EnginePaster::Target> Paster::captureTarget()
{
    co_return co_await captureTargetOf(m_shared->services.workspace->frontmostApplication());
}

QCoro::Task<EnginePaster::Target> Paster::captureTargetOf(std::optional<RunningApplication> app)
{
    Target target;
    target.app = std::move(app);
    if (!target.app || target.app->processID == m_ownProcessID || target.app->processID <= 0
        || PasswordManagers::contains(target.app->identifier))
        co_return target;
    target.element = co_await m_shared->services.accessibility->focusedElement(target.app->processID, captureTimeout);
    co_return target;
}

QCoro::Task<EnginePaster::InsertResult> Paster::insert(QString text, Target target, Completion completion)
{
    const std::shared_ptr<Shared> shared = m_shared;
    Services& services = shared->services;

    std::optional<RunningApplication> frontmost = services.workspace->frontmostApplication();
    if (target.app && target.app->processID == m_ownProcessID && frontmost && frontmost->processID == m_ownProcessID)
        co_return InsertResult::ownWindow();

    if (!co_await services.accessibility->isTrusted())
        co_return InsertResult::refused(focusOrAccessibility);

    // The trust check was a round trip: ask again which window is in front.
    frontmost = services.workspace->frontmostApplication();
    if (!target.app || !frontmost || !isSameApplication(*frontmost, *target.app))
        co_return InsertResult::refused(focusOrAccessibility);

    // A password manager is pasted into blind: nothing of it is read.
    const bool readable = !PasswordManagers::contains(target.app->identifier) && target.app->processID > 0;
    if (!readable)
        target.element.reset();

    std::optional<AccessibleElement> focused;
    if (readable)
        focused = co_await services.accessibility->focusedElement(target.app->processID, fieldReadTimeout);
    if (target.element && focused && *focused != *target.element)
        co_return InsertResult::refused(fieldChanged);
    // The press found no element in time, but the application's focused field is known
    // now: it is the one the keys reach, so it is checked and read as if captured.
    if (!target.element && focused)
        target.element = focused;

    m_lastInsertion.reset();

    QString toPaste = text;
    std::optional<QString> valueBefore;
    std::optional<QString> role;
    if (target.element) {
        const AccessibleFieldReading kind
            = co_await services.accessibility->readField(*target.element, AccessibilityReader::Role, fieldReadTimeout);
        if (kind.isPassword)
            co_return InsertResult::secureField();
        role = kind.role;
        if (role && nonTextRoles().contains(*role))
            co_return InsertResult::refused(notTextField);
        if (focused && *focused == *target.element) {
            const AccessibleFieldReading field = co_await services.accessibility->readField(
                *target.element, AccessibilityReader::Role | AccessibilityReader::Value | AccessibilityReader::Selection,
                fieldReadTimeout);
            if (field.isPassword)
                co_return InsertResult::secureField();
            if (field.value && field.selection && field.selection->length == 0 && field.selection->location >= 0) {
                toPaste = spacedForCaret(text, *field.value, field.selection->location);
                m_lastInsertion = Insertion { *target.element, field.selection->location, toPaste };
            }
            valueBefore = field.value;
        }
    }

    Pasteboard& pasteboard = *services.pasteboard;
    PasteboardSnapshot snapshot;
    qint64 changeCount = 0;
    const Delivery how = delivery(target.app->identifier, role);
    if (how == Delivery::typing) {
        // A terminal without a clipboard chord: typed, with line breaks as spaces so no
        // command runs; the clipboard is left as it is.
        changeCount = pasteboard.changeCount();
        co_await typeUnicode(toPaste);
    } else {
        // The clipboard still holding our previous paste means that paste's check is
        // under way: the user's contents are the ones saved then, not our transcript.
        if (shared->ownWrite && pasteboard.changeCount() == shared->ownWrite->changeCount)
            snapshot = shared->ownWrite->userContents;
        else
            snapshot = pasteboard.snapshot();
        pasteboard.writeText(toPaste);
        changeCount = pasteboard.changeCount();
        shared->ownWrite = OwnWrite { changeCount, snapshot };
        co_await services.keyboard->sendPaste(how == Delivery::controlShiftV ? SyntheticKeyboard::PasteChord::controlShiftV
                                                                             : SyntheticKeyboard::PasteChord::controlV);
    }

    auto check = std::make_shared<PendingCheck>();
    check->typed = how == Delivery::typing;
    check->text = text;
    check->pasted = toPaste;
    if (valueBefore) {
        check->element = target.element;
        check->valueBefore = *valueBefore;
    }
    check->snapshot = std::move(snapshot);
    check->changeCount = changeCount;
    check->delays = m_verifyDelays;
    check->completion = std::move(completion);
    auto verification = [shared, check](CancellationToken) { return verifyPaste(shared, check); };
    TaskHandle<void>::spawn(m_scheduler, std::move(verification));
    co_return InsertResult::pasted();
}

QCoro::Task<std::optional<QString>> Paster::fieldValue(AccessibleElement element, float timeoutSeconds)
{
    const std::shared_ptr<Shared> shared = m_shared;
    std::optional<QString> value = co_await shared->readValue(element, double(timeoutSeconds));
    co_return value;
}

QCoro::Task<void> Paster::typeUnicode(QString text)
{
    const std::shared_ptr<Shared> shared = m_shared;
    const CancellationToken never;
    for (const QString& chunk : typingChunks(text)) {
        co_await shared->services.keyboard->typeText(chunk);
        co_await sleepFor(shared->scheduler, typingChunkPause, never);
    }
}

const QSet<QString>& Paster::nonTextRoles()
{
    static const QSet<QString> roles {
        QStringLiteral("tree"), QStringLiteral("tree table"), QStringLiteral("tree item"), // outlines, browsers
        QStringLiteral("table"), QStringLiteral("table row"), QStringLiteral("table cell"),
        QStringLiteral("list"), QStringLiteral("list box"), QStringLiteral("list item"),
        QStringLiteral("window"), QStringLiteral("frame"), QStringLiteral("dialog"),
        QStringLiteral("push button"), QStringLiteral("toggle button"), QStringLiteral("push button menu"),
        QStringLiteral("menu"), QStringLiteral("popup menu"), QStringLiteral("menu bar"), QStringLiteral("menu item"),
        QStringLiteral("check menu item"), QStringLiteral("radio menu item"), QStringLiteral("tearoff menu item"),
        QStringLiteral("image"), QStringLiteral("icon"), QStringLiteral("split pane"), QStringLiteral("tool bar"),
        QStringLiteral("check box"), QStringLiteral("radio button"), QStringLiteral("slider"),
        QStringLiteral("page tab list"), QStringLiteral("page tab"),
    };
    return roles;
}

const QHash<QString, Paster::Delivery>& Paster::terminals()
{
    static const QHash<QString, Delivery> table = [] {
        QHash<QString, Delivery> known;
        // VTE, Konsole and most newer terminals paste the clipboard with Control-Shift-V.
        for (const char* name :
             { "org.gnome.terminal", "gnome-terminal", "gnome-terminal-server", "org.gnome.console", "kgx",
               "org.gnome.ptyxis", "ptyxis", "org.kde.konsole", "konsole", "org.kde.yakuake", "yakuake",
               "xfce4-terminal", "mate-terminal", "lxterminal", "qterminal", "io.elementary.terminal", "terminator",
               "tilix", "com.gexperts.tilix", "guake", "kitty", "alacritty", "org.alacritty.alacritty",
               "org.wezfurlong.wezterm", "wezterm", "com.mitchellh.ghostty", "ghostty", "foot", "terminology", "sakura",
               "cool-retro-term", "com.raggesilver.blackbox" })
            known.insert(QString::fromLatin1(name), Delivery::controlShiftV);
        // Control-Shift-V reaches the shell as ^V in these; Shift-Insert pastes the primary
        // selection, not the clipboard. The text is typed.
        for (const char* name : { "xterm", "uxterm", "rxvt", "urxvt", "rxvt-unicode", "st", "st-256color" })
            known.insert(QString::fromLatin1(name), Delivery::typing);
        return known;
    }();
    return table;
}

bool Paster::isTerminal(const std::optional<QString>& identifier, const std::optional<QString>& role)
{
    if (role && *role == QStringLiteral("terminal"))
        return true;
    if (!identifier)
        return false;
    const QString name = identifier->trimmed().toLower();
    const QString last = name.section(QLatin1Char('.'), -1);
    return terminals().contains(name) || last.endsWith(QStringLiteral("term"))
        || last.endsWith(QStringLiteral("terminal"));
}

Paster::Delivery Paster::delivery(const std::optional<QString>& identifier, const std::optional<QString>& role)
{
    if (identifier) {
        const auto known = terminals().constFind(identifier->trimmed().toLower());
        if (known != terminals().cend())
            return *known;
    }
    return isTerminal(identifier, role) ? Delivery::typing : Delivery::controlV;
}

SyntheticKeyboard::PasteChord Paster::pasteChord(const std::optional<QString>& identifier,
                                                 const std::optional<QString>& role)
{
    return isTerminal(identifier, role) ? SyntheticKeyboard::PasteChord::controlShiftV
                                        : SyntheticKeyboard::PasteChord::controlV;
}

QString Paster::spacedForCaret(const QString& text, const QString& fieldText, qsizetype location)
{
    if (text.isEmpty() || location < 0 || fieldText.size() < location)
        return text;
    const QList<qsizetype> edges = Graphemes::boundaries(fieldText);
    const qsizetype at = edges.indexOf(location);
    if (at < 0)
        return text;
    const std::optional<QString> previous
        = at > 0 ? std::optional(fieldText.mid(edges[at - 1], location - edges[at - 1])) : std::nullopt;
    const std::optional<QString> next
        = at + 1 < edges.size() ? std::optional(fieldText.mid(location, edges[at + 1] - location)) : std::nullopt;
    if (previous && next && !Graphemes::isWhitespace(*previous) && !Graphemes::isWhitespace(*next))
        return text; // inside a word

    const QStringList characters = Graphemes::split(text);
    QString result = text;
    if (previous && mayFollowSpace(characters.first()) && mayPrecedeSpace(*previous))
        result.prepend(QLatin1Char(' '));
    if (next && mayPrecedeSpace(characters.last()) && mayFollowSpace(*next))
        result.append(QLatin1Char(' '));
    return result;
}

qsizetype Paster::occurrences(const QString& needle, const QString& haystack)
{
    if (needle.isEmpty() || haystack.isEmpty())
        return 0;
    qsizetype count = 0;
    for (qsizetype from = haystack.indexOf(needle); from >= 0; from = haystack.indexOf(needle, from + needle.size()))
        ++count;
    return count;
}

QStringList Paster::typingChunks(const QString& text)
{
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QStringList chunks;
    for (qsizetype start = 0; start < flat.size();) {
        qsizetype length = std::min(typingChunkUnits, flat.size() - start);
        const qsizetype end = start + length;
        if (length > 1 && end < flat.size() && flat.at(end - 1).isHighSurrogate())
            --length;
        chunks.append(flat.mid(start, length));
        start += length;
    }
    return chunks;
}
