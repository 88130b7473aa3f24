#include "Platform/linux/X11SyntheticKeyboard.h"

#include "Platform/Clock.h"
#include "Platform/Log.h"
#include "Platform/OneShot.h"
#include "Platform/Scheduler.h"
#include "Platform/linux/SyntheticInputLedger.h"
#include "Platform/linux/X11Connection.h"

#include <QList>
#include <QHash>
#include <QSet>

#include <optional>

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

namespace {

const Logger& keyboardLog()
{
    static const Logger logger(QStringLiteral("keyboard"));
    return logger;
}

// The V key's place on a US keyboard, for layouts that have no Latin "v" at all.
constexpr int evdevKeyV = 47;
constexpr int evdevKeyC = 46;

// The modifiers a copy must not meet: Shift, Control, Alt and Super.
const KeySym copyBlockingModifiers[] = {
    XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R, XK_Alt_L, XK_Alt_R,
    XK_Meta_L, XK_Meta_R, XK_Super_L, XK_Super_R,
};

const KeySym modifierKeysyms[] = {
    XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R, XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R,
    XK_Super_L, XK_Super_R, XK_Hyper_L, XK_Hyper_R, XK_ISO_Level3_Shift, XK_Mode_switch, XK_ISO_Level5_Shift,
};

// The keysym of a character: Latin-1 characters are their own keysyms, others the
// Unicode range.
KeySym keysymFor(char32_t character)
{
    if (character == U'\t')
        return XK_Tab;
    if ((character >= 0x20 && character <= 0x7e) || (character >= 0xa0 && character <= 0xff))
        return KeySym(character);
    return KeySym(0x01000000 | character);
}

// How long an application gets to catch up before a code it may still have to
// translate is remapped.
constexpr double remapPauseSeconds = 0.05;

void pause(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

} // namespace

struct X11SyntheticKeyboard::Worker {
    QByteArray displayName;
    const Clock& clock;
    SyntheticInputLedger& ledger;
    std::unique_ptr<X11Connection> connection;
    bool opened = false;
    QList<int> spareCodes; // key codes free for characters
    QSet<int> mappedCodes; // spare codes holding a character now
    QHash<uint, int> codeOfCharacter; // the spare code of each mapped character
    QHash<int, uint> characterOfCode;
    QList<int> recentCodes; // mapped spare codes, least recently pressed first
    int keysymsPerCode = 0;

    Worker(QByteArray name, const Clock& c, SyntheticInputLedger& l)
        : displayName(std::move(name))
        , clock(c)
        , ledger(l)
    {
    }

    Display* display()
    {
        if (!opened) {
            opened = true;
            connection = X11Connection::open(displayName);
            if (connection) {
                int event = 0, error = 0, major = 0, minor = 0;
                if (!XTestQueryExtension(connection->display(), &event, &error, &major, &minor)) {
                    keyboardLog().error(QStringLiteral("xtest_missing"));
                    connection.reset();
                }
            }
        }
        if (!connection || connection->isBroken())
            return nullptr;
        return connection->display();
    }

    int code(KeySym keysym) { return int(XKeysymToKeycode(connection->display(), keysym)); }

    void key(int keyCode, bool press)
    {
        if (keyCode <= 0)
            return;
        ledger.expect(keyCode, press, clock.uptime());
        XTestFakeKeyEvent(connection->display(), unsigned(keyCode), press ? True : False, CurrentTime);
    }

    // The modifier keys down now, except those in `allowed`.
    QList<int> heldModifiers(const QSet<int>& allowed)
    {
        char keys[32] = {};
        XQueryKeymap(connection->display(), keys);
        QList<int> held;
        for (KeySym keysym : modifierKeysyms) {
            const int keyCode = code(keysym);
            if (keyCode <= 0 || allowed.contains(keyCode) || held.contains(keyCode))
                continue;
            if (keys[keyCode / 8] & (1 << (keyCode % 8)))
                held.append(keyCode);
        }
        return held;
    }

    bool isDown(int keyCode)
    {
        char keys[32] = {};
        XQueryKeymap(connection->display(), keys);
        return keyCode > 0 && (keys[keyCode / 8] & (1 << (keyCode % 8)));
    }

