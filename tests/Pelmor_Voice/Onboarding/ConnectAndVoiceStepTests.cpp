// The connect and voice steps of onboarding over the loopback backend: the connection row
// in every status, connecting Gmail and Slack through the browser and polling, the voice
// step's sections, builds and statistics, the card editors and the preset columns, and
// pictures of both steps in both languages and appearances.
#include "Pelmor_Voice/APIClientHarness.h"
#include "Pelmor_Voice/App/RecordingEngine.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/CardEditor.h"
#include "Pelmor_Voice/Chip.h"
#include "Pelmor_Voice/ConnectRow.h"
#include "Pelmor_Voice/ConnectStep.h"
#include "Pelmor_Voice/Footer.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/LinkButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/OnboardingView.h"
#include "Pelmor_Voice/PresetColumn.h"
#include "Pelmor_Voice/PrimaryButton.h"
#include "Pelmor_Voice/SymbolImage.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/UILanguageObserver.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/VoiceStep.h"
#include "Pelmor_Voice/WrappingText.h"
#include "Platform/fake/FakeKeyboardLayout.h"
#include "Platform/fake/FakePermissionProbe.h"
#include "support/ResponseHold.h"

#include <QDir>
#include <QJsonArray>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Statuses = QMap<QString, QString>;
using Cards = QMap<QString, QString>;

// Builds the body the loopback backend returns for the voice summary: a "cards" object beside a
// "connections" object, as the reportStatuses helper and the picture shots feed it.
QJsonObject summaryJson(const QJsonObject& cards, const QJsonObject& connections)
{
    return QJsonObject { { "cards", cards }, { "connections", connections } };
}

// Nests each status under a "status" key, so {gmail: active} becomes {"gmail": {"status":
// "active"}}. An empty map gives an empty object, which leaves the model with no entry for any
// source.
QJsonObject statusesJson(const Statuses& statuses)
{
    QJsonObject connections;
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it)
        connections.insert(it.key(), QJsonObject { { "status", it.value() } });
    return connections;
}

// The widget drawn at twice the scale on the window's background; kept as a file when
// PV_VIEW_SNAPSHOT_DIR names a folder.
QImage snapshot(QWidget& widget, const QString& name, bool dark)
{
    // These two backgrounds are the colours the tests later pass to pixelsDifferingFrom, so that
    // count covers only pixels the widget itself painted.
    const QColor background = dark ? QColor(10, 15, 30) : QColor(245, 243, 238);
    // The image is twice the widget's size with a device pixel ratio of 2, so a 480x120 row
    // becomes 1120x240 pixels while the widget still paints in its own logical coordinates. This
    // is why the preset test doubles mapped points before reading pixels.
    QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    // The fill comes first because the render call passes only DrawChildren and no
    // DrawWindowBackground, so any area the widget leaves unpainted shows this colour.
    image.fill(background);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Writing files is opt-in: with the variable unset or empty, the image is only returned.
    const QString keep = qEnvironmentVariable("PV_VIEW_SNAPSHOT_DIR");
    if (!keep.isEmpty()) {
        // mkpath creates the whole chain of folders and also succeeds when they exist. The result
        // of save is not checked, so a failed write does not fail a test.
        QDir().mkpath(keep);
        image.save(QDir(keep).filePath(name + QStringLiteral(".png")));
    }
    return image;
}

// Texts and buttons inside `root` that are shown without the room they need.
QStringList cutOff(QWidget* root)
{
    QStringList cut;
    // isVisibleTo(root) asks whether the widget would show whenever root shows. Hidden children,
    // such as an error text kept hidden, are therefore not reported even though the root is drawn
    // off screen.
    const auto shown = [root](QWidget* widget) { return widget->isVisibleTo(root); };
    for (TextLine* line : root->findChildren<TextLine*>()) {
        // A line counts as cut when the text it displays is not its full text, which means it
        // lacked the width to draw it all.
        if (shown(line) && line->displayedText() != line->text())
            cut << QStringLiteral("line: ") + line->text();
    }
    for (WrappingText* text : root->findChildren<WrappingText*>()) {
        // A paragraph counts as cut when it is shorter than the height it needs at its current
        // width. The +1 allows one pixel of rounding: a height of 40 against a need of 41 passes,
        // while 40 against 42 is reported.
        if (shown(text) && text->height() + 1 < text->heightForWidth(text->width()))
            cut << QStringLiteral("paragraph: ") + text->text();
    }
    // A button counts as cut when it is narrower or shorter than its own size hint, in either
    // direction.
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (shown(button)
            && (button->width() < button->sizeHint().width() || button->height() < button->sizeHint().height()))
            cut << QStringLiteral("button: ") + button->text();
    }
    // Callers expect an empty list. Any failure prints each cut item with its kind and its text,
    // so the culprit can be named.
    return cut;
}

// The fixture is a signed-in API harness on the loopback backend, a fake permission probe and
// keyboard layout, a recording engine, and the onboarding model built on them. Widgets made
// through keep() live until a test clears widgets or until TearDown.
class ConnectVoiceStepTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // Fonts are registered before any widget measures text, so size hints, cut-off checks and
        // pictures all use the same faces.
        ShellTestSupport::registerFontsOnce();
        // English is set as the starting UI language, so texts compared through localized() begin
        // from a known language. Tests that need Korean switch with setUILanguage.
        language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
        // The harness has to be signed in before the model is built, because the model takes
        // t.auth() and t.client().
        t.startSignedIn();
        // The monitor's callback ignores every permission change. The monitor is declared before
        // the model, so it is destroyed after the model that holds it.
        monitor = std::make_unique<PermissionMonitor>(probe, t.h.scheduler, [](Permission) {}, nullptr);
        model = std::make_unique<OnboardingModel>(t.auth(), t.client(), *monitor, engine, *t.h.defaults, layout);
        OnboardingModel::Callbacks callbacks;
        // Instead of a browser, each URL the model asks to open is appended to `opened` and
        // reported back as opened (true).
        callbacks.openURL = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        model->setCallbacks(std::move(callbacks));
    }
    void TearDown() override
    {
        // Lets go any build reply a picture shot left held, so no refresh stays waiting while the
        // widgets and the model are torn down.
        heldBuild->release();
        // The widgets are built on the model, so they are destroyed before the model is stopped
        // and before the fixture's members go.
        widgets.clear();
        model->stop();
        // A last settle lets events and replies queued by stop run while every fixture member
        // still exists.
        settle();
    }

    // Takes ownership of a widget, shows it at the given width, and returns a reference that stays
    // valid until widgets is cleared.
    template<typename W>
    W& keep(std::unique_ptr<W> widget, int width = 560)
    {
        W& shown = *widget;
        // WA_DontShowOnScreen gives a shown, laid-out widget with no window on screen, so
        // visibility, geometry and rendering behave as when shown.
        shown.setAttribute(Qt::WA_DontShowOnScreen);
        // The height is the widget's own hint but never less than 200: a hint of 90 gives 200, and
        // a hint of 640 gives 640.
        shown.resize(width, std::max(200, shown.sizeHint().height()));
        shown.show();
        widgets.push_back(std::move(widget));
        // A short settle lets the layout and posted events apply before the test reads geometry or
        // visibility.
        settle(5);
        return shown;
    }
    // The connect step is 560 wide. The voice step gets 620, since it lays out editors or preset
    // columns for two languages side by side.
    ConnectStep& connectStep() { return keep(std::make_unique<ConnectStep>(*model)); }
    VoiceStep& voiceStep() { return keep(std::make_unique<VoiceStep>(*model), 620); }

    // The predicate never holds, so the loop runs events for ms milliseconds of real time and then
    // returns.
    void settle(int ms = 40) { t.h.spinUntil([] { return false; }, ms); }
    bool load()
    {
        // Runs loadVoiceSummary as a harness task and waits for it. False means the task did not
        // finish within the harness's wait.
        TaskHandle<void> task = t.h.run<void>([this](CancellationToken) { return model->loadVoiceSummary(); });
        return t.h.finishes(task);
    }
    // The backend reports these statuses and no card; the model reads them.
    void reportStatuses(const Statuses& statuses)
    {
        // Scripts one answer for GET api/voice: the given statuses and an empty cards object. The
        // ASSERT inside this void helper returns only from the helper, so the calling test carries
        // on after a failed load.
        t.backend.answer("GET", "api/voice", { ScriptedResponse::json(200, summaryJson({}, statusesJson(statuses))) });
        ASSERT_TRUE(load());
    }
    qsizetype requests(const QString& method, const QString& path) const
    {
        // Matches the method and the backend's own form of the path, so a short route such as
        // "api/voice/en" compares like the recorded requests do.
        qsizetype count = 0;
        for (const RecordedRequest& request : t.backend.allRequests())
            count += request.method == method && request.path == t.backend.path(path);
        return count;
    }
    // Virtual time in half seconds, each with a moment of real time for the loopback's reply.
    void runFor(double seconds)
    {
        // Advances in half-second steps while elapsed is below the target, so runFor(2.5) makes
        // five steps. A target like 1.2 makes three steps, which is 1.5 virtual seconds.
        for (double elapsed = 0; elapsed < seconds; elapsed += 0.5) {
            t.h.advance(0.5);
            // Four milliseconds of real time per step lets a poll's reply come back through the
            // loopback before the clock moves on.
            settle(4);
        }
    }
    // Looks the key up in the current UI language, so expectations follow each setUILanguage call.
    static QString text(const char* key) { return localized(QString::fromLatin1(key)); }

    // Declared first, so it is built before every other member and destroyed after them.
    ShellTestSupport::LanguageScope language;
    APIClientHarness t;
    FakePermissionProbe probe;
    // The recording engine writes its calls into this shared log.
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    RecordingEngine engine { log };
    std::shared_ptr<FakeKeyboardLayout> layout = std::make_shared<FakeKeyboardLayout>();
    std::unique_ptr<PermissionMonitor> monitor;
    std::unique_ptr<OnboardingModel> model;
    // Owns every widget made through keep(). Clearing it destroys them, which tests do between
    // cases so each case starts from fresh widgets built on the current model state.
    std::vector<std::unique_ptr<QWidget>> widgets;
    // The URLs the model handed to openURL, in the order it asked.
    QList<QUrl> opened;
    // Holds a build's reply for as long as a test wants it running.
    std::shared_ptr<ResponseHold> heldBuild = std::make_shared<ResponseHold>();
};

