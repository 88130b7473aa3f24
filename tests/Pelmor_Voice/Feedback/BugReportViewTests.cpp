// The bug report form over a real diagnostics trail, account service and feedback client
// against the loopback backend: when it may send, what it hands the client, what it
// shows for each outcome, and its pictures in both languages and appearances.
#include "../Diagnostics/DiagnosticsRig.h"
#include "../ShellTestSupport.h"
#include "FeedbackTestSupport.h"

#include "Pelmor_Voice/AnonymousStats.h"
#include "Pelmor_Voice/AnonymousStatsSender.h"
#include "Pelmor_Voice/BugReportView.h"
#include "Pelmor_Voice/FeedbackClient.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/PrimaryButton.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

using FeedbackTestSupport::clusters;

namespace {

// Scripted answers and the recorded requests are both looked up by this path on the rig's loopback
// server.
const QString feedbackPath = QStringLiteral("/v1/api/feedback");

// Each test builds its forms over one DiagnosticsRig. Every form's send goes through the real
// FeedbackClient, which posts via AnonymousStatsSender to the rig's loopback server, so a test can
// check both what the form hands over and what reaches the server.
class BugReportViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // English is the default so that localized() lookups match the texts the form shows. The
        // drawing test switches to Korean itself.
        setUILanguage(QStringLiteral("en"));
        // By default every send is answered 201. Tests that script another answer for the same
        // path rely on it replacing this one.
        rig.api.h.server.respond("POST", feedbackPath, ScriptedResponse::json(201, QJsonObject{{"ok", true}}));
    }
    void TearDown() override
    {
        // The views are destroyed here, while the rig, sender and client they refer to still
        // exist.
        forms.clear();
    }

    Diagnostics& signedIn() { return rig.makeBound(); }
    // The API must be started signed out before the diagnostics are made. Either helper must run
    // before form(), which reads rig.diagnostics.
    Diagnostics& signedOut()
    {
        rig.api.startSignedOut();
        return rig.make();
    }

    // Each call makes a new form that stays alive in `forms` until TearDown, so a test can hold
    // several. `localMode` goes straight into the report the form builds.
    BugReportView& form(bool localMode = false)
    {
        auto view = std::make_unique<BugReportView>(BugReportView::Collaborators{
            .diagnostics = *rig.diagnostics,
            .scheduler = rig.api.h.scheduler,
            .localMode = localMode,
            .send = [this](FeedbackClient::Report report) -> QCoro::Task<void> {
                // The report is recorded before the client is asked to send, so it is kept even
                // when the send fails or is refused.
                reports.append(report);
                auto sending = client.send(report);
                co_await std::move(sending);
            },
        });
        // This lets show() run the form's show handling, such as filling the address from the
        // account, without a window appearing.
        view->setAttribute(Qt::WA_DontShowOnScreen);
        forms.push_back(std::move(view));
        return *forms.back();
    }
    // Events are pumped for up to 10 seconds. It returns false on timeout, so callers wrap it in
    // ASSERT.
    bool spinUntil(const std::function<bool()>& done) { return rig.api.h.spinUntil(done, 10000); }
    // Presses send and waits for the outcome.
    bool sendAndWait(BugReportView& view)
    {
        view.sendButton()->click();
        // This waits for the sending state to end, whatever the outcome, so it returns true after
        // a failure as well as after a success.
        return spinUntil([&] { return !view.isSending(); });
    }
    QList<RecordedRequest> sent() const { return rig.api.h.server.requests(feedbackPath); }

    ShellTestSupport::LanguageScope language;
    DiagnosticsRig rig;
    AnonymousStatsSender sender;
    // The client always gets the loopback base URL and posts through the statistics sender, using
    // the rig's settings.
    FeedbackClient client{[this] { return std::optional<QUrl>(rig.api.h.baseURL()); },
                          [this](QNetworkRequest request, QByteArray body) {
                              return sender.post(std::move(request), std::move(body));
                          },
                          *rig.api.h.defaults};
    QList<FeedbackClient::Report> reports;
    std::vector<std::unique_ptr<BugReportView>> forms;
};

} // namespace

