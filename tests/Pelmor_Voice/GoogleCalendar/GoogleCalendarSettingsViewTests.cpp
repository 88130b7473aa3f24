// The Google Calendar section of the meeting settings over a scripted source: what each
// state of the source shows, in English and Korean, light and dark, and what the controls ask.
#include "Pelmor_Voice/ShellTestSupport.h"

#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/CheckboxToggle.h"
#include "Pelmor_Voice/GoogleCalendarSettingsView.h"
#include "Pelmor_Voice/GoogleMeetingCalendarProviding.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MeetingSecondaryButton.h"
#include "Pelmor_Voice/MeetingSettingsCard.h"
#include "Pelmor_Voice/MiniSwitch.h"
#include "Pelmor_Voice/SettingsToggleRow.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Platform/fake/FakeScheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A source whose state the test sets; its operations are recorded.
class ScriptedGoogleSource final : public GoogleMeetingCalendarProviding {
public:
    // Each getter returns its public field as it stands. A test edits the fields directly and then
    // calls announce() so that the view reads them again.
    std::optional<GoogleCalendarAccount> account() const override { return connected; }
    std::vector<GoogleCalendarChoice> calendars() const override { return list; }
    QSet<QString> selectedIDs() const override { return selected; }
    QString status() const override { return statusLine; }
    bool busy() const override { return syncing; }
    bool connecting() const override { return signingIn; }
    bool needsConsent() const override { return consent; }
    std::optional<QDateTime> lastSynced() const override { return synced; }
    bool enabled() const override { return on; }
    // Logs the call as "enabled 1" or "enabled 0", because the bool is formatted as a number. It
    // keeps the value and emits changed, so the view redraws the switch as it would for a real
    // source.
    void setEnabled(bool enabled) override
    {
        calls << QStringLiteral("enabled %1").arg(enabled);
        on = enabled;
        Q_EMIT changed();
    }
    // The section never drives these hooks, so they do nothing here.
    void setLoginHint(std::function<std::optional<QString>()>) override {}
    void setAccessAllowed(std::function<bool()>) override {}
    void start() override {}
    void stop() override {}
    void setOnEvents(EventsHandler) override {}
    void setOnSynchronized(std::function<void()>) override {}
    // Only logs the request and finishes at once. The state stays as the test set it, so a click
    // on Connect changes nothing on screen.
    QCoro::Task<void> connectAccount() override
    {
        calls << QStringLiteral("connect");
        co_return;
    }
    void disconnectAccount() override { calls << QStringLiteral("disconnect"); }
    // The ISO time in the log lets a test compare it with the fake scheduler's clock. That shows
    // which time the view passed to sync.
    QCoro::Task<void> sync(QDateTime now) override
    {
        calls << QStringLiteral("sync ") + now.toString(Qt::ISODate);
        co_return;
    }
    // Logs "calendar <id> 1" or "calendar <id> 0" and updates the chosen set before emitting
    // changed. This is why the selected count in the label moves right after a checkbox click.
    void setCalendar(const QString& id, bool chosen) override
    {
        calls << QStringLiteral("calendar %1 %2").arg(id).arg(chosen);
        if (chosen)
            selected.insert(id);
        else
            selected.remove(id);
        Q_EMIT changed();
    }
    int upcomingVideoMeetingCount() const override { return videoMeetings; }
    QCoro::Task<RecordingCalendarMatch> calendarMatch(RecordingMetadata) override { co_return RecordingCalendarMatch(); }

    // Emits changed without touching any field. Tests call it after editing fields so the view
    // picks up the new state.
    void announce() { Q_EMIT changed(); }
    // Back to a source that has never connected.
    void reset()
    {
        connected.reset();
        list.clear();
        selected.clear();
        statusLine = QStringLiteral("Connect Google Calendar to choose your calendars.");
        syncing = signingIn = consent = false;
        synced.reset();
        // The switch goes back on, so a row that turned it off cannot leak into the next row.
        on = true;
        videoMeetings = 0;
    }