// The exact Korean preset text the preset tests compare against. Its length of 46 UTF-16 units is
// asserted before use, so any change to the literal shows at once.
const QString kBanmal = QStringLiteral("- 반말, 친구에게 말하듯 짧게.\n- 인사\u00B7끝인사 생략.\n- 가벼운 이모지 괜찮음.");

} // namespace

// ---- the connection row

TEST_F(ConnectVoiceStepTest, TheSourcesSymbolsDrawInTheirTint)
{
    // These are the two symbols the rows use: envelope.fill for Gmail and number for Slack, as the
    // connect step test checks.
    for (const QString& name : { QStringLiteral("envelope.fill"), QStringLiteral("number") }) {
        SCOPED_TRACE(name.toStdString());
        // Rendered at size 15 and scale 2.0 in pure red, so the tint check below can compare
        // colours exactly.
        const QImage regular = SymbolImage::render(name, 15, SymbolWeight::regular, Qt::red, 2.0);
        const QImage bold = SymbolImage::render(name, 15, SymbolWeight::bold, Qt::red, 2.0);
        ASSERT_FALSE(regular.isNull());
        const int drawn = ShellTestSupport::pixelsDifferingFrom(regular, Qt::transparent);
        // More than 100 non-transparent pixels shows the symbol really drew something.
        EXPECT_GT(drawn, 100);
        // Converted out of premultiplied form, so a fully opaque pixel's colour can be compared
        // directly. Pixels with partial alpha, such as edges, are not checked.
        const QImage argb = regular.convertToFormat(QImage::Format_ARGB32);
        int opaqueOtherThanTint = 0;
        for (int y = 0; y < argb.height(); ++y) {
            for (int x = 0; x < argb.width(); ++x)
                opaqueOtherThanTint += qAlpha(argb.pixel(x, y)) == 255 && QColor(argb.pixel(x, y)) != QColor(Qt::red);
        }
        EXPECT_EQ(opaqueOtherThanTint, 0);
        // Only number is compared across weights; the filled envelope is not expected to grow with
        // weight.
        if (name == QLatin1String("number")) { // stroked: a heavier weight draws thicker lines
            EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(bold, Qt::transparent), drawn);
        }
    }
}

// For each status case, in English and Korean and in light and dark, a Gmail row is checked for
// its trailing part, its texts, its clicks, the room it has and its picture.
TEST_F(ConnectVoiceStepTest, TheRowShowsWhatFitsEachStatusInBothLanguagesAndAppearances)
{
    ASSERT_TRUE(SymbolImage::exists("envelope.fill"));
    ASSERT_TRUE(SymbolImage::exists("number"));
    // A case is one status. withDisconnect supplies a disconnect action, disconnecting marks one
    // as in progress, and trailing and errorText are what the row must show.
    struct Case {
        const char* name;
        QString status;
        bool withDisconnect;
        bool disconnecting;
        ConnectRow::Trailing trailing;
        bool errorText;
    };
    using T = ConnectRow::Trailing;
    // The cases fix the mapping. Only lower-case "active" is connected, so "Active" gets Connect.
    // "pending" shows the pending text. "error" keeps Connect and adds the error text. Any other
    // value, such as "revoked", offers Connect.
    const QList<Case> cases = {
        { "not-connected", "not_connected", false, false, T::connectButton, false },
        { "capital-active", "Active", true, false, T::connectButton, false },
        { "unknown", "revoked", false, false, T::connectButton, false },
        { "error", "error", false, false, T::connectButton, true },
        { "pending", "pending", false, false, T::pending, false },
        { "active", "active", false, false, T::connected, false },
        { "active-disconnect", "active", true, false, T::connected, false },
        { "active-disconnecting", "active", true, true, T::connected, false },
    };
    for (const QString& code : { QStringLiteral("en"), QStringLiteral("ko") }) {
        // The language is switched before the batch, so localized() and the new rows both use it.
        setUILanguage(code);
        for (const Case& c : cases) {
            QList<QImage> pictures;
            for (const bool dark : { false, true }) {
                // Names the case, for example connectrow-error-ko-dark, which also becomes the
                // picture's file name.
                const QString name = QStringLiteral("connectrow-%1-%2-%3").arg(c.name, code, dark ? "dark" : "light");
                SCOPED_TRACE(name.toStdString());
                int connects = 0;
                int disconnects = 0;
                // Inputs in order are: symbol, title, status, disconnect action (none yet),
                // disconnecting flag, and connect action.
                ConnectRow::Inputs inputs { "envelope.fill", localized("ob.connect.gmail"), c.status, {}, c.disconnecting,
                                            [&connects] { ++connects; } };
                if (c.withDisconnect)
                    inputs.disconnect = [&disconnects] { ++disconnects; };
                // At 480 wide, narrower than the default, cutOff checks the row in a tight space.
                ConnectRow& row = keep(std::make_unique<ConnectRow>(inputs), 480);
                // The scheme is forced on the row itself, and the settle that follows lets it
                // restyle before the checks and the picture.
                ViewEnvironment::forceColorScheme(&row, dark ? ColorScheme::dark : ColorScheme::light);
                settle(5);
                EXPECT_EQ(row.trailing(), c.trailing);
                // Exactly one of button, chip and pending text exists, matching trailing. The
                // parts not shown are null, not merely hidden.
                EXPECT_EQ(row.connectButton() != nullptr, c.trailing == T::connectButton);
                EXPECT_EQ(row.chip() != nullptr, c.trailing == T::connected);
                EXPECT_EQ(row.pendingText() != nullptr, c.trailing == T::pending);
                EXPECT_EQ(row.errorText() != nullptr, c.errorText);
                if (row.errorText()) {
                    EXPECT_EQ(row.errorText()->text(), text("ob.connect.error"));
                }
                if (row.chip()) {
                    EXPECT_EQ(row.chip()->text(), text("ob.connect.connected"));
                    EXPECT_TRUE(row.chip()->isOk());
                }
                if (row.pendingText()) {
                    EXPECT_EQ(row.pendingText()->text(), text("ob.connect.pending"));
                }
                const bool disconnectShown = c.trailing == T::connected && c.withDisconnect;
                // This is an ASSERT because the block below dereferences the button. Disconnect
                // shows only on a connected row that has an action, so "capital-active" has none
                // even though it was given an action.
                ASSERT_EQ(row.disconnectButton() != nullptr, disconnectShown);
                if (disconnectShown) {
                    EXPECT_EQ(row.disconnectButton()->text(),
                              text(c.disconnecting ? "settings.disconnecting" : "settings.disconnect"));
                    // While disconnecting, the button is disabled, so the click below must not
                    // reach the action and the count stays 0.
                    EXPECT_EQ(row.disconnectButton()->isEnabled(), !c.disconnecting);
                    row.disconnectButton()->click();
                    EXPECT_EQ(disconnects, c.disconnecting ? 0 : 1);
                }
                if (row.connectButton()) {
                    EXPECT_EQ(row.connectButton()->text(), text("ob.connect.button"));
                    // Clicking Connect runs the connect action exactly once, whichever status
                    // offered it.
                    row.connectButton()->click();
                    EXPECT_EQ(connects, 1);
                }
                EXPECT_EQ(cutOff(&row), QStringList());
                const QImage image = snapshot(row, name, dark);
                // More than 2000 pixels away from the background shows the row drew more than a
                // few marks.
                EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(image, dark ? QColor(10, 15, 30) : QColor(245, 243, 238)),
                          2000);
                pictures.append(image);
                // Destroys this row before the next is made, so the rows from each language and
                // appearance do not pile up.
                widgets.clear();
            }
            // The pair holds the light and then the dark picture of the same case.
            EXPECT_NE(pictures[0], pictures[1]) << "light and dark differ";
        }
    }
}