    // A modifier the user still holds (a trigger) would turn our keys into another
    // shortcut: wait a little for it, then lift it. It is not pressed again afterwards:
    // a key pressed for the user would stay down once the hand is off it.
    void clearModifiers(const QSet<int>& allowed)
    {
        QList<int> held = heldModifiers(allowed);
        for (double waited = 0; !held.isEmpty() && waited < modifierWaitSeconds; waited += modifierPollSeconds) {
            pause(modifierPollSeconds);
            held = heldModifiers(allowed);
        }
        if (held.isEmpty())
            return;
        keyboardLog().info(QStringLiteral("held_modifiers_lifted"), { { QStringLiteral("count"), int(held.size()) } });
        for (int keyCode : std::as_const(held))
            key(keyCode, false);
        XSync(connection->display(), False);
    }

    void sendPaste(PasteChord chord)
    {
        if (!display())
            return;
        const int control = code(XK_Control_L);
        const int controlRight = code(XK_Control_R);
        const int shift = code(XK_Shift_L);
        const int shiftRight = code(XK_Shift_R);
        int v = code(XK_v);
        if (v <= 0)
            v = evdevKeyV + 8;
        QSet<int> allowed { control, controlRight };
        const bool withShift = chord == PasteChord::controlShiftV;
        if (withShift)
            allowed += QSet<int> { shift, shiftRight };
        clearModifiers(allowed);

        // A Control (or Shift) the user holds already serves the chord.
        const bool pressControl = !isDown(control) && !isDown(controlRight);
        const bool pressShift = withShift && !isDown(shift) && !isDown(shiftRight);
        if (pressControl)
            key(control, true);
        if (pressShift)
            key(shift, true);
        key(v, true);
        key(v, false);
        if (pressShift)
            key(shift, false);
        if (pressControl)
            key(control, false);
        XSync(connection->display(), False);
    }

    bool anyModifierHeld()
    {
        if (!display())
            return false;
        char keys[32] = {};
        XQueryKeymap(connection->display(), keys);
        for (KeySym keysym : copyBlockingModifiers) {
            const int keyCode = code(keysym);
            if (keyCode > 0 && (keys[keyCode / 8] & (1 << (keyCode % 8))))
                return true;
        }
        return false;
    }

    bool sendCopy()
    {
        if (!display())
            return false;
        const int control = code(XK_Control_L);
        int c = code(XK_c);
        if (c <= 0)
            c = evdevKeyC + 8;
        if (control <= 0)
            return false;
        key(control, true);
        key(c, true);
        key(c, false);
        key(control, false);
        XSync(connection->display(), False);
        return !connection->isBroken();
    }

    void sendReturn()
    {
        if (!display())
            return;
        clearModifiers({});
        const int enter = code(XK_Return);
        key(enter, true);
        key(enter, false);
        XSync(connection->display(), False);
    }

    bool sendEditingKey(EditingKey which)
    {
        if (!display())
            return false;
        const int control = code(XK_Control_L);
        const int controlRight = code(XK_Control_R);
        KeySym keysym = XK_BackSpace;
        bool withControl = false;
        switch (which) {
        case EditingKey::selectAll:
            keysym = XK_a;
            withControl = true;
            break;
        case EditingKey::deleteBackward:
            keysym = XK_BackSpace;
            break;
        case EditingKey::moveToEnd:
            keysym = XK_End;
            withControl = true;
            break;
        }
        const int target = code(keysym);
        if (target <= 0 || (withControl && control <= 0))
            return false;
        clearModifiers(withControl ? QSet<int> { control, controlRight } : QSet<int> {});
        const bool pressControl = withControl && !isDown(control) && !isDown(controlRight);
        if (pressControl)
            key(control, true);
        key(target, true);
        key(target, false);
        if (pressControl)
            key(control, false);
        XSync(connection->display(), False);
        return !connection->isBroken();
    }

    bool loadSpareCodes()
    {
        if (!spareCodes.isEmpty())
            return true;
        Display* x = connection->display();
        int first = 0;
        int last = 0;
        XDisplayKeycodes(x, &first, &last);
        int perCode = 0;
        KeySym* map = XGetKeyboardMapping(x, KeyCode(first), last - first + 1, &perCode);
        if (!map)
            return false;
        // From the top: the high codes are the ones no keyboard sends.
        for (int keyCode = last; keyCode >= first; --keyCode) {
            bool empty = true;
            for (int column = 0; column < perCode && empty; ++column)
                empty = map[(keyCode - first) * perCode + column] == NoSymbol;
            if (empty)
                spareCodes.append(keyCode);
        }
        XFree(map);
        keysymsPerCode = qMax(perCode, 2);
        return !spareCodes.isEmpty();
    }