    // Empty means no account is connected; arrange() fills it for every state from connected on.
    std::optional<GoogleCalendarAccount> connected;
    std::vector<GoogleCalendarChoice> list;
    QSet<QString> selected;
    QString statusLine = QStringLiteral("Connect Google Calendar to choose your calendars.");
    bool syncing = false;
    bool signingIn = false;
    bool consent = false;
    std::optional<QDateTime> synced;
    bool on = true;
    int videoMeetings = 0;
    // Every operation in call order. Tests compare the whole list, so both order and exact wording
    // matter.
    QStringList calls;
};

// Builds a choice whose primary flag is either true or absent, never false, with the role fixed to
// "owner". A missing summary makes the view fall back to its own name, shown as "Primary
// calendar".
GoogleCalendarChoice choice(const QString& id, std::optional<QString> summary, bool primary = false)
{
    return GoogleCalendarChoice{id, std::move(summary), primary ? std::optional<bool>(true) : std::nullopt,
                                QStringLiteral("owner"), std::nullopt};
}

// The source's states the section is drawn in.
enum class State { notConnected, connecting, connected, syncing, renewAccess };

// Always starts from reset(), so states never mix. Not connected is the bare reset, and connecting
// only sets the sign-in flag with no account. Every later state shares one account, five
// calendars, two of them chosen, and three video meetings, then adds its own flags.
void arrange(ScriptedGoogleSource& source, State state)
{
    source.reset();
    if (state == State::notConnected)
        return;
    if (state == State::connecting) {
        source.signingIn = true;
        return;
    }
    source.connected = GoogleCalendarAccount{QStringLiteral("u-ada"), QStringLiteral("ada@example.com")};
    source.list = {choice("ada@example.com", std::nullopt, true), choice("c2", QStringLiteral("Design reviews")),
                   choice("c3", QStringLiteral("Hiring")), choice("c4", QStringLiteral("Offsites")),
                   choice("c5", QStringLiteral("A very long calendar name that goes on and on past the width of the "
                                               "section and then some more, so that it needs a third line to be shown"))};
    // The primary calendar and c3 are chosen, which gives the "2 selected" label that the text
    // test expects.
    source.selected = {QStringLiteral("ada@example.com"), QStringLiteral("c3")};
    // A fixed local time whose short format the text test rebuilds with the current QLocale.
    source.synced = QDateTime(QDate(2026, 3, 2), QTime(14, 5), Qt::LocalTime);
    source.videoMeetings = 3;
    source.statusLine = QStringLiteral("Connected · checks for changes every five minutes.");
    if (state == State::syncing)
        source.syncing = true;
    // Renewing access keeps the account and calendars but raises the consent flag and swaps the
    // status line.
    if (state == State::renewAccess) {
        source.consent = true;
        source.statusLine = QStringLiteral("Reconnect Google Calendar to allow read-only access.");
    }
}

class GoogleCalendarSettingsViewTest : public ::testing::Test {
protected:
    // Fonts are registered once per process so every snapshot draws with the same faces. The
    // destructor puts English back so that a test which switched to Korean cannot change the next
    // test.
    GoogleCalendarSettingsViewTest() { ShellTestSupport::registerFontsOnce(); }
    ~GoogleCalendarSettingsViewTest() override { setUILanguage(QStringLiteral("en")); }

    // Processing events after the switch lets the language change reach the widgets before the
    // test reads their texts.
    void useLanguage(const QString& code)
    {
        setUILanguage(code);
        QCoreApplication::processEvents();
    }

    ShellTestSupport::LanguageScope language;
    FakeScheduler scheduler;
    ScriptedGoogleSource source;
};