// Feeding the row new inputs keeps the trailing widgets while the status stays the same and
// rebuilds them when it changes.
TEST_F(ConnectVoiceStepTest, NewInputsRebuildOnlyAChangedTrailingPart)
{
    ConnectRow& row = keep(std::make_unique<ConnectRow>(ConnectRow::Inputs { "number", "Slack", "error", {}, false, {} }));
    const PrimaryButton* button = row.connectButton();
    // The inputs are the same as at construction, so the connect button's pointer must survive.
    row.setInputs({ "number", "Slack", "error", {}, false, {} });
    EXPECT_EQ(row.connectButton(), button) << "same status: the same button";
    // Moving from error to not_connected still shows Connect, but the error text must go.
    row.setInputs({ "number", "Slack", "not_connected", {}, false, {} });
    EXPECT_EQ(row.errorText(), nullptr);
    row.setInputs({ "number", "Slack", "active", [] {}, false, {} });
    ASSERT_NE(row.disconnectButton(), nullptr);
    // Only the disconnecting flag changes here: the disconnect button stays and turns disabled.
    row.setInputs({ "number", "Slack", "active", [] {}, true, {} });
    ASSERT_NE(row.disconnectButton(), nullptr);
    EXPECT_FALSE(row.disconnectButton()->isEnabled());
}

TEST_F(ConnectVoiceStepTest, AnActionThatGivesTheRowNewInputsRunsToItsEnd)
{
    // What the connect step does: the connect turns the source pending, and the row gets
    // new inputs (a new action among them) while the old action still runs.
    ConnectRow& row = keep(std::make_unique<ConnectRow>(ConnectRow::Inputs { "number", "Slack", "not_connected", {}, false, {} }));
    // seen proves the old action ran to its last line after it had replaced the row's inputs, its
    // own action among them.
    QStringList seen;
    // Built at run time and captured by value, so it lives in the running lambda's copy. If
    // replacing the action freed that lambda mid-call, the value appended below would be gone.
    const QString provider = QStringLiteral("slack-") + QString::number(7);
    // Starts from the row's current inputs, so only the action differs from what the row shows.
    ConnectRow::Inputs inputs = row.inputs();
    inputs.action = [&row, &seen, provider] {
        // From inside the running action, this replaces every input, including the action that is
        // running.
        row.setInputs({ "number", "Slack", "pending", {}, false, [] {} });
        seen.append(provider);
    };
    row.setInputs(inputs);
    row.connectButton()->click();
    // The append after the replacement ran and read its capture intact.
    EXPECT_EQ(seen, QStringList { "slack-7" });
    EXPECT_EQ(row.trailing(), ConnectRow::Trailing::pending);
}

// ---- the connect step against the backend

TEST_F(ConnectVoiceStepTest, ARowWithoutAnEntryOffersConnectAndTheStepShowsTheReadOnlyNote)
{
    // Only gmail is reported, so the model has no entry for slack at all.
    reportStatuses({ { "gmail", "active" } });
    ASSERT_FALSE(model->connections().contains("slack"));
    ConnectStep& step = connectStep();
    EXPECT_EQ(step.gmailRow()->trailing(), ConnectRow::Trailing::connected);
    // The connect step builds its rows without a disconnect action, so a connected row shows only
    // the chip.
    EXPECT_EQ(step.gmailRow()->disconnectButton(), nullptr) << "no disconnect in onboarding";
    // A source absent from the model reaches its row as not_connected, so the row offers Connect
    // with no error text.
    EXPECT_EQ(step.slackRow()->inputs().status, "not_connected");
    EXPECT_EQ(step.slackRow()->trailing(), ConnectRow::Trailing::connectButton);
    EXPECT_EQ(step.slackRow()->errorText(), nullptr);
    EXPECT_EQ(step.gmailRow()->inputs().symbol, "envelope.fill");
    EXPECT_EQ(step.slackRow()->inputs().symbol, "number");
    EXPECT_EQ(step.readOnlyNote()->text(), text("ob.connect.readonly"));
    // The step's error text exists but stays hidden while no row has failed.
    EXPECT_FALSE(step.errorText()->isVisibleTo(&step));
}