    void mapCode(int keyCode, KeySym keysym)
    {
        QList<KeySym> row(keysymsPerCode, keysym);
        XChangeKeyboardMapping(connection->display(), keyCode, keysymsPerCode, row.data(), 1);
    }

    void typeText(const QString& text)
    {
        if (!display() || text.isEmpty())
            return;
        if (!loadSpareCodes()) {
            keyboardLog().error(QStringLiteral("typing_no_spare_key_codes"));
            return;
        }
        clearModifiers({});
        // An application translates a key code with the mapping it fetches when it gets
        // to the mapping change, not the one of the moment the key was pressed: a code
        // remapped while it is behind types the wrong character. So characters on the
        // keyboard's layout are typed with their own keys, each other character keeps
        // its borrowed code for as long as it can (the least recently used code is the
        // one remapped), and a code pressed in this text is only remapped after a pause.
        QList<std::pair<int, bool>> pressed; // key code, with Shift
        QSet<int> usedHere;
        const int shift = code(XK_Shift_L);
        auto flush = [&] {
            XSync(connection->display(), False);
            for (const auto& [keyCode, shifted] : std::as_const(pressed)) {
                if (shifted)
                    key(shift, true);
                key(keyCode, true);
                key(keyCode, false);
                if (shifted)
                    key(shift, false);
            }
            XSync(connection->display(), False);
            pressed.clear();
        };
        XkbStateRec state {};
        const bool stateKnown = XkbGetState(connection->display(), XkbUseCoreKbd, &state) == Success;
        for (uint character : text.toUcs4()) {
            if (character < 0x20 && character != '\t')
                continue;
            const KeySym keysym = keysymFor(char32_t(character));
            if (stateKnown && shift > 0) {
                if (const auto own = layoutKey(keysym, state)) {
                    pressed.append(*own);
                    continue;
                }
            }
            int keyCode = codeOfCharacter.value(character, 0);
            if (keyCode == 0) {
                keyCode = leastRecentCode();
                if (usedHere.contains(keyCode)) {
                    flush();
                    pause(remapPauseSeconds);
                }
                codeOfCharacter.remove(characterOfCode.value(keyCode));
                codeOfCharacter.insert(character, keyCode);
                characterOfCode.insert(keyCode, character);
                mapCode(keyCode, keysym);
                mappedCodes.insert(keyCode);
            }
            recentCodes.removeOne(keyCode);
            recentCodes.append(keyCode);
            usedHere.insert(keyCode);
            pressed.append({ keyCode, false });
        }
        flush();
    }

    // The key of `keysym` on the active layout, and whether it needs Shift; none for
    // letters under Caps Lock, whose case it would turn.
    std::optional<std::pair<int, bool>> layoutKey(KeySym keysym, const XkbStateRec& state)
    {
        const int keyCode = code(keysym);
        if (keyCode <= 0 || spareCodes.contains(keyCode))
            return std::nullopt;
        KeySym lower = NoSymbol;
        KeySym upper = NoSymbol;
        XConvertCase(keysym, &lower, &upper);
        if ((state.locked_mods & LockMask) && lower != upper)
            return std::nullopt;
        Display* x = connection->display();
        if (XkbKeycodeToKeysym(x, KeyCode(keyCode), state.group, 0) == keysym)
            return std::make_pair(keyCode, false);
        if (XkbKeycodeToKeysym(x, KeyCode(keyCode), state.group, 1) == keysym)
            return std::make_pair(keyCode, true);
        return std::nullopt;
    }

    // The spare code used longest ago (a free one first).
    int leastRecentCode()
    {
        for (int keyCode : std::as_const(spareCodes)) {
            if (!characterOfCode.contains(keyCode))
                return keyCode;
        }
        return recentCodes.constFirst();
    }

