// The copy-latest shortcut over a fake tap: which chords count, one copy per press, and
// the filter that takes the chord out of the program's own windows.
#include "Pelmor_Voice/CopyLatestMonitor.h"
#include "Platform/fake/FakeInputEventTap.h"
#include "Platform/fake/FakeScheduler.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

using Type = InputEvent::Type;
// Shorthand for the two flags the rule requires; with key code 9, which the cases name V, they
// make the chord. Any extra modifier flag added to them spoils it.
constexpr quint64 kControl = InputEvent::flagControl;
constexpr quint64 kOption = InputEvent::flagOption;

// Builds a bare InputEvent with only the type, key code and flags set; every other field keeps its
// default.
InputEvent key(Type type, qint64 keyCode, quint64 flags)
{
    InputEvent event;
    event.type = type;
    event.keyCode = keyCode;
    event.flags = flags;
    return event;
}

// One row of the parameterized rule test. The name becomes the GoogleTest suffix through the name
// generator below, so each name must be a plain identifier and unique.
struct ChordCase {
    const char* name;
    InputEvent event;
    bool copies;
};

// An empty fixture that only carries the ChordCase parameter.
class CopyLatestShortcutRule : public ::testing::TestWithParam<ChordCase> { };

// isCopyLatestShortcut is static and judges one event alone. Shift, Command, Caps Lock or Fn added
// to Control and Option rejects it, and so do a missing modifier, another key or a keyUp. A bit
// outside those flags, such as 0x100, still matches.
TEST_P(CopyLatestShortcutRule, MatchesExactlyControlAltV)
{
    EXPECT_EQ(CopyLatestMonitor::isCopyLatestShortcut(GetParam().event), GetParam().copies);
}

INSTANTIATE_TEST_SUITE_P(
    Chords, CopyLatestShortcutRule,
    ::testing::Values(ChordCase { "ControlAltV", key(Type::keyDown, 9, kControl | kOption), true },
                      ChordCase { "WithShift", key(Type::keyDown, 9, kControl | kOption | InputEvent::flagShift), false },
                      ChordCase { "WithSuper", key(Type::keyDown, 9, kControl | kOption | InputEvent::flagCommand), false },
                      ChordCase { "WithCapsLockOn", key(Type::keyDown, 9, kControl | kOption | InputEvent::flagCapsLock),
                                  false },
                      ChordCase { "WithFn", key(Type::keyDown, 9, kControl | kOption | InputEvent::flagFn), false },
                      ChordCase { "ControlOnly", key(Type::keyDown, 9, kControl), false },
                      ChordCase { "AltOnly", key(Type::keyDown, 9, kOption), false },
                      ChordCase { "PlainV", key(Type::keyDown, 9, 0), false },
                      ChordCase { "AnotherKey", key(Type::keyDown, 8, kControl | kOption), false },
                      ChordCase { "Release", key(Type::keyUp, 9, kControl | kOption), false },
                      // Bits no modifier of the rule uses do not spoil the chord.
                      ChordCase { "UnrelatedBits", key(Type::keyDown, 9, kControl | kOption | 0x100), true }),
    [](const ::testing::TestParamInfo<ChordCase>& info) { return std::string(info.param.name); });

// Counts the key presses that reach a widget.
class KeyCounter : public QObject {
public:
    // Number of KeyPress events that reached the field's filter; the tests read 0 as the field
    // never receiving the chord.
    int count = 0;

protected:
    // Returns false so every event still goes on to the widget: the counter only observes and
    // never takes anything.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress)
            ++count;
        return false;
    }
};

// The FakeInputEventTap given to the monitor and the short-lived ones that emit all share record.
// An event emitted through a new FakeInputEventTap(record) therefore reaches the installed
// monitor.
class CopyLatestMonitorTest : public ::testing::Test {
protected:
    // The monitor owns the tap, reads our own windows' key events with `read`, and calls the last
    // lambda once per copy, which counts in `copies`. With withTap false it gets a null tap.
    std::unique_ptr<CopyLatestMonitor> make(bool withTap = true)
    {
        std::unique_ptr<InputEventTap> tap;
        if (withTap)
            tap = std::make_unique<FakeInputEventTap>(record);
        // Our windows' key events carry the tap's form in their native fields here:
        // key code in the scan code, flags in the native modifiers.
        auto read = [](const QKeyEvent& event) -> std::optional<InputEvent> {
            // Always reports keyDown, whatever the QKeyEvent type, so a ShortcutOverride and a
            // KeyPress are read alike. The send lambdas below put the key code and flags in
            // exactly these native fields.
            return key(Type::keyDown, qint64(event.nativeScanCode()), event.nativeModifiers());
        };
        // The copy callback captures this, so the monitor must not outlive the fixture.
        return std::make_unique<CopyLatestMonitor>(scheduler, std::move(tap), read, [this] { ++copies; });
    }

    // Emits and then runs the posted steps, so `copies` already reflects the event; the monitor
    // only posts from the tap's callback (see the 0 checked before runPending in the first test).
    void emit(const InputEvent& event)
    {
        FakeInputEventTap(record).emit(event);
        scheduler.runPending();
    }

    // Runs nothing until runPending is called, which lets the tests see what is posted but not yet
    // done.
    FakeScheduler scheduler;
    std::shared_ptr<FakeInputEventTap::Record> record = std::make_shared<FakeInputEventTap::Record>();
    int copies = 0;
};

} // namespace