TEST_F(ConnectVoiceStepTest, ConnectingTurnsTheRowPendingOpensTheHttpsPageAndPollsItActive)
{
    // Three answers for successive reads of the summary: entering the step sees both unconnected,
    // then a poll sees gmail pending, then a later poll sees it active.
    t.backend.answer("GET", "api/voice",
                     { ScriptedResponse::json(200, summaryJson({}, statusesJson({ { "gmail", "not_connected" },
                                                                                  { "slack", "not_connected" } }))),
                       ScriptedResponse::json(200, summaryJson({}, statusesJson({ { "gmail", "pending" },
                                                                                  { "slack", "not_connected" } }))),
                       ScriptedResponse::json(200, summaryJson({}, statusesJson({ { "gmail", "active" },
                                                                                  { "slack", "not_connected" } }))) });
    // The model starts at the connect step before the view is built, so the view opens on that
    // page.
    model->start(OnboardingStep::connect);
    auto view = std::make_unique<OnboardingView>(*model, UILanguageObserver::shared());
    OnboardingView& v = keep(std::move(view), OnboardingView::viewWidth);
    ASSERT_EQ(v.page(), OnboardingView::Page::connect);
    // The cast gives null if the page shown is not the connect step, which the ASSERT below
    // catches before any use.
    auto* step = qobject_cast<ConnectStep*>(v.pageWidget());
    ASSERT_NE(step, nullptr);
    // Waits until at least one GET of api/voice has arrived, the read the step does on entry.
    ASSERT_TRUE(t.h.waitForRequests(t.backend.path("api/voice"), 1)) << "entering the step reads the statuses";
    settle();
    // Skip stays offered while no source is active.
    EXPECT_FALSE(v.footer()->skipButton()->isHidden()) << "Skip while nothing is active";

    step->gmailRow()->connectButton()->click();
    // The row turns pending as soon as Connect is clicked, before the link request has replied.
    EXPECT_EQ(step->gmailRow()->trailing(), ConnectRow::Trailing::pending);
    // The browser opens only once the link POST replies. Its https URL is the one in this
    // backend's link answer, and the failed-link test shows non-https links are refused.
    ASSERT_TRUE(t.h.spinUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QList<QUrl> { QUrl("https://accounts.example.com/authorize?state=s1") });
    EXPECT_EQ(requests("POST", "api/connections/gmail/link"), 1);

    // Pressed again while pending: nothing is sent.
    model->connectSource("gmail");
    settle();
    EXPECT_EQ(requests("POST", "api/connections/gmail/link"), 1);

    // The first poll still answers pending, so after 2.5 virtual seconds the row is unchanged.
    // More time lets a later poll read the third answer, active.
    runFor(2.5);
    EXPECT_EQ(step->gmailRow()->trailing(), ConnectRow::Trailing::pending);
    runFor(2.5);
    // On a loaded machine the first poll may still be in flight at the second tick, which
    // then does not poll; keep the virtual clock moving (boundedly) until a poll reads it.
    double waited = 0;
    // Each spin advances virtual time by 0.1 s, up to 20 s in all, and after that only waits in
    // real time. spinUntil's own limit ends the wait if the row never connects.
    ASSERT_TRUE(t.h.spinUntil([&] {
        if (step->gmailRow()->trailing() == ConnectRow::Trailing::connected)
            return true;
        if (waited < 20) {
            t.h.advance(0.1);
            waited += 0.1;
        }
        return false;
    }));
    // One active source ends polling, hides Skip and offers an enabled Continue in the footer.
    EXPECT_FALSE(model->isPollingConnections());
    EXPECT_TRUE(v.footer()->skipButton()->isHidden());
    EXPECT_EQ(v.footer()->shownPrimary(), Footer::Primary::continueOn);
    EXPECT_TRUE(v.footer()->primaryButton()->isEnabled());
    EXPECT_FALSE(step->errorText()->isVisibleTo(step));
}

TEST_F(ConnectVoiceStepTest, AtTheDeadlineAPendingRowFailsWithTheTimeoutMessage)
{
    // The step is made before the summary answer is scripted. The click below is what asks for the
    // link and starts polling.
    ConnectStep& step = connectStep();
    // Every poll answers slack pending, so only the deadline can end polling.
    t.backend.answer("GET", "api/voice",
                     { ScriptedResponse::json(200, summaryJson({}, statusesJson({ { "gmail", "not_connected" },
                                                                                  { "slack", "pending" } }))) });
    step.slackRow()->connectButton()->click();
    ASSERT_TRUE(t.h.spinUntil([&] { return !opened.isEmpty(); }));
    // Still pending after 175 s, and failed after 185 s in all, so the polling deadline lies
    // between those two times.
    runFor(175);
    EXPECT_EQ(step.slackRow()->trailing(), ConnectRow::Trailing::pending);
    runFor(10);
    ASSERT_TRUE(t.h.spinUntil([&] { return !model->isPollingConnections(); }));
    // The status turns to error on the model's side even though the backend still reports pending.
    EXPECT_EQ(step.slackRow()->inputs().status, "error");
    ASSERT_NE(step.slackRow()->errorText(), nullptr);
    // The row in error offers Connect again, so the same control retries.
    ASSERT_NE(step.slackRow()->connectButton(), nullptr) << "the same control retries";
    EXPECT_TRUE(step.errorText()->isVisibleTo(&step));
    // The step-level text is the timeout message, unlike the retry message a failed link gets.
    EXPECT_EQ(step.errorText()->text(), text("error.connectionTimeout"));
}

TEST_F(ConnectVoiceStepTest, AFailedOrUnsafeLinkLeavesTheRowInErrorWithTheRetryMessage)
{
    // Three link replies that must not open a browser: a server failure, an http URL and a
    // custom-scheme URL. Unlike the https link in the polling test, none of these is opened.
    const QList<ScriptedResponse> answers = {
        AppBackendRoutes::failure(500, "server_error"),
        ScriptedResponse::json(200, AppBackendRoutes::link("http://accounts.example.com/authorize")),
        ScriptedResponse::json(200, AppBackendRoutes::link("pelmorvoice://connected")),
    };
    for (const ScriptedResponse& answer : answers) {
        SCOPED_TRACE(answer.body.toStdString());
        // Each case starts from a fresh step: old widgets destroyed, onboarding restarted and then
        // stopped, before the new step is built.
        widgets.clear();
        model->restartOnboarding();
        model->stop();
        ConnectStep& step = connectStep();
        // The wildcard route answers the link POST for any source with this case's reply.
        t.backend.answer("POST", "api/connections/*", { answer });
        step.gmailRow()->connectButton()->click();
        // Leaving pending marks the point where the model has handled the link reply.
        ASSERT_TRUE(t.h.spinUntil([&] { return model->connections().value("gmail") != "pending"; }));
        // opened is never cleared, so a URL opened in any of the three cases would fail every case
        // after it too.
        EXPECT_TRUE(opened.isEmpty());
        EXPECT_NE(step.gmailRow()->errorText(), nullptr);
        EXPECT_TRUE(step.errorText()->isVisibleTo(&step));
        EXPECT_EQ(step.errorText()->text(), text("error.connectionsRetry"));
        // A failed link starts no polling.
        EXPECT_FALSE(model->isPollingConnections());
    }
}

// ---- the voice step's sections

TEST_F(ConnectVoiceStepTest, TheMiddleSectionFollowsCardsConnectionsAndTheBuildInThatOrder)
{
    using S = VoiceStep::Section;
    // A case gives the reported statuses, whether a local draft card exists, whether a build runs,
    // and the section expected.
    struct Case {
        const char* name;
        Statuses statuses;
        bool card;
        bool building;
        S section;
    };
    // The cases fix the order. A running build with an active source shows build, even with a
    // card. Otherwise any card shows the editors. Otherwise an exact lower-case "active" shows
    // build. Otherwise presets show, even while a build runs with nothing connected.
    const QList<Case> cases = {
        { "nothing", { { "gmail", "not_connected" } }, false, false, S::presets },
        { "building with nothing connected", { { "gmail", "not_connected" } }, false, true, S::presets },
        { "pending and error only", { { "gmail", "pending" }, { "slack", "error" } }, false, false, S::presets },
        { "capital Active", { { "gmail", "Active" } }, false, false, S::presets },
        { "connected, no card", { { "slack", "active" } }, false, false, S::build },
        { "connected and building", { { "slack", "active" } }, false, true, S::build },
        { "a card while building", { { "slack", "active" } }, true, true, S::build },
        { "a card, nothing connected", { { "gmail", "not_connected" } }, true, false, S::cards },
        { "a card and connected", { { "gmail", "active" } }, true, false, S::cards },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        widgets.clear();
        model->restartOnboarding();
        model->stop();
        // The statuses come with no cards, and setCard then adds a local draft in English.
        reportStatuses(c.statuses);
        if (c.card)
            model->setCard("en", "Brief.");
        auto hold = std::make_shared<ResponseHold>();
        // The refresh reply is a failure held back, so a build started below keeps running until
        // the release at the end of the case.
        t.backend.answer("POST", "api/voice/refresh", { AppBackendRoutes::failure(500, "server_error").heldBy(hold) });
        if (c.building)
            model->startBuildingVoice();
        VoiceStep& step = voiceStep();
        // sectionFor is the rule on the model alone, and the step's section must agree with it.
        EXPECT_EQ(VoiceStep::sectionFor(*model), c.section);
        EXPECT_EQ(step.section(), c.section);
        // Preset columns exist only in the presets section and editors only in the cards section;
        // elsewhere the lookups give null.
        EXPECT_EQ(step.presetColumn("ko") != nullptr, c.section == S::presets);
        EXPECT_EQ(step.cardEditor("en") != nullptr, c.section == S::cards);
        if (c.section == S::build) {
            EXPECT_EQ(step.buildButton()->isEnabled(), !c.building);
            EXPECT_EQ(step.buildingIndicator()->isVisibleTo(&step), c.building);
        }
        hold->release();
        // Releasing the held failure and waiting for the build to end keeps this case's build out
        // of the next case.
        ASSERT_TRUE(t.h.spinUntil([&] { return !model->buildingVoice(); }));
    }
}