TEST_F(BugReportViewTest, TheSendButtonWaitsForThreeToFiveThousandTrimmedCharacters)
{
    signedOut();
    BugReportView& view = form();
    EXPECT_FALSE(view.sendButton()->isEnabled()) << "empty";
    struct Case {
        const char* name;
        QString text;
        bool enabled;
    };
    // Each length is checked after trimming: "  ab \n" is two characters and stays disabled, while
    // "  abc \n" is three. clusters(5000) is padded with white space to show that the padding is
    // not counted.
    for (const Case& c : {Case{"white space only", QStringLiteral(" \n\n \t "), false},
                          Case{"two", QStringLiteral("  ab \n"), false},
                          Case{"three", QStringLiteral("  abc \n"), true},
                          Case{"5,000", QStringLiteral("\n") + clusters(5000) + QStringLiteral("  "), true},
                          Case{"5,001", clusters(5001), false}}) {
        view.setDescription(c.text);
        EXPECT_EQ(view.canSend(), c.enabled) << c.name;
        EXPECT_EQ(view.sendButton()->isEnabled(), c.enabled) << c.name;
    }

    // Holding the answer keeps the form in its sending state for as long as the test needs.
    auto hold = std::make_shared<ResponseHold>();
    rig.api.h.server.respond("POST", feedbackPath, ScriptedResponse::json(201, QJsonObject{}).heldBy(hold));
    view.setDescription(QStringLiteral("The HUD stays up."));
    view.sendButton()->click();
    // Waiting for the request to arrive proves the send has started before the sending state is
    // checked.
    ASSERT_TRUE(rig.api.h.waitForRequests(feedbackPath, 1, 10000));
    EXPECT_TRUE(view.isSending());
    EXPECT_FALSE(view.sendButton()->isEnabled()) << "while sending";
    EXPECT_EQ(view.sendButton()->text(), localized("feedback.sending"));
    for (QWidget* input : std::initializer_list<QWidget*>{view.categoryButton(FeedbackClient::Category::bug),
                                                          view.descriptionEditor(), view.emailField(),
                                                          view.attachLogsBox()})
        EXPECT_FALSE(input->isEnabled());
    view.send();
    hold->release();
    ASSERT_TRUE(spinUntil([&] { return view.isSent(); }));
    EXPECT_EQ(sent().size(), 1) << "a press while sending sends nothing";
    EXPECT_FALSE(view.sendButton()->isEnabled()) << "after sent";
    EXPECT_EQ(view.sendButton()->text(), localized("feedback.send"));
    EXPECT_FALSE(view.sentRow()->isHidden());
    EXPECT_FALSE(view.descriptionEditor()->isEnabled()) << "read-only for the life of the form";
}

TEST_F(BugReportViewTest, ASignedInSendCarriesTheTokenTheAddressAndTheTrailWhenAttached)
{
    signedIn();
    rig.diagnostics->record(DiagnosticEvent(QStringLiteral("paste_failed")));
    const QStringList lines = rig.diagnostics->lines();
    ASSERT_GE(lines.size(), 2);
    // Statistics are switched on so the final check shows that install_id stays out even then,
    // because an account is present.
    AnonymousStats::setUserChoice(true, *rig.api.h.defaults);

    // Local mode is passed through so the report carries localMode and the body's mode reads
    // "local".
    BugReportView& view = form(true);
    // The address is filled from the account when the form is shown, not when it is built.
    view.show();
    EXPECT_EQ(view.email(), "ada@example.com") << "filled from the account";
    view.setCategory(FeedbackClient::Category::feedback);
    view.setDescription(QStringLiteral("  Please add a pause key.\n"));
    view.setAttachLogs(true);
    ASSERT_TRUE(sendAndWait(view));
    ASSERT_TRUE(view.isSent());
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0].message, QStringLiteral("  Please add a pause key.\n")) << "as typed; the client trims";
    // The attached logs are the trail's lines joined with single newlines.
    EXPECT_EQ(reports[0].logs, lines.join(u'\n'));
    EXPECT_TRUE(reports[0].localMode);
    ASSERT_EQ(sent().size(), 1);
    const RecordedRequest request = sent().first();
    EXPECT_EQ(request.header("authorization"), "Bearer a1");
    const QJsonObject body = request.json().object();
    EXPECT_EQ(body.value("logs").toString(), lines.join(u'\n'));
    EXPECT_EQ(body.value("contact_email").toString(), "ada@example.com");
    EXPECT_EQ(body.value("category").toString(), "feedback");
    EXPECT_EQ(body.value("mode").toString(), "local");
    EXPECT_EQ(body.value("id").toString(), view.reportID());
    EXPECT_FALSE(body.contains("install_id")) << "never with an account";
}