TEST_F(CopyLatestMonitorTest, EachPressCopiesOnceOnTheMainThread)
{
    auto monitor = make();
    ASSERT_TRUE(monitor->install());
    // Key up is requested too, because a release is what frees the next press to copy.
    EXPECT_EQ(record->mask, InputEvent::maskBit(Type::keyDown) | InputEvent::maskBit(Type::keyUp));

    FakeInputEventTap(record).emit(key(Type::keyDown, 9, kControl | kOption));
    EXPECT_EQ(copies, 0) << "the tap's thread only posts";
    scheduler.runPending();
    EXPECT_EQ(copies, 1);

    // Held: the key repeats without a release in between.
    emit(key(Type::keyDown, 9, kControl | kOption));
    // A second keyDown with no keyUp between counts as the held key repeating: copies stays 1.
    emit(key(Type::keyDown, 9, kControl | kOption));
    EXPECT_EQ(copies, 1);
    // The release frees the chord, so the following press copies again: 1 becomes 2.
    emit(key(Type::keyUp, 9, kControl | kOption));
    emit(key(Type::keyDown, 9, kControl | kOption));
    EXPECT_EQ(copies, 2);
    emit(key(Type::keyUp, 9, kControl | kOption));
}

TEST_F(CopyLatestMonitorTest, ModifiersAddedWhileVIsHeldDoNotCopy)
{
    auto monitor = make();
    ASSERT_TRUE(monitor->install());
    // V typed, then Control and Alt pressed while it is still down and repeating.
    emit(key(Type::keyDown, 9, 0));
    // V went down plain before Control and Alt, so this repeat is the same held key and does not
    // copy.
    emit(key(Type::keyDown, 9, kControl | kOption));
    EXPECT_EQ(copies, 0);
    emit(key(Type::keyUp, 9, kControl | kOption));
    // A chord that did not count leaves the next press free to copy.
    emit(key(Type::keyDown, 9, kControl | kOption | InputEvent::flagShift));
    // The Shift chord neither copied nor blocked anything; after its release, the plain chord
    // copies: copies becomes 1.
    emit(key(Type::keyUp, 9, kControl | kOption | InputEvent::flagShift));
    emit(key(Type::keyDown, 9, kControl | kOption));
    EXPECT_EQ(copies, 1);
}

TEST_F(CopyLatestMonitorTest, EventsAfterTheMonitorIsGoneDoNothing)
{
    auto monitor = make();
    ASSERT_TRUE(monitor->install());
    FakeInputEventTap(record).emit(key(Type::keyDown, 9, kControl | kOption));
    // Destroying the monitor stops the tap exactly once while its press is still posted.
    monitor.reset();
    EXPECT_EQ(record->stopCount, 1);
    // The posted step still runs, but it finds no monitor, so copies stays 0.
    scheduler.runPending();
    EXPECT_EQ(copies, 0);
}

TEST_F(CopyLatestMonitorTest, OurOwnWindowsNeverReceiveTheChord)
{
    auto monitor = make();
    ASSERT_TRUE(monitor->install());
    QLineEdit field;
    KeyCounter received;
    field.installEventFilter(&received);

    // Sends a V with Control and Alt held, putting keyCode and flags into the native scan code and
    // native modifiers that `read` looks at. Only a press carries the text "v". sendEvent returns
    // what the handler or a filter on the way returned.
    auto send = [&](QEvent::Type type, quint32 keyCode, quint64 flags) {
        QKeyEvent event(type, Qt::Key_V, Qt::ControlModifier | Qt::AltModifier, keyCode, 0, quint32(flags),
                        type == QEvent::KeyPress ? QStringLiteral("v") : QString());
        return QApplication::sendEvent(&field, &event);
    };
    // Both the ShortcutOverride and the press come back handled, and neither reaches the field's
    // counter.
    EXPECT_TRUE(send(QEvent::ShortcutOverride, 9, kControl | kOption));
    EXPECT_TRUE(send(QEvent::KeyPress, 9, kControl | kOption));
    EXPECT_EQ(received.count, 0);
    EXPECT_EQ(copies, 0) << "the tap copies this press; the window only must not get it";

    // Other keys, and the chord with Caps Lock on or Shift held, go on to the field.
    send(QEvent::KeyPress, 8, kControl | kOption);
    // Caps Lock makes the chord fail the rule, so the press goes on to the field; Shift on the
    // next line does the same.
    send(QEvent::KeyPress, 9, kControl | kOption | InputEvent::flagCapsLock);
    send(QEvent::KeyPress, 9, kControl | kOption | InputEvent::flagShift);
    // Three presses reached the field: key 8, the Caps Lock chord and the Shift chord.
    EXPECT_EQ(received.count, 3);
    EXPECT_EQ(copies, 0);
}

TEST_F(CopyLatestMonitorTest, WithoutATapOurOwnWindowsStillCopyOncePerPress)
{
    // With installation refused the monitor has no tap, so the filter on our windows must do the
    // copying itself.
    record->refuseInstall = true;
    auto monitor = make();
    EXPECT_FALSE(monitor->install());
    QLineEdit field;
    KeyCounter received;
    field.installEventFilter(&received);
    // `repeat` sets the event's autorepeat flag.
    auto press = [&](bool repeat) {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier | Qt::AltModifier, 9, 0,
                        quint32(kControl | kOption), QStringLiteral("v"), repeat);
        return QApplication::sendEvent(&field, &event);
    };
    EXPECT_TRUE(press(false));
    EXPECT_TRUE(press(true));
    // The autorepeat press is swallowed like the first one but does not copy again: two presses
    // give 1.
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(received.count, 0);
}