TEST_F(ConnectVoiceStepTest, AFailedBuildStaysOnTheBuildSectionWithTheMessageAndARetry)
{
    reportStatuses({ { "gmail", "active" } });
    VoiceStep& step = voiceStep();
    // A refresh that fails with 500 leaves the step on build with the button enabled again, the
    // indicator hidden and the retry message shown.
    t.backend.answer("POST", "api/voice/refresh", { AppBackendRoutes::failure(500, "server_error") });
    step.buildButton()->click();
    ASSERT_TRUE(t.h.spinUntil([&] { return !model->buildingVoice(); }));
    EXPECT_EQ(step.section(), VoiceStep::Section::build);
    EXPECT_TRUE(step.buildButton()->isEnabled());
    EXPECT_FALSE(step.buildingIndicator()->isVisibleTo(&step));
    EXPECT_TRUE(step.errorText()->isVisibleTo(&step));
    EXPECT_EQ(step.errorText()->text(), text("error.voiceRetry"));
}

TEST_F(ConnectVoiceStepTest, ADoublePressSendsOneRefresh)
{
    reportStatuses({ { "gmail", "active" } });
    VoiceStep& step = voiceStep();
    auto hold = std::make_shared<ResponseHold>();
    t.backend.answer("POST", "api/voice/refresh",
                     { ScriptedResponse::json(200, AppBackendRoutes::voiceRefresh()).heldBy(hold) });
    // Three presses (two clicks and one real mouse click), plus a direct start on the model, all
    // made while the first refresh is held. Exactly one refresh may go out.
    PrimaryButton* build = step.buildButton();
    build->click();
    build->click();
    QTest::mouseClick(build, Qt::LeftButton, {}, build->rect().center());
    model->startBuildingVoice();
    // While the only refresh is held, the button stays disabled and the indicator shows.
    ASSERT_TRUE(t.h.waitForRequests(t.backend.path("api/voice/refresh"), 1));
    EXPECT_FALSE(step.buildButton()->isEnabled());
    EXPECT_TRUE(step.buildingIndicator()->isVisibleTo(&step));
    hold->release();
    // The released reply carries cards, which move the step on to the editors.
    ASSERT_TRUE(t.h.spinUntil([&] { return step.section() == VoiceStep::Section::cards; }));
    // The settle gives any duplicate refresh time to arrive before the count.
    settle();
    EXPECT_EQ(t.backend.requests("api/voice/refresh").size(), 1);
    // The editors show the card texts from the voiceRefresh reply the backend sent.
    EXPECT_EQ(step.cardEditor("ko")->editorText(), QStringLiteral("짧고 분명하게."));
    EXPECT_EQ(step.cardEditor("en")->editorText(), "Short, direct sentences.");
}

TEST_F(ConnectVoiceStepTest, AReplyAfterTheGenerationChangedChangesNothing)
{
    reportStatuses({ { "gmail", "active" } });
    VoiceStep& step = voiceStep();
    auto hold = std::make_shared<ResponseHold>();
    t.backend.answer("POST", "api/voice/refresh",
                     { ScriptedResponse::json(200, AppBackendRoutes::voiceRefresh()).heldBy(hold) });
    step.buildButton()->click();
    ASSERT_TRUE(t.h.waitForRequests(t.backend.path("api/voice/refresh"), 1));
    // The model is stopped while the refresh is held, so its reply arrives for a run that has
    // already ended.
    model->stop();
    hold->release();
    ASSERT_TRUE(t.h.spinUntil([&] { return !model->buildingVoice(); }));
    settle();
    // The late reply is dropped: no cards, stats or error are set, and the step stays on build
    // with an enabled button.
    EXPECT_TRUE(model->cards().isEmpty());
    EXPECT_FALSE(model->voiceStats());
    EXPECT_FALSE(model->voiceError());
    EXPECT_EQ(step.section(), VoiceStep::Section::build);
    EXPECT_TRUE(step.buildButton()->isEnabled());
}

TEST_F(ConnectVoiceStepTest, TheStatisticsShowTheWordsRowOnlyWithWordsFound)
{
    struct Case {
        const char* name;
        QJsonValue vocabTerms;
        bool wordsRow;
    };
    // vocab_terms is left out, zero, or three; of these, only three shows the words row.
    const QList<Case> cases = {
        { "absent", QJsonValue::Undefined, false },
        { "zero", 0, false },
        { "three", 3, true },
    };
    // Cards loaded on entering the step, before any build: the editors only.
    ASSERT_TRUE(load());
    ASSERT_FALSE(model->voiceStats());
    {
        VoiceStep& step = voiceStep();
        ASSERT_EQ(step.section(), VoiceStep::Section::cards);
        // Before any build, both the statistics line and the words row stay hidden.
        EXPECT_FALSE(step.statsLine()->isVisibleTo(&step));
        EXPECT_FALSE(step.wordsRow()->isVisibleTo(&step));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        widgets.clear();
        QJsonObject reply = AppBackendRoutes::voiceRefresh();
        QJsonObject stats = reply["stats"].toObject();
        // With 1204 Gmail and 0 Slack messages, the stats text expects "1204" and "0", so a zero
        // count is still shown.
        stats["gmail_messages"] = 1204;
        stats["slack_messages"] = 0;
        // Undefined means the key is left out of the reply entirely, which differs from sending
        // zero.
        if (!c.vocabTerms.isUndefined())
            stats["vocab_terms"] = c.vocabTerms;
        reply["stats"] = stats;
        t.backend.answer("POST", "api/voice/refresh", { ScriptedResponse::json(200, reply) });
        // A fresh step for each case, built after the previous one was cleared and before its
        // build starts.
        VoiceStep& step = voiceStep();
        model->startBuildingVoice();
        ASSERT_TRUE(t.h.spinUntil([&] { return !model->buildingVoice(); }));
        settle();
        // The streamed message is built only when the assertion fails, which is exactly when
        // voiceError holds a value to dereference.
        ASSERT_FALSE(model->voiceError()) << model->voiceError()->toStdString();
        ASSERT_EQ(step.section(), VoiceStep::Section::cards);
        EXPECT_TRUE(step.statsLine()->isVisibleTo(&step));
        EXPECT_EQ(step.statsLine()->text(), localized("ob.voice.stats", "1204", "0"));
        EXPECT_EQ(step.wordsRow()->isVisibleTo(&step), c.wordsRow);
        if (c.wordsRow) {
            // The count reaches the words message as the text "3".
            EXPECT_EQ(step.wordsText()->text(), localized("ob.voice.words", "3"));
            EXPECT_EQ(step.wordsLink()->text(), text("ob.voice.wordsLink"));
        }
    }
}

TEST_F(ConnectVoiceStepTest, APartialBuildNamesTheFailedSourcesAndStillShowsItsCards)
{
    reportStatuses({ { "gmail", "active" }, { "slack", "active" } });
    VoiceStep& step = voiceStep();
    QJsonObject reply = AppBackendRoutes::voiceRefresh();
    // The ko card comes back null and the en card as "Brief.", so the build succeeded in part.
    reply["cards"] = QJsonObject { { "ko", QJsonValue::Null }, { "en", AppBackendRoutes::voiceCard("Brief.") } };
    // The expected message shows gmail and slack under their display names, and "outlook" with its
    // trailing escape character removed, all joined by ", ".
    reply["failed"] = QJsonArray { "gmail", "slack", "outlook\x1b" };
    t.backend.answer("POST", "api/voice/refresh", { ScriptedResponse::json(200, reply) });
    step.buildButton()->click();
    ASSERT_TRUE(t.h.spinUntil([&] { return step.section() == VoiceStep::Section::cards; }));
    settle();
    EXPECT_EQ(step.errorText()->text(), localized("error.voicePartial", "Gmail, Slack, outlook"));
    EXPECT_TRUE(step.errorText()->isVisibleTo(&step));
    EXPECT_EQ(step.cardEditor("en")->editorText(), "Brief.");
    // A null card leaves the Korean editor empty with its placeholder showing.
    EXPECT_EQ(step.cardEditor("ko")->editorText(), QString());
    EXPECT_TRUE(step.cardEditor("ko")->placeholder()->isVisibleTo(&step));
}