    // Empties the borrowed codes again.
    void releaseSpareCodes()
    {
        if (!connection || connection->isBroken() || mappedCodes.isEmpty())
            return;
        for (int keyCode : std::as_const(mappedCodes))
            mapCode(keyCode, NoSymbol);
        mappedCodes.clear();
        codeOfCharacter.clear();
        characterOfCode.clear();
        recentCodes.clear();
        XSync(connection->display(), False);
    }
};

X11SyntheticKeyboard::X11SyntheticKeyboard(Scheduler& scheduler, QByteArray displayName)
    : X11SyntheticKeyboard(scheduler, std::move(displayName), SyntheticInputLedger::shared())
{
}

X11SyntheticKeyboard::X11SyntheticKeyboard(Scheduler& scheduler, QByteArray displayName, SyntheticInputLedger& ledger)
    : m_scheduler(scheduler)
    , m_worker(std::make_shared<Worker>(std::move(displayName), scheduler.clock(), ledger))
{
    // One thread that never expires: the X connection stays with it.
    m_thread.setMaxThreadCount(1);
    m_thread.setExpiryTimeout(-1);
}

X11SyntheticKeyboard::~X11SyntheticKeyboard()
{
    if (m_releaseTimer)
        m_scheduler.cancel(*m_releaseTimer);
    std::shared_ptr<Worker> worker = m_worker;
    m_thread.start([worker] { worker->releaseSpareCodes(); });
    m_thread.waitForDone();
}

bool X11SyntheticKeyboard::isAvailable()
{
    int known = m_available.load();
    if (known < 0) {
        const auto connection = X11Connection::open(m_worker->displayName);
        int event = 0, error = 0, major = 0, minor = 0;
        known = connection && XTestQueryExtension(connection->display(), &event, &error, &major, &minor) ? 1 : 0;
        m_available.store(known);
    }
    return known == 1;
}

template<typename Job>
QCoro::Task<void> X11SyntheticKeyboard::runOnWorker(Job job)
{
    OneShot<void> done(m_scheduler);
    std::shared_ptr<Worker> worker = m_worker;
    m_thread.start([worker, job, done] {
        job(*worker);
        done.setValue();
    });
    co_await done;
}

template<typename Job>
QCoro::Task<bool> X11SyntheticKeyboard::askWorker(Job job)
{
    OneShot<bool> answer(m_scheduler);
    std::shared_ptr<Worker> worker = m_worker;
    m_thread.start([worker, job, answer] { answer.setValue(job(*worker)); });
    const bool value = co_await answer;
    co_return value;
}

QCoro::Task<bool> X11SyntheticKeyboard::modifiersHeld()
{
    auto job = [](Worker& worker) { return worker.anyModifierHeld(); };
    const bool held = co_await askWorker(job);
    co_return held;
}

QCoro::Task<bool> X11SyntheticKeyboard::sendCopy()
{
    auto job = [](Worker& worker) { return worker.sendCopy(); };
    const bool sent = co_await askWorker(job);
    co_return sent;
}

QCoro::Task<void> X11SyntheticKeyboard::sendPaste(PasteChord chord)
{
    auto job = [chord](Worker& worker) { worker.sendPaste(chord); };
    co_await runOnWorker(job);
}

QCoro::Task<bool> X11SyntheticKeyboard::sendEditingKey(EditingKey key)
{
    auto job = [key](Worker& worker) { return worker.sendEditingKey(key); };
    const bool sent = co_await askWorker(job);
    co_return sent;
}

QCoro::Task<void> X11SyntheticKeyboard::sendReturn()
{
    auto job = [](Worker& worker) { worker.sendReturn(); };
    co_await runOnWorker(job);
}

QCoro::Task<void> X11SyntheticKeyboard::typeText(QString text)
{
    if (m_releaseTimer)
        m_scheduler.cancel(*std::exchange(m_releaseTimer, std::nullopt));
    auto job = [text](Worker& worker) { worker.typeText(text); };
    co_await runOnWorker(job);
    // The borrowed codes go back once typing has paused long enough for every
    // application to have read the last presses.
    if (m_releaseTimer)
        m_scheduler.cancel(*m_releaseTimer);
    m_releaseTimer = m_scheduler.after(releaseDelaySeconds, [this] {
        m_releaseTimer.reset();
        std::shared_ptr<Worker> worker = m_worker;
        m_thread.start([worker] { worker->releaseSpareCodes(); });
    });
}
