// Which holds the keyboard layout takes for itself: keymaps compiled from their names, and
// the live keymap of an X server of the test's own changed with setxkbmap.
#include <gtest/gtest.h>

#include "Platform/linux/XkbKeyboardLayout.h"
#include "support/PrivateXServer.h"
#include "support/TestEnvironment.h"

#include <QProcess>
#include <QStandardPaths>

namespace {

// Stored key codes of the modifier keys.
constexpr quint16 kControl = 59;
// The modifier keys here are used only as hold entries in the rows below; XkbKeyboardLayout is
// expected to map them onto keys of the X keymap.
constexpr quint16 kShift = 56;
constexpr quint16 kOption = 58;
constexpr quint16 kRightOption = 61;
constexpr quint16 kCommand = 55;
constexpr quint16 kCapsLock = 57;
constexpr quint16 kFn = 63;

// One row: the layouts and options given both to the named compile and to setxkbmap, the keys held
// in the listed order, and whether the layout should claim that hold. Some rows repeat a hold in
// both orders, so order must not change the answer.
struct ClaimCase {
    const char* layouts;
    const char* options;
    QList<quint16> hold;
    bool claimed;
};

// Built once on first call and returned by reference, so both tests walk the same rows without
// copying them.
const QList<ClaimCase>& claimCases()
{
    static const QList<ClaimCase> cases = {
        { "us", "", { kControl }, false },
        { "us", "", { kControl, kShift }, false },
        { "us,ru", "grp:ctrl_shift_toggle", { kControl }, false },
        { "us,ru", "grp:ctrl_shift_toggle", { kControl, kShift }, true },
        { "us,ru", "grp:ctrl_shift_toggle", { kShift, kControl }, true },
        { "us,ru", "grp:alt_shift_toggle", { kControl, kShift }, false },
        { "us,ru", "grp:alt_shift_toggle", { kOption, kShift }, true },
        { "us,ru", "grp:caps_toggle", { kControl, kShift }, false },
        { "us,ru", "grp:caps_toggle", { kCapsLock }, true },
        { "us,ru", "grp:toggle", { kRightOption }, true },
        { "us,ru", "grp:win_space_toggle", { kCommand }, false },
        { "kr", "korean:ralt_hangul", { kRightOption }, true },
        { "kr", "korean:ralt_hangul", { kOption, kShift }, false },
        { "kr", "korean:ralt_hanja", { kRightOption }, true },
        // Right Alt as a group shift while held still reaches the tap as right Alt.
        { "us,ru", "grp:switch", { kRightOption }, false },
        // Fn has no place on an X keyboard: nothing to claim.
        { "us,ru", "grp:ctrl_shift_toggle", { kFn }, false },
    };
    return cases;
}

// Runs setxkbmap against the test's own display. The first "-option" with an empty value clears
// options left by an earlier call, because setxkbmap otherwise adds to them; without it the rows
// would not be independent.
bool setKeymap(const QByteArray& display, const QString& layouts, const QString& options)
{
    QStringList arguments { QStringLiteral("-display"), QString::fromLatin1(display), QStringLiteral("-layout"), layouts,
                            QStringLiteral("-option"), QString() };
    // An empty option string adds nothing, so a row like "us" ends with no options at all.
    if (!options.isEmpty())
        arguments << QStringLiteral("-option") << options;
    QProcess setxkbmap;
    setxkbmap.start(QStringLiteral("setxkbmap"), arguments);
    // The result is true only if setxkbmap finished within 10 s, did not crash, and exited with 0;
    // a start failure or a timeout gives false.
    return setxkbmap.waitForFinished(10000) && setxkbmap.exitStatus() == QProcess::NormalExit
        && setxkbmap.exitCode() == 0;
}

} // namespace

TEST(XkbHoldClaims, KeymapsByNameClaimTheHoldsTheirOptionsGiveAUse)
{
    for (const ClaimCase& c : claimCases()) {
        // The trace shows only the first held key; every row has at least one, so first() is never
        // called on an empty list.
        SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(QLatin1String(c.layouts), QLatin1String(c.options)).arg(c.hold.first()).toStdString());
        EXPECT_EQ(XkbKeyboardLayout::claimsHoldInNamedKeymap(QLatin1String(c.layouts), QLatin1String(c.options), c.hold),
                  c.claimed);
    }
    // A layout name that cannot be compiled yields false, not a fault.
    EXPECT_FALSE(XkbKeyboardLayout::claimsHoldInNamedKeymap(QStringLiteral("no-such-layout"), {}, { kControl }));
}

TEST(XkbHoldClaims, TheSessionsKeymapFollowsSetxkbmap)
{
    // Skipped, not failed, when setxkbmap or the private X server is not available.
    if (QStandardPaths::findExecutable(QStringLiteral("setxkbmap")).isEmpty())
        GTEST_SKIP() << "needs setxkbmap (x11-xkb-utils)";
    PrivateXServer server;
    QString whyNot;
    if (!server.start(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    XkbKeyboardLayout layout(server.displayName());
    // Waits for the first keymap load before asking anything. The server's default keymap must not
    // claim Control plus Shift.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return layout.loads() > 0; }, 5000));
    EXPECT_EQ(layout.claimsHold({ kControl, kShift }), false);

    for (const ClaimCase& c : claimCases()) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(QLatin1String(c.layouts), QLatin1String(c.options)).toStdString());
        // The load count is taken before the change, so the wait below sees a load caused by this
        // row and not an earlier one.
        const int loads = layout.loads();
        ASSERT_TRUE(setKeymap(server.displayName(), QLatin1String(c.layouts), QLatin1String(c.options)));
        // The server's change notice alone brings the new keymap in.
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return layout.loads() > loads; }, 3000));
        // The claim answer is polled separately because it can trail the load count. The EXPECT_EQ
        // that follows reports the actual value if the wait timed out.
        EXPECT_TRUE(TestEnvironment::waitUntil([&] { return layout.claimsHold(c.hold) == c.claimed; }, 3000));
        EXPECT_EQ(layout.claimsHold(c.hold), c.claimed);
    }
}

TEST(XkbHoldClaims, WithoutAKeymapThereIsNoAnswer)
{
    // Assumes that no X server listens on this display, so no keymap is ever loaded.
    XkbKeyboardLayout layout(QByteArrayLiteral(":4711"));
    EXPECT_FALSE(layout.claimsHold({ kControl, kShift }));
}