TEST_F(ConnectVoiceStepTest, TheWordsLinkRunsOpenWordsWhenSetAndIsHarmlessWhenNot)
{
    reportStatuses({ { "gmail", "active" } });
    QJsonObject reply = AppBackendRoutes::voiceRefresh();
    QJsonObject stats = reply["stats"].toObject();
    stats["vocab_terms"] = 5;
    reply["stats"] = stats;
    t.backend.answer("POST", "api/voice/refresh", { ScriptedResponse::json(200, reply) });
    // The build finishes before the step exists, so the step reads the stats from the model when
    // it is built.
    model->startBuildingVoice();
    ASSERT_TRUE(t.h.spinUntil([&] { return !model->buildingVoice(); }));
    VoiceStep& step = voiceStep();
    ASSERT_TRUE(step.wordsLink()->isVisibleTo(&step));
    // With no openWords callback set, clicking does nothing and must not fail.
    step.wordsLink()->click(); // no action: nothing happens

    int opens = 0;
    // Copies the current callbacks, so openURL stays set while openWords is added.
    OnboardingModel::Callbacks callbacks = model->callbacks();
    callbacks.openWords = [&opens] { ++opens; };
    model->setCallbacks(std::move(callbacks));
    step.wordsLink()->click();
    EXPECT_EQ(opens, 1);
}

// ---- the card editor

TEST_F(ConnectVoiceStepTest, TheEditorsControlsFollowTheDraftAndTheSavedText)
{
    using C = CardEditor::Controls;
    // A nullopt draft or saved text means no card of that kind. Controls holds three flags, Save,
    // Delete and placeholder, in the order the whitespace test names them.
    struct Case {
        const char* name;
        std::optional<QString> draft;
        std::optional<QString> saved;
        bool confirming;
        C controls;
    };
    // Save shows only when the draft has non-whitespace text, differs exactly from the saved text,
    // and no delete is being confirmed. For example, "Warm. " against "Warm." shows Save. Delete
    // needs a saved card and no confirmation. The placeholder needs a missing or empty draft and
    // no confirmation.
    const QList<Case> cases = {
        { "nothing", std::nullopt, std::nullopt, false, { false, false, true } },
        { "only whitespace", QStringLiteral("  \n\t "), std::nullopt, false, { false, false, false } },
        { "a new draft", QStringLiteral("Warm."), std::nullopt, false, { true, true, false } },
        { "equal to saved", QStringLiteral("Warm."), QStringLiteral("Warm."), false, { false, true, false } },
        { "saved without a draft", std::nullopt, QStringLiteral("Warm."), false, { false, true, true } },
        { "an emptied draft", QString(), QStringLiteral("Warm."), false, { false, true, true } },
        { "differs only by a trailing space", QStringLiteral("Warm. "), QStringLiteral("Warm."), false, { true, true, false } },
        { "normalised by the backend", QStringLiteral("  Warm.\n"), QStringLiteral("Warm."), false, { true, true, false } },
        { "whitespace over a saved card", QStringLiteral(" "), QStringLiteral("Warm."), false, { false, true, false } },
        { "confirming", QStringLiteral("Warm."), QStringLiteral("Warm."), true, { false, false, false } },
    };
    // The controls come from a static function of the draft, the saved text and the confirming
    // flag alone, so each case runs without a widget.
    for (const Case& c : cases)
        EXPECT_EQ(CardEditor::controlsFor(c.draft, c.saved, c.confirming), c.controls) << c.name;
}

TEST_F(ConnectVoiceStepTest, TypingBecomesTheDraftExactlyAndKeepsTheCursor)
{
    model->setCard("en", "Brief.");
    VoiceStep& step = voiceStep();
    CardEditor* editor = step.cardEditor("en");
    ASSERT_NE(editor, nullptr);
    QPlainTextEdit* area = editor->textArea();
    EXPECT_EQ(area->toPlainText(), "Brief.");
    EXPECT_FALSE(editor->placeholder()->isVisibleTo(editor));
    // Both scroll bar policies are off for the text area.
    EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    area->setFocus();
    area->moveCursor(QTextCursor::End);
    QTest::keyClick(area, Qt::Key_Return);
    // The typed text keeps a double space and a no-break space (U+00A0) and ends in a space, and
    // the model must store every one of them.
    QTest::keyClicks(area, QStringLiteral("- Signs off  "));
    QTest::keyClicks(area, QString(QChar(0x00A0)) + QStringLiteral("Ada "));
    const QString typed = QStringLiteral("Brief.\n- Signs off  \u00A0Ada ");
    EXPECT_EQ(model->cards().value("en"), typed) << "stored as typed, never trimmed";
    // The draft is updated on each keystroke, yet the cursor stays at the end, so the area was not
    // reset under the typing.
    EXPECT_EQ(area->textCursor().position(), typed.size()) << "typing keeps its cursor";
    EXPECT_TRUE(editor->shownControls().save);

    // A long text has no limit.
    const QString longText = QString(5000, QLatin1Char('x'));
    QTest::keyClicks(area, longText.left(300));
    EXPECT_EQ(model->cards().value("en").size(), typed.size() + 300);

    // A new draft from the model replaces the text.
    model->setCard("en", "From elsewhere.");
    EXPECT_EQ(area->toPlainText(), "From elsewhere.");
    EXPECT_EQ(model->cards().value("en"), "From elsewhere.");
    EXPECT_FALSE(model->cards().contains("ko")) << "the other editor wrote nothing";
}

TEST_F(ConnectVoiceStepTest, ThePlaceholderTakesNoClicksAndShowsOnlyForAnEmptyDraft)
{
    model->setCard("en", "Brief.");
    VoiceStep& step = voiceStep();
    CardEditor* ko = step.cardEditor("ko");
    // ko has no draft, so its placeholder shows over the text area.
    ASSERT_TRUE(ko->placeholder()->isVisibleTo(ko));
    // The placeholder ignores the mouse, so childAt at its centre must find the text area or one
    // of its children, such as its viewport.
    EXPECT_TRUE(ko->placeholder()->testAttribute(Qt::WA_TransparentForMouseEvents));
    QWidget* box = ko->placeholder()->parentWidget();
    const QPoint onPlaceholder = ko->placeholder()->geometry().center();
    QWidget* hit = box->childAt(onPlaceholder);
    EXPECT_NE(hit, ko->placeholder());
    EXPECT_TRUE(hit == ko->textArea() || ko->textArea()->isAncestorOf(hit));

    // Two spaces and a return give the whitespace-only draft "  \n", which is stored as typed.
    QTest::keyClicks(ko->textArea(), QStringLiteral("  "));
    QTest::keyClick(ko->textArea(), Qt::Key_Return);
    EXPECT_EQ(model->cards().value("ko"), QStringLiteral("  \n"));
    EXPECT_EQ(ko->shownControls(), (CardEditor::Controls { false, false, false }))
        << "whitespace only: no Save, no Delete, no placeholder";
    EXPECT_FALSE(ko->placeholder()->isVisibleTo(ko));
    EXPECT_FALSE(ko->saveButton()->isVisibleTo(ko));
    EXPECT_FALSE(ko->deleteButton()->isVisibleTo(ko));
}