TEST_F(BugReportViewTest, TheLogsTextFollowsTheCheckboxNotTheTrail)
{
    signedIn();
    ASSERT_FALSE(rig.diagnostics->lines().isEmpty());
    // A new form starts with logs unticked, so this report carries no logs even though the trail
    // has lines.
    BugReportView& withLines = form();
    withLines.setDescription(QStringLiteral("Crash on start"));
    ASSERT_TRUE(sendAndWait(withLines));
    ASSERT_EQ(reports.size(), 1);
    EXPECT_FALSE(reports[0].attachLogs);
    EXPECT_FALSE(reports[0].logs.has_value()) << "off: no logs, whatever the trail holds";

    // After a reset the trail is empty, which tests the ticked case with nothing to attach.
    rig.diagnostics->reset();
    ASSERT_TRUE(rig.diagnostics->lines().isEmpty());
    BugReportView& empty = form();
    empty.show();
    empty.setDescription(QStringLiteral("Crash on start"));
    // Ticked by its label, as a user would: the label must take clicks itself.
    EXPECT_FALSE(empty.attachLogsLabel()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The click lands at (4, 4), inside the label, so ticking depends on the label taking the
    // click.
    QTest::mouseClick(empty.attachLogsLabel(), Qt::LeftButton, {}, QPoint(4, 4));
    ASSERT_TRUE(empty.attachLogs());
    // The form passes an address of spaces through unchanged; the client then treats it as none,
    // so the body has no contact_email.
    empty.setEmail(QStringLiteral("   "));
    ASSERT_TRUE(sendAndWait(empty));
    ASSERT_EQ(reports.size(), 2);
    EXPECT_EQ(reports[1].logs, std::optional<QString>(QString())) << "on with an empty trail: an empty text";
    EXPECT_EQ(reports[1].email, std::optional<QString>(QStringLiteral("   "))) << "passed as typed";
    EXPECT_TRUE(empty.isSent());
    EXPECT_FALSE(sent().last().json().object().contains("contact_email"));
}

TEST_F(BugReportViewTest, FailuresShowTheirTextAndTheNextSendKeepsTheReportID)
{
    signedOut();
    BugReportView& view = form();
    // The report id must be a lowercase hyphenated UUID string, created when the form is built.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(view.reportID())
                    .hasMatch())
        << view.reportID().toStdString();
    view.setDescription(QStringLiteral("Nothing is typed into the terminal"));
    // The client rejects "a@b" before any transfer, so the server sees nothing and the address
    // field stays editable for a correction.
    view.setEmail(QStringLiteral("a@b"));
    ASSERT_TRUE(sendAndWait(view));
    EXPECT_EQ(view.failure(), localized("feedback.invalidEmail"));
    EXPECT_FALSE(view.failureText()->isHidden());
    EXPECT_TRUE(sent().isEmpty());
    EXPECT_TRUE(view.emailField()->isEnabled()) << "the address can be corrected";
    EXPECT_EQ(view.description(), QStringLiteral("Nothing is typed into the terminal"));

    // Clearing the address lets the next send reach the server, where the scripted 500 produces
    // the general failure text.
    view.setEmail(QString());
    rig.api.h.server.respond("POST", feedbackPath, ScriptedResponse::text(500, "down"));
    ASSERT_TRUE(sendAndWait(view));
    EXPECT_EQ(view.failure(), localized("feedback.failed"));
    EXPECT_NE(localized("feedback.failed"), localized("feedback.invalidEmail"));

    // A 201 now completes the retry and clears the earlier failure text.
    rig.api.h.server.respond("POST", feedbackPath, ScriptedResponse::json(201, QJsonObject{}));
    ASSERT_TRUE(sendAndWait(view));
    EXPECT_TRUE(view.isSent());
    EXPECT_FALSE(view.failure().has_value());
    EXPECT_TRUE(view.failureText()->isHidden());
    // Exactly two requests reached the server, the 500 and the 201, because the invalid address
    // sent nothing.
    ASSERT_EQ(sent().size(), 2);
    EXPECT_FALSE(sent()[0].hasHeader("authorization")) << "signed out: no token, and no complaint";
    // Every attempt from one form carries the same id.
    for (const RecordedRequest& request : sent())
        EXPECT_EQ(request.json().object().value("id").toString(), view.reportID());

    EXPECT_NE(form().reportID(), view.reportID()) << "a new form, a new id";
}