// The section in its card, drawn at the pane's width.
QImage snapshot(QWidget& card, bool dark)
{
    ViewEnvironment::forceColorScheme(&card, dark ? ColorScheme::dark : ColorScheme::light);
    // The card is first shown at a fixed 520 by 200 so a layout runs. It is then resized to the
    // height it asks for at 520 wide, or to its size hint when heightForWidth returns 0 or less,
    // with another event pass to settle the new layout.
    card.resize(520, 200);
    card.show();
    QCoreApplication::processEvents();
    card.resize(520, card.heightForWidth(520) > 0 ? card.heightForWidth(520) : card.sizeHint().height());
    QCoreApplication::processEvents();
    // The image is twice the widget size with a device pixel ratio of 2, so the card draws as on a
    // high-density screen. It is filled with the page colour first, so any area the card leaves
    // unpainted has a known colour.
    QImage image(card.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(dark ? BrandPalette::brandNight() : BrandPalette::brandPaper());
    // Only DrawChildren is passed, without DrawWindowBackground, so the card's window background
    // is not filled and the prefilled colour shows through.
    card.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

TEST_F(GoogleCalendarSettingsViewTest, EveryStateDrawsInBothLanguagesAndAppearances)
{
    // When this variable names a folder, every picture is also saved there as a PNG; when it is
    // unset, nothing is written.
    const QString keep = qEnvironmentVariable("PV_VIEW_SNAPSHOT_DIR");
    const QList<QPair<State, QString>> states = {{State::notConnected, "not-connected"},
                                                 {State::connecting, "connecting"},
                                                 {State::connected, "connected"},
                                                 {State::syncing, "syncing"},
                                                 {State::renewAccess, "renew-access"}};
    QMap<QString, QImage> pictures;
    // Two languages by two schemes by five states gives 20 pictures, each keyed as
    // google-calendar-<state>-<language>-<scheme>.
    for (const QString& code : {QStringLiteral("en"), QStringLiteral("ko")}) {
        useLanguage(code);
        for (const bool dark : {false, true}) {
            for (const auto& [state, name] : states) {
                const QString key = QStringLiteral("google-calendar-%1-%2-%3").arg(name, code, dark ? "dark" : "light");
                SCOPED_TRACE(key.toStdString());
                arrange(source, state);
                // A fresh card and view for each picture. The layout reparents the view to the
                // card, which deletes it at the end of the iteration.
                MeetingSettingsCard card;
                auto* view = new GoogleCalendarSettingsView(source, scheduler.clock());
                card.contentLayout()->addWidget(view);
                // Only the connected state opens the calendar list, so its rows and the long
                // wrapping name appear only in that picture.
                if (state == State::connected)
                    view->toggleCalendarList();
                const QImage image = snapshot(card, dark);
                const QColor face = dark ? BrandPalette::brandInk() : BrandPalette::brandCard();
                // More than 1500 pixels must differ from the card's face colour, which fails for a
                // card that drew nothing but its face.
                EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(image, face), 1500);
                pictures.insert(key, image);
                if (!keep.isEmpty()) {
                    QDir().mkpath(keep);
                    image.save(QDir(keep).filePath(key + QStringLiteral(".png")));
                }
            }
        }
    }
    // Each state must change with the scheme and with the language. Every state except
    // not-connected must also look different from the not-connected English light picture.
    for (const auto& entry : states) {
        const State state = entry.first;
        const QString name = entry.second;
        const auto picture = [&](const char* code, const char* scheme) {
            return pictures.value(QStringLiteral("google-calendar-%1-%2-%3").arg(name, code, scheme));
        };
        EXPECT_NE(picture("en", "light"), picture("en", "dark")) << name.toStdString();
        EXPECT_NE(picture("en", "light"), picture("ko", "light")) << name.toStdString();
        if (state != State::notConnected) {
            EXPECT_NE(picture("en", "light"), pictures.value(QStringLiteral("google-calendar-not-connected-en-light")))
                << name.toStdString();
        }
    }
}

TEST_F(GoogleCalendarSettingsViewTest, TheTextsFollowTheSourceAndTheLanguage)
{
    arrange(source, State::notConnected);
    GoogleCalendarSettingsView view(source, scheduler.clock());
    // The view knows the default not-connected line, so it shows it translated after the language
    // changes, unlike the timeout line below.
    EXPECT_EQ(view.statusText(), "Connect Google Calendar to choose your calendars.");
    EXPECT_TRUE(view.emailText().isEmpty());
    EXPECT_TRUE(view.lastSyncedText().isEmpty());
    useLanguage("ko");
    EXPECT_EQ(view.statusText(), "Google 캘린더를 연결하면 원하는 캘린더를 고를 수 있어요.");
    EXPECT_EQ(view.connectButton()->text(), "Google 캘린더 연결");
    // Another status is shown as it is, in either language.
    source.statusLine = QStringLiteral("Google sign-in timed out. Choose Connect Google Calendar to try again.");
    source.announce();
    EXPECT_EQ(view.statusText(), source.statusLine);
    useLanguage("en");
    EXPECT_EQ(view.statusText(), source.statusLine);

    // Connected, before the first sync: no counts and no time.
    arrange(source, State::connected);
    // arrange() sets a sync time, so it is cleared here to model an account that has not yet
    // finished a pass.
    source.synced.reset();
    source.announce();
    EXPECT_EQ(view.emailText(), "ada@example.com");
    EXPECT_TRUE(view.countsText().isEmpty());
    EXPECT_TRUE(view.lastSyncedText().isEmpty());
    // Five calendars, two chosen; the primary one without a name.
    source.synced = QDateTime(QDate(2026, 3, 2), QTime(14, 5), Qt::LocalTime);
    source.announce();
    // The counts come from the scripted state: five calendars, two chosen and three video
    // meetings. The time is built with the same QLocale, so the check holds in any locale.
    EXPECT_EQ(view.calendarsLabel(), "Calendars · 2 selected");
    EXPECT_EQ(view.countsText(), "5 calendars · 3 video meetings in the next seven days");
    EXPECT_EQ(view.lastSyncedText(), "Last synced " + QLocale().toString(QTime(14, 5), QLocale::ShortFormat));
    ASSERT_EQ(view.calendarLabels().size(), 5);
    // The primary calendar has no summary, so its label is the fallback name plus the primary tag.
    // In Korean only the tag is translated; the fallback name stays as it is.
    EXPECT_EQ(view.calendarLabels().first(), "Primary calendar · Primary");
    EXPECT_FALSE(view.isCalendarListOpen());
    useLanguage("ko");
    EXPECT_EQ(view.calendarsLabel(), "캘린더 · 2개 선택됨");
    EXPECT_EQ(view.countsText(), "캘린더 5개 · 앞으로 7일간 화상 미팅 3건");
    EXPECT_EQ(view.calendarLabels().first(), "Primary calendar · 기본");
}

TEST_F(GoogleCalendarSettingsViewTest, TheButtonsFollowTheTable)
{
    struct Row {
        const char* name;
        std::function<void(ScriptedGoogleSource&)> arrange;
        QStringList shown; // labels, in order; a trailing "-" marks a disabled button
    };
    const auto withAccount = [](ScriptedGoogleSource& s) {
        arrange(s, State::connected);
    };
    // Rows that set a single flag, such as busy or consent without an account, rely on the reset
    // before each row, so only that flag differs from a never-connected source.
    const QList<Row> rows = {
        {"not connected", [](ScriptedGoogleSource& s) { arrange(s, State::notConnected); }, {"Connect Google Calendar"}},
        {"signing in", [](ScriptedGoogleSource& s) { arrange(s, State::connecting); }, {"Connecting…-"}},
        {"busy without account", [](ScriptedGoogleSource& s) { s.syncing = true; }, {"Connect Google Calendar-"}},
        {"connected", withAccount, {"Sync now", "Disconnect"}},
        {"syncing", [](ScriptedGoogleSource& s) { arrange(s, State::syncing); }, {"Syncing…-", "Disconnect"}},
        {"switched off", [&](ScriptedGoogleSource& s) { withAccount(s); s.on = false; }, {"Sync now-", "Disconnect"}},
        {"reconnecting with account", [&](ScriptedGoogleSource& s) { withAccount(s); s.signingIn = true; },
         {"Sync now-", "Disconnect-"}},
        {"access to renew", [](ScriptedGoogleSource& s) { arrange(s, State::renewAccess); },
         {"Reconnect Google Calendar", "Disconnect"}},
        {"renewing", [](ScriptedGoogleSource& s) { arrange(s, State::renewAccess); s.signingIn = true; },
         {"Connecting…-", "Disconnect-"}},
        {"renew without account", [](ScriptedGoogleSource& s) { s.consent = true; }, {"Reconnect Google Calendar"}},
    };
    GoogleCalendarSettingsView view(source, scheduler.clock());
    view.show();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The reset and announce run for every row, so flags from the previous row never carry
        // over and the view redraws from this state alone.
        source.reset();
        row.arrange(source);
        source.announce();
        QStringList shown;
        // Buttons are read in a fixed order (sync, connect, disconnect) and counted only when
        // visible within the view, so a hidden button drops out of the list.
        for (MeetingSecondaryButton* button : {view.syncButton(), view.connectButton(), view.disconnectButton()}) {
            if (button->isVisibleTo(&view))
                shown.append(button->text() + (button->isEnabled() ? "" : "-"));
        }
        EXPECT_EQ(shown, row.shown);
    }
}