TEST_F(ConnectVoiceStepTest, SavingSendsTheDraftAndANormalisedReplyKeepsSaveVisible)
{
    model->setCard("en", "Brief.");
    VoiceStep& step = voiceStep();
    CardEditor* en = step.cardEditor("en");
    // The two spaces land before "Brief.", giving the draft "  Brief.", which shows Save.
    QTest::keyClicks(en->textArea(), QStringLiteral("  "));
    ASSERT_TRUE(en->saveButton()->isVisibleTo(en));
    // The backend trims what it stores.
    t.backend.answer("PUT", "api/voice/*", [](const RecordedRequest& request) {
        const QString sent = request.json().object().value("text").toString();
        return ScriptedResponse::json(200, QJsonObject { { "card", AppBackendRoutes::voiceCard(sent.trimmed()) } });
    });
    en->saveButton()->click();
    ASSERT_TRUE(t.h.spinUntil([&] { return model->savedCards().contains("en"); }));
    EXPECT_EQ(t.backend.lastRequest("api/voice/en")->json().object().value("text").toString(), "  Brief.")
        << "sent untrimmed";
    EXPECT_EQ(model->savedCards().value("en"), "Brief.");
    // The saved "Brief." differs from the draft "  Brief.", so Save stays to offer another save.
    EXPECT_TRUE(en->saveButton()->isVisibleTo(en)) << "the stored text differs from the draft";

    // Once the draft equals what is stored, Save goes.
    t.backend.answer("PUT", "api/voice/*", [](const RecordedRequest& request) {
        return ScriptedResponse::json(
            200, QJsonObject { { "card", AppBackendRoutes::voiceCard(request.json().object().value("text").toString()) } });
    });
    en->saveButton()->click();
    ASSERT_TRUE(t.h.spinUntil([&] { return model->savedCards().value("en") == "  Brief."; }));
    // The draft now equals the saved text: Save goes and Delete shows.
    EXPECT_FALSE(en->saveButton()->isVisibleTo(en));
    EXPECT_TRUE(en->deleteButton()->isVisibleTo(en));
}

TEST_F(ConnectVoiceStepTest, AFailedSaveKeepsTheDraftAndSaysSo)
{
    model->setCard("ko", "내 초안");
    VoiceStep& step = voiceStep();
    CardEditor* ko = step.cardEditor("ko");
    // The save fails, and the draft, the editor's text and the Save button all stay, while the
    // step shows the save error.
    t.backend.answer("PUT", "api/voice/*", { AppBackendRoutes::failure(500, "server_error") });
    ko->saveButton()->click();
    ASSERT_TRUE(t.h.spinUntil([&] { return model->voiceError().has_value(); }));
    EXPECT_EQ(model->cards().value("ko"), "내 초안");
    EXPECT_EQ(ko->editorText(), "내 초안");
    EXPECT_TRUE(ko->saveButton()->isVisibleTo(ko));
    EXPECT_EQ(step.errorText()->text(), text("error.voiceSave"));
    EXPECT_TRUE(step.errorText()->isVisibleTo(&step));
}

TEST_F(ConnectVoiceStepTest, CancelSendsNothingAndAConfirmedDeleteRemovesOnlyThatCard)
{
    model->setCard("ko", "짧게.");
    model->setCard("en", "Brief.");
    VoiceStep& step = voiceStep();
    CardEditor* ko = step.cardEditor("ko");
    CardEditor* en = step.cardEditor("en");

    // Delete first opens a confirmation row in place of the button. Each editor has its own state,
    // so the Korean one is untouched.
    en->deleteButton()->click();
    EXPECT_TRUE(en->isConfirmingDelete());
    EXPECT_TRUE(en->confirmationRow()->isVisibleTo(en));
    EXPECT_FALSE(en->deleteButton()->isVisibleTo(en));
    EXPECT_FALSE(ko->isConfirmingDelete()) << "the editors are independent";
    EXPECT_TRUE(ko->deleteButton()->isVisibleTo(ko));
    // Cancel closes the row. The settle that follows gives any DELETE time to arrive, and none
    // may.
    en->cancelButton()->click();
    EXPECT_FALSE(en->confirmationRow()->isVisibleTo(en));
    EXPECT_TRUE(en->deleteButton()->isVisibleTo(en));
    settle();
    EXPECT_EQ(requests("DELETE", "api/voice/en"), 0);

    auto hold = std::make_shared<ResponseHold>();
    // The delete reply is held. The confirmation row closes at once, but the text stays until the
    // backend answers with success.
    t.backend.answer("DELETE", "api/voice/*", { ScriptedResponse::json(200, AppBackendRoutes::ok()).heldBy(hold) });
    en->deleteButton()->click();
    en->confirmButton()->click();
    EXPECT_FALSE(en->confirmationRow()->isVisibleTo(en)) << "the row closes at once";
    ASSERT_TRUE(t.h.waitForRequests(t.backend.path("api/voice/en"), 1));
    EXPECT_EQ(en->editorText(), "Brief.") << "only the backend's success removes the text";
    hold->release();
    // After success the English draft is gone, its editor remains because the Korean card keeps
    // the step on the editors, and it shows the placeholder with no Delete.
    ASSERT_TRUE(t.h.spinUntil([&] { return !model->cards().contains("en"); }));
    EXPECT_EQ(step.cardEditor("en"), en) << "the other card keeps the section";
    EXPECT_EQ(en->editorText(), QString());
    EXPECT_TRUE(en->placeholder()->isVisibleTo(en));
    EXPECT_FALSE(en->deleteButton()->isVisibleTo(en));
    EXPECT_EQ(model->cards().value("ko"), "짧게.");
    EXPECT_EQ(ko->editorText(), "짧게.");
    EXPECT_EQ(requests("DELETE", "api/voice/en"), 1);
    EXPECT_EQ(requests("DELETE", "api/voice/ko"), 0);
}

// ---- the preset columns

TEST_F(ConnectVoiceStepTest, ChoosingBanmalSetsExactlyItsTextAndSendsOnePut)
{
    // The length guards the exact preset text, so any change to it fails here first.
    ASSERT_EQ(kBanmal.size(), 46);
    VoiceStep& step = voiceStep();
    // Nothing has been loaded, so there are no cards and no connections, and the step opens on the
    // presets.
    ASSERT_EQ(step.section(), VoiceStep::Section::presets);
    PresetColumn* ko = step.presetColumn("ko");
    ASSERT_NE(ko, nullptr);
    // Each language has three rows. Row 2 of the Korean column is the preset whose text is
    // kBanmal.
    ASSERT_EQ(ko->rows().size(), 3);
    EXPECT_EQ(ko->rows()[2]->text(), text("ob.voice.preset.ko.banmal"));
    // -1 means no row is selected.
    EXPECT_EQ(ko->selectedIndex(), -1);
    EXPECT_EQ(step.presetColumn("en")->rows().size(), 3);

    auto hold = std::make_shared<ResponseHold>();
    // Each PUT returns the text it received as the stored card, held until the release.
    t.backend.answer("PUT", "api/voice/*", [hold](const RecordedRequest& request) {
        return ScriptedResponse::json(
                   200, QJsonObject { { "card", AppBackendRoutes::voiceCard(request.json().object().value("text").toString()) } })
            .heldBy(hold);
    });
    // A real mouse click sets the draft at once, before the PUT has replied.
    QTest::mouseClick(ko->rows()[2], Qt::LeftButton, {}, ko->rows()[2]->rect().center());
    EXPECT_EQ(model->cards().value("ko"), kBanmal);
    ASSERT_TRUE(t.h.waitForRequests(t.backend.path("api/voice/ko"), 1));
    // The body is exactly {"text": kBanmal}, with nothing else and nothing trimmed.
    EXPECT_EQ(t.backend.lastRequest("api/voice/ko")->json().object(), (QJsonObject { { "text", kBanmal } }));
    hold->release();
    // The saved text is set once the held reply lands.
    ASSERT_TRUE(t.h.spinUntil([&] { return model->savedCards().value("ko") == kBanmal; }));
    settle();
    // Choosing a preset sends a single PUT, and only for the Korean card.
    EXPECT_EQ(requests("PUT", "api/voice/ko"), 1);
    EXPECT_EQ(requests("PUT", "api/voice/en"), 0);
    // The draft alone moves the step on to the editors, which show the stored card.
    EXPECT_EQ(step.section(), VoiceStep::Section::cards);
    EXPECT_EQ(step.cardEditor("ko")->editorText(), kBanmal);
}

