// The browser's return after a writing source was authorised: the "connected" link that a
// second copy hands to the running one re-reads the statuses of the onboarding window's
// model, which the connect step shows. The voice step's words link opens the words window.
#include "Pelmor_Voice/App/AppHarness.h"
#include "Pelmor_Voice/ShellTestSupport.h"

#include "Pelmor_Voice/ConnectRow.h"
#include "Pelmor_Voice/ConnectStep.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/OnboardingView.h"
#include "Pelmor_Voice/OnboardingWindow.h"
#include "Pelmor_Voice/StatusMenuController.h"
#include "Pelmor_Voice/WordsWindow.h"
#include "Platform/fake/FakePasteboard.h"
#include "Platform/fake/FakeWorkspace.h"
#include "support/AppBackendRoutes.h"

#include <QApplication>

#include <gtest/gtest.h>

TEST(AppConnectedLink, TheLinkFromASecondCopyRereadsTheOnboardingStatusesOnTheConnectStep)
{
    ShellTestSupport::LanguageScope language;
    language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
    AppHarness app;
    app.installHooks = false;
    app.storeSignedInSession(true, false);
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    StatusMenuController menus(app.make(), pasteboard, workspace);
    menus.install();
    ASSERT_TRUE(app.launch());
    AppBackendRoutes backend(app.auth.server);
    const auto summary = [](const QString& gmail) {
        return ScriptedResponse::json(
            200, QJsonObject { { "cards", QJsonObject {} },
                               { "connections", QJsonObject { { "gmail", QJsonObject { { "status", gmail } } } } } });
    };
    backend.answer("GET", "api/voice", { summary("pending"), summary("active") });

    app.delegate->showOnboarding(QStringLiteral("connect"));
    OnboardingModel* model = app.delegate->existingOnboardingModel();
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->step(), OnboardingStep::connect);
    ASSERT_TRUE(app.spinUntil([&] { return model->connections().value("gmail") == "pending"; }));
    auto* window = qobject_cast<OnboardingWindow*>(app.delegate->onboardingWindow());
    ASSERT_NE(window, nullptr);
    auto* step = qobject_cast<ConnectStep*>(window->view().pageWidget());
    ASSERT_NE(step, nullptr) << "the connect step is the window's page";
    EXPECT_EQ(step->gmailRow()->trailing(), ConnectRow::Trailing::pending);
    const qsizetype before = backend.requests("api/voice").size();

    // No virtual time passes: the polling has not asked again; the link does.
    ASSERT_TRUE(app.instance->activate({ QStringLiteral("pelmorvoice://connected?provider=gmail") }));
    ASSERT_TRUE(app.spinUntil([&] { return model->connections().value("gmail") == "active"; }));
    EXPECT_EQ(backend.requests("api/voice").size(), before + 1);
    EXPECT_EQ(step->gmailRow()->trailing(), ConnectRow::Trailing::connected);

    // The voice step's words link opens the menu's words window.
    ASSERT_TRUE(model->callbacks().openWords);
    model->callbacks().openWords();
    const auto wordsShown = [] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (qobject_cast<WordsWindow*>(window) && window->isVisible())
                return true;
        }
        return false;
    };
    EXPECT_TRUE(app.spinUntil(wordsShown));
}