TEST_F(BugReportViewTest, TheAddressIsFilledFromTheAccountOnlyWhenEmpty)
{
    signedIn();
    BugReportView& typed = form();
    typed.setEmail(QStringLiteral("me@home.example"));
    typed.show();
    EXPECT_EQ(typed.email(), "me@home.example");
    typed.hide();
    typed.setEmail(QString());
    typed.show();
    EXPECT_EQ(typed.email(), "ada@example.com") << "each time the form is shown";

    rig.api.h.service().clearSession();
    BugReportView& anonymous = form();
    anonymous.show();
    EXPECT_TRUE(anonymous.email().isEmpty());
}

TEST_F(BugReportViewTest, DrawsEveryStateInBothLanguagesAndAppearances)
{
    // Set PV_VIEW_SNAPSHOT_DIR to keep the pictures for a look.
    ShellTestSupport::registerFontsOnce();
    // The Korean pictures need a Korean font; without one the two languages could not be compared.
    ASSERT_FALSE(QFontDatabase::families(QFontDatabase::Korean).isEmpty()) << "a Korean font is installed";
    signedOut();
    const QString keep = qEnvironmentVariable("PV_VIEW_SNAPSHOT_DIR");
    // This counts pixels whose summed absolute red, green and blue differences from `colour` are
    // at most `tolerance`. For example, with a tolerance of 6, the pixel (0x40, 0x7E, 0x51)
    // differs from (0x3E, 0x7C, 0x4F) by 2+2+2 and is counted.
    const auto countColour = [](const QImage& image, QColor colour, int tolerance) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // The comparison yields a bool, which adds 1 for a matching pixel and 0 otherwise.
                count += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green())
                             + std::abs(c.blue() - colour.blue())
                         <= tolerance;
            }
        return count;
    };
    QHash<QString, QImage> pictures;
    for (const QString& code : {QStringLiteral("en"), QStringLiteral("ko")}) {
        setUILanguage(code);
        for (const bool dark : {false, true}) {
            const QString name = code + (dark ? QStringLiteral("-dark") : QStringLiteral("-light"));
            const auto picture = [&](BugReportView& view, const QString& state) {
                // The image is twice the view's size with a device pixel ratio of 2, so the form
                // paints at double density at its normal logical size.
                QImage image(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
                image.setDevicePixelRatio(2);
                // Parts the form does not paint stay transparent rather than holding uninitialised
                // pixels.
                image.fill(Qt::transparent);
                view.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
                if (!keep.isEmpty()) {
                    QDir().mkpath(keep);
                    // A file name here looks like feedback-en-dark-sending.png.
                    image.save(QDir(keep).filePath(QStringLiteral("feedback-%1-%2.png").arg(name, state)));
                }
                // Pictures are keyed as "<language>-<appearance>/<state>", for example
                // "ko-light/failed".
                pictures.insert(name + u'/' + state, image);
            };
            BugReportView& view = form();
            // Each form is forced into the appearance under test, independent of the desktop
            // setting.
            ViewEnvironment::forceColorScheme(&view, dark ? ColorScheme::dark : ColorScheme::light);
            view.show();
            view.setDescription(code == "ko" ? QStringLiteral("키를 놓아도 HUD가 사라지지 않아요.")
                                             : QStringLiteral("The HUD stays up after I release the key."));
            view.setEmail(QStringLiteral("ada@example.com"));
            picture(view, QStringLiteral("editing"));

            auto hold = std::make_shared<ResponseHold>();
            // This is scripted again on every pass because the previous pass left a 500 in place
            // for the failing form.
            rig.api.h.server.respond("POST", feedbackPath, ScriptedResponse::json(201, QJsonObject{}).heldBy(hold));
            // The same server records requests across all four passes, so the wait counts from the
            // current total.
            const qsizetype before = sent().size();
            view.sendButton()->click();
            ASSERT_TRUE(rig.api.h.waitForRequests(feedbackPath, int(before + 1), 10000));
            ASSERT_TRUE(view.isSending());
            picture(view, QStringLiteral("sending"));
            hold->release();
            ASSERT_TRUE(spinUntil([&] { return view.isSent(); }));
            picture(view, QStringLiteral("sent"));

            // A second form is used for the failure picture because a form that has sent stays
            // read-only.
            rig.api.h.server.respond("POST", feedbackPath, ScriptedResponse::text(500, "down"));
            BugReportView& failing = form();
            ViewEnvironment::forceColorScheme(&failing, dark ? ColorScheme::dark : ColorScheme::light);
            failing.show();
            failing.setDescription(view.description());
            ASSERT_TRUE(sendAndWait(failing));
            ASSERT_TRUE(failing.failure().has_value());
            picture(failing, QStringLiteral("failed"));

            const QImage& editing = pictures[name + "/editing"];
            // More than 5000 pixels must differ from the page colour, which shows the form drew
            // its content rather than a bare background.
            EXPECT_GT(ShellTestSupport::pixelsDifferingFrom(
                          editing, dark ? QColor(0x0A, 0x0F, 0x1E) : QColor(0xF5, 0xF3, 0xEE)),
                      5000)
                << name.toStdString();
            EXPECT_NE(pictures[name + "/sending"], editing) << "the button reads differently";
            const QColor green(0x3E, 0x7C, 0x4F);
            // The green appears only once a report is sent: none in the editing picture, more than
            // 30 pixels in the sent one.
            EXPECT_EQ(countColour(editing, green, 6), 0) << name.toStdString();
            EXPECT_GT(countColour(pictures[name + "/sent"], green, 6), 30) << name.toStdString();
            // The failure red differs by appearance and is matched with a looser tolerance of 12.
            const QColor red = dark ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30);
            EXPECT_GT(countColour(pictures[name + "/failed"], red, 12), 30) << name.toStdString();
            EXPECT_EQ(countColour(editing, red, 12), 0) << name.toStdString();
            // The muted texts take slate on light and sand on dark.
            EXPECT_GT(countColour(editing, dark ? QColor(0xCC, 0xBF, 0xBC) : QColor(0x4F, 0x57, 0x68), 0), 20)
                << name.toStdString();
        }
    }
    // The two languages must draw differently, which shows the Korean texts were applied.
    EXPECT_NE(pictures["en-light/editing"], pictures["ko-light/editing"]);
}