TEST_F(GoogleCalendarSettingsViewTest, TheControlsCallTheSource)
{
    arrange(source, State::connected);
    GoogleCalendarSettingsView view(source, scheduler.clock());
    view.resize(520, 600);
    view.show();
    QCoreApplication::processEvents();
    QTest::mouseClick(view.calendarsHeader(), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_TRUE(view.isCalendarListOpen());
    ASSERT_EQ(view.calendarBoxes().size(), 5);
    // The boxes follow the calendar order: arrange() chose the primary calendar but not c2.
    EXPECT_TRUE(view.calendarBoxes().at(0)->isChecked());
    EXPECT_FALSE(view.calendarBoxes().at(1)->isChecked());
    QTest::mouseClick(view.calendarBoxes().at(1), Qt::LeftButton);
    EXPECT_EQ(view.calendarsLabel(), "Calendars · 3 selected");
    QTest::mouseClick(view.syncButton(), Qt::LeftButton);
    QTest::mouseClick(view.enabledRow()->toggle(), Qt::LeftButton);
    QTest::mouseClick(view.disconnectButton(), Qt::LeftButton);
    // The fake clock does not move between the click and this check, so its now() is the time the
    // view handed to sync. The switch was on, hence "enabled 0", and the scripted disconnect
    // leaves the account in place.
    EXPECT_EQ(source.calls, (QStringList{"calendar c2 1", "sync " + scheduler.clock().now().toString(Qt::ISODate),
                                         "enabled 0", "disconnect"}));

    // While signing in no calendar can be changed.
    source.calls.clear();
    source.signingIn = true;
    source.announce();
    QTest::mouseClick(view.calendarBoxes().at(2), Qt::LeftButton);
    EXPECT_FALSE(view.calendarBoxes().at(2)->isEnabled());
    EXPECT_TRUE(source.calls.isEmpty());

    // Back to the never-connected state, where the connect button shows. Processing events lets
    // the layout show it before the click.
    source.reset();
    source.announce();
    QCoreApplication::processEvents();
    QTest::mouseClick(view.connectButton(), Qt::LeftButton);
    EXPECT_EQ(source.calls, (QStringList{"connect"}));
}
