// The status menu as widgets: items left out when their command is missing, kept items
// surviving rebuilds, the recent submenu filled on opening, and the header following the status.
#include "Pelmor_Voice/ShellTestSupport.h"

#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MenuHeaderModel.h"
#include "Pelmor_Voice/RecentTranscripts.h"
#include "Pelmor_Voice/StatusMenu.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

namespace {

// Returns, in menu order, the text of each action that would appear as a titled item; separators,
// hidden actions and actions with empty text are skipped, so an item hidden by availability or by
// state does not count as shown.
QStringList titles(const QMenu* menu)
{
    QStringList out;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator() && action->isVisible() && !action->text().isEmpty())
            out.append(action->text());
    }
    return out;
}

// Searches every action, hidden ones included, for an exact text match and returns the first, or
// nullptr when none matches; the caller at the paste trigger dereferences the result, so that item
// must exist.
QAction* actionTitled(const QMenu* menu, const QString& title)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == title)
            return action;
    }
    return nullptr;
}

// Every test gets a menu whose command handler records each command with its argument, and whose
// availability answers no for openWords and reportBug only.
class StatusMenuTest : public ::testing::Test {
protected:
    StatusMenuTest()
    {
        menu.setShowsWidgets(false);
        menu.setCommandHandler([this](MenuCommand command, const QString& argument) {
            invoked.append({command, argument});
        });
        // Any command other than these two counts as available, so the matching items are the only
        // ones the availability check removes.
        menu.setAvailability([](MenuCommand command) {
            return command != MenuCommand::openWords && command != MenuCommand::reportBug;
        });
    }

    // Members are built in declaration order, so the header model exists before the menu that is
    // constructed from it.
    ShellTestSupport::LanguageScope language;
    MenuHeaderModel header;
    StatusMenu menu{header};
    // Each triggered command in order, so the tests can check both which commands fired and how
    // many times.
    QList<std::pair<MenuCommand, QString>> invoked;
};

} // namespace

TEST_F(StatusMenuTest, LeavesOutUnavailableCommandsAndKeepsItsFiveItems)
{
    // Other inputs keep their defaults; signing in and authorizing are both set so that the
    // sign-out item is expected.
    StatusMenuComposition::MenuInputs in;
    in.signedIn = in.authorized = true;
    in.meetingTitle = localized("meeting.start");
    in.appName = QStringLiteral("Pelmor Roduv");
    menu.rebuild(in);
    const QStringList shown = titles(menu.menu());
    EXPECT_FALSE(shown.contains(localized("menu.myWords")));
    EXPECT_FALSE(shown.contains(localized("menu.feedback")));
    EXPECT_TRUE(shown.contains(localized("menu.pasteLast")));
    EXPECT_TRUE(shown.contains(localized("menu.signOut")));
    EXPECT_TRUE(shown.contains(localized("meeting.start")));
    // The quit item comes last and carries the app name passed in the inputs.
    EXPECT_EQ(shown.last(), localized("menu.quit", "Pelmor Roduv"));

    // The pointer is kept across a retitle and a second rebuild to prove that the same action
    // object is reused rather than replaced.
    QAction* meeting = menu.meetingItem();
    menu.setMeetingTitle(localized("meeting.stop"));
    menu.rebuild(in);
    EXPECT_EQ(menu.meetingItem(), meeting);
    EXPECT_TRUE(menu.menu()->actions().contains(meeting));
    meeting->trigger();
    actionTitled(menu.menu(), localized("menu.pasteLast"))->trigger();
    // Exactly two entries after two rebuilds show that rebuilding does not connect a kept item a
    // second time.
    EXPECT_EQ(invoked, (QList<std::pair<MenuCommand, QString>>{{MenuCommand::toggleMeeting, {}},
                                                               {MenuCommand::pasteLast, {}}}))
        << "kept items trigger once however often the menu is rebuilt";

    // The update item exists before any update is known but stays hidden; setUpdate with a version
    // makes it visible with that version in its title.
    EXPECT_FALSE(menu.updateItem()->isVisible());
    menu.setUpdate(QStringLiteral("3.0"), std::nullopt);
    EXPECT_TRUE(menu.updateItem()->isVisible());
    EXPECT_EQ(menu.updateItem()->text(), localized("menu.updateAvailable", "3.0"));
    menu.setTidyShortcut(QKeySequence("Ctrl+Alt+T"));
    EXPECT_EQ(menu.tidyItem()->shortcut(), QKeySequence("Ctrl+Alt+T"));
}

TEST_F(StatusMenuTest, TheRecentSubmenuFillsWhenItOpens)
{
    const DeliveryRecord record(QStringLiteral("t1"), QStringLiteral("hello there"), DictationMode::bilingual,
                                std::nullopt, std::nullopt, QDateTime::currentDateTimeUtc(), DeliveryOutcome::pasted);
    StatusMenuComposition::RecentInputs recent;
    recent.transcripts = {record};
    recent.now = QDateTime::currentDateTimeUtc();
    // The source is queried only when the submenu opens; the lambda captures the local inputs by
    // reference and returns a copy of them on each call.
    menu.setRecentSource([&recent] { return recent; });
    // Even an empty set of inputs creates the recent submenu.
    menu.rebuild({});
    ASSERT_NE(menu.recentMenu(), nullptr);
    // Nothing is filled at rebuild time; the entries are made from the source only on opening.
    EXPECT_TRUE(menu.recentMenu()->actions().isEmpty());
    // Emitting aboutToShow by hand fills the submenu without ever showing a window.
    Q_EMIT menu.recentMenu()->aboutToShow();
    // The title is computed with the same record and the same now as the source, so it matches the
    // entry exactly.
    QAction* copy = actionTitled(menu.recentMenu(), RecentTranscripts::menuTitle(record, recent.now));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->toolTip(), QStringLiteral("hello there"));
    copy->trigger();
    // Triggering an entry sends copyTranscript with the record's id, not its text, as the
    // argument.
    EXPECT_EQ(invoked, (QList<std::pair<MenuCommand, QString>>{{MenuCommand::copyTranscript, "t1"}}));
}

TEST_F(StatusMenuTest, TheHeaderTakesTheStatus)
{
    // Only the header fields are checked; the symbol is set to give a complete appearance.
    StatusMenuComposition::StatusAppearance look;
    look.headerState = QStringLiteral("Ready");
    look.headerAccount = QStringLiteral("mina@example.com");
    look.symbol = QStringLiteral("doc.on.clipboard");
    menu.applyStatus(look);
    EXPECT_EQ(header.state(), QStringLiteral("Ready"));
    EXPECT_EQ(header.account(), QStringLiteral("mina@example.com"));
}