TEST_F(ConnectVoiceStepTest, ARowIsSelectedOnlyByTheExactTextAndAnUnknownLanguageHasNoRows)
{
    PresetColumn& ko = keep(std::make_unique<PresetColumn>(*model, "ko", localized("ob.voice.ko")), 280);
    // A trailing line feed makes a different text, since rows match the draft exactly.
    model->setCard("ko", kBanmal + QLatin1Char('\n'));
    EXPECT_EQ(ko.selectedIndex(), -1) << "a trailing line feed is another text";
    model->setCard("ko", kBanmal);
    // The exact preset text selects row 2, and that row reports itself selected.
    EXPECT_EQ(ko.selectedIndex(), 2);
    EXPECT_TRUE(ko.rows()[2]->isSelected());
    for (const bool dark : { false, true }) {
        ViewEnvironment::forceColorScheme(&ko, dark ? ColorScheme::dark : ColorScheme::light);
        const QImage selected = snapshot(ko, QStringLiteral("presets-ko-selected-%1").arg(dark ? "dark" : "light"), dark);
        // The selected row has a fill of its own; the others lie on the card.
        const auto edge = [&ko](int row) { return ko.rows()[row]->mapTo(&ko, QPoint(4, ko.rows()[row]->height() / 2)) * 2; };
        // The selected row's edge differs from row 0's, while unselected rows 0 and 1 match each
        // other.
        EXPECT_NE(selected.pixel(edge(2)), selected.pixel(edge(0)));
        EXPECT_EQ(selected.pixel(edge(1)), selected.pixel(edge(0)));
    }
    // Any edit away from the preset text clears the selection.
    model->setCard("ko", kBanmal + QLatin1Char('!'));
    EXPECT_EQ(ko.selectedIndex(), -1) << "editing clears the selection";

    // A failed save leaves the draft and the selection.
    t.backend.answer("PUT", "api/voice/*", { AppBackendRoutes::failure(500, "server_error") });
    ko.rows()[0]->click();
    // Clicking a row selects it at once, before the save has replied.
    EXPECT_EQ(ko.selectedIndex(), 0);
    ASSERT_TRUE(t.h.spinUntil([&] { return model->voiceError().has_value(); }));
    EXPECT_EQ(ko.selectedIndex(), 0);
    EXPECT_EQ(model->voiceError(), text("error.voiceSave"));

    // fr has no presets, so the column holds only its title line, with no rows and no buttons.
    PresetColumn& french = keep(std::make_unique<PresetColumn>(*model, "fr", "Français"), 280);
    EXPECT_TRUE(french.rows().isEmpty());
    EXPECT_TRUE(french.findChildren<QAbstractButton*>().isEmpty()) << "only the title";
    EXPECT_EQ(french.findChildren<TextLine*>().size(), 1);
}

// ---- pictures of both steps

TEST_F(ConnectVoiceStepTest, BothStepsDrawInTheirStatesInBothLanguagesAndAppearances)
{
    // A shot pairs a step with a way to arrange the model before the view opens.
    struct Shot {
        const char* name;
        OnboardingStep step;
        std::function<void(ConnectVoiceStepTest&)> arrange;
    };
    // Turns a status map into an arrange step that only reports those statuses.
    const auto statuses = [](Statuses s) {
        return [s](ConnectVoiceStepTest& t) { t.reportStatuses(s); };
    };
    const QList<Shot> shots = {
        { "connect-idle", OnboardingStep::connect, statuses({ { "gmail", "not_connected" }, { "slack", "not_connected" } }) },
        { "connect-pending", OnboardingStep::connect, statuses({ { "gmail", "pending" }, { "slack", "active" } }) },
        { "connect-error", OnboardingStep::connect,
          [](ConnectVoiceStepTest& t) {
              t.reportStatuses({ { "gmail", "error" }, { "slack", "not_connected" } });
              // After the error status is read, connection polling is expired on the model, and
              // the error shot is drawn in that state.
              t.model->expireConnectionPolling();
          } },
        { "voice-presets", OnboardingStep::voice, statuses({ { "gmail", "not_connected" } }) },
        { "voice-unsaved-drafts", OnboardingStep::voice,
          [](ConnectVoiceStepTest& t) {
              t.reportStatuses({ { "gmail", "not_connected" } });
              t.model->setCard("ko", kBanmal);
              // The English draft is the text of the second English preset.
              t.model->setCard("en", OnboardingModel::voicePresets().value("en").at(1).text);
          } },
        { "voice-build", OnboardingStep::voice, statuses({ { "gmail", "active" } }) },
        { "voice-building", OnboardingStep::voice,
          [](ConnectVoiceStepTest& t) {
              t.reportStatuses({ { "gmail", "active" } });
              // Inside these lambdas t is the fixture and t.t is its harness. The fixture's
              // heldBuild holds the reply, so TearDown's release frees it.
              t.t.backend.answer("POST", "api/voice/refresh", { AppBackendRoutes::failure(500, "x").heldBy(t.heldBuild) });
              t.model->startBuildingVoice();
          } },
        { "voice-cards", OnboardingStep::voice,
          [](ConnectVoiceStepTest& t) {
              t.reportStatuses({ { "gmail", "active" } });
              QJsonObject reply = AppBackendRoutes::voiceRefresh();
              QJsonObject stats = reply["stats"].toObject();
              stats["vocab_terms"] = 27;
              reply["stats"] = stats;
              reply["failed"] = QJsonArray { "slack" };
              t.t.backend.answer("POST", "api/voice/refresh", { ScriptedResponse::json(200, reply) });
              t.model->startBuildingVoice();
              // Waits for the build to end, so the cards, the statistics and the partial-failure
              // message are all in place.
              t.t.h.spinUntil([&t] { return !t.model->buildingVoice(); });
          } },
    };
    QMap<QString, QImage> pictures;
    for (const QString& code : { QStringLiteral("en"), QStringLiteral("ko") }) {
        setUILanguage(code);
        for (const Shot& shot : shots) {
            for (const bool dark : { false, true }) {
                // Names the shot, for example onboarding-voice-cards-ko-dark.
                const QString name = QStringLiteral("onboarding-%1-%2-%3").arg(shot.name, code, dark ? "dark" : "light");
                SCOPED_TRACE(name.toStdString());
                widgets.clear();
                // Each shot starts with no widgets and a model restarted and then stopped, before
                // its own arrangement runs.
                model->restartOnboarding();
                model->stop();
                shot.arrange(*this);
                // Preview is switched on before start and off after the picture, so each page is
                // drawn only from the arranged state.
                model->setPreview(true); // the page reads nothing on its own
                model->start(shot.step);
                auto view = std::make_unique<OnboardingView>(*model, UILanguageObserver::shared());
                // The scheme is forced before keep shows the view, so the first layout already
                // uses it.
                ViewEnvironment::forceColorScheme(view.get(), dark ? ColorScheme::dark : ColorScheme::light);
                OnboardingView& v = keep(std::move(view), OnboardingView::viewWidth);
                settle(10);
                EXPECT_EQ(cutOff(&v), QStringList());
                const QImage image = snapshot(v, name, dark);
                // A threshold of 20000 pixels, ten times the row's, fits a whole page drawn at 2x.
                EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(image, dark ? QColor(10, 15, 30) : QColor(245, 243, 238)),
                          20000);
                pictures.insert(name, image);
                model->setPreview(false);
            }
        }
    }
    // These pairs must differ: language, appearance, idle build against running build, idle
    // against pending connect, and presets against build.
    EXPECT_NE(pictures.value("onboarding-connect-idle-en-light"), pictures.value("onboarding-connect-idle-ko-light"));
    EXPECT_NE(pictures.value("onboarding-voice-presets-en-light"), pictures.value("onboarding-voice-presets-en-dark"));
    EXPECT_NE(pictures.value("onboarding-voice-build-en-light"), pictures.value("onboarding-voice-building-en-light"));
    EXPECT_NE(pictures.value("onboarding-connect-idle-en-light"), pictures.value("onboarding-connect-pending-en-light"));
    EXPECT_NE(pictures.value("onboarding-voice-presets-en-light"), pictures.value("onboarding-voice-build-en-light"));
}
