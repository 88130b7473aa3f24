/*
 * Builds the onboarding window's content, a step rail, a scrolling page for the model's current
 * step and a footer, and keeps it in line with the model. rebuild makes all of it anew, at
 * construction and on every interface-language change. refresh runs on each model change: it
 * updates the rail and footer in place and replaces the page only when the page to show differs
 * from the one shown. pageFor maps the step to a Page, makePage constructs that page, and showPage
 * swaps it into the scroll area. Old widgets are deleted later, because a control inside them may
 * be what sent the change.
 */
#include "Pelmor_Voice/OnboardingView.h"

#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/ConnectStep.h"
#include "Pelmor_Voice/ConsentView.h"
#include "Pelmor_Voice/DoneStep.h"
#include "Pelmor_Voice/Footer.h"
#include "Pelmor_Voice/Hairline.h"
#include "Pelmor_Voice/KeysStep.h"
#include "Pelmor_Voice/LocalModelStep.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MicStep.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/PageScrollArea.h"
#include "Pelmor_Voice/PermissionsStep.h"
#include "Pelmor_Voice/Rail.h"
#include "Pelmor_Voice/SignInStep.h"
#include "Pelmor_Voice/StepHeader.h"
#include "Pelmor_Voice/StoredEngineSettings.h"
#include "Pelmor_Voice/TryStep.h"
#include "Pelmor_Voice/UILanguageObserver.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/VoiceStep.h"
#include "Platform/Log.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {

const Logger& logger()
{
    // Made on the first use and shared by every page-change record below.
    static const Logger log(QStringLiteral("onboarding"));
    return log;
}

// The header of a step whose page is still to come.
QWidget* headerPage(const OnboardingModel& model)
{
    QString title;
    QString body;
    // connect, voice and done get their own title and body. The remaining steps get only the
    // generic step title, and the body stays empty.
    switch (model.step()) {
    case OnboardingStep::connect:
        title = localized(QStringLiteral("ob.connect.title"));
        body = localized(QStringLiteral("ob.connect.body"));
        break;
    case OnboardingStep::voice:
        title = localized(QStringLiteral("ob.voice.title"));
        body = localized(QStringLiteral("ob.voice.body"));
        break;
    case OnboardingStep::done:
        title = localized(QStringLiteral("ob.done.title"));
        // The done body takes the application's display name as its argument.
        body = localized(QStringLiteral("ob.done.body"), appDisplayName());
        break;
    case OnboardingStep::signIn:
    case OnboardingStep::permissions:
    case OnboardingStep::mic:
    case OnboardingStep::keys:
    case OnboardingStep::localModel:
    case OnboardingStep::tryIt:
        title = localized(titleKey(model.step()));
        break;
    }
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new StepHeader(title, body));
    // The stretch keeps the header at the top instead of spreading it over the page's height.
    layout->addStretch(1);
    return page;
}

} // namespace

OnboardingView::OnboardingView(OnboardingModel& model, UILanguageObserver& lang, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_lang(lang)
{
    // Fixed to the window's size. The content widget below is placed by geometry at the same size
    // rather than by a layout.
    setFixedSize(viewWidth, viewHeight);
    ViewEnvironment::observe(this);
    connect(&m_model, &OnboardingModel::changed, this, [this] { refresh(); });
    // A model change updates in place, while a language change rebuilds everything; the rebuild
    // reads the model's current step again, so the user stays on the same step.
    connect(&m_lang, &UILanguageObserver::revisionChanged, this, [this] { rebuild(); });
    rebuild();
}

OnboardingView::Page OnboardingView::pageFor(const OnboardingModel& model)
{
    switch (model.step()) {
    case OnboardingStep::signIn:
        // The signIn step shows the consent page once the user is signed in but consent is still
        // required, and the sign-in page otherwise.
        return model.auth().isSignedIn() && model.auth().consentRequired() ? Page::consent : Page::signIn;
    case OnboardingStep::permissions:
        return Page::permissions;
    case OnboardingStep::mic:
        return Page::mic;
    case OnboardingStep::keys:
        return Page::keys;
    case OnboardingStep::localModel:
        return Page::localModel;
    case OnboardingStep::tryIt:
        return Page::tryIt;
    case OnboardingStep::connect:
        return Page::connect;
    case OnboardingStep::voice:
        return Page::voice;
    case OnboardingStep::done:
        return Page::done;
    }
    // Reached only for a value outside the enum.
    return Page::header;
}

void OnboardingView::rebuild()
{
    // Only Korean is singled out: any other interface language code gets the English locale.
    const bool korean = currentUILanguageCode() == QStringLiteral("ko");
    setLocale(QLocale(korean ? QLocale::Korean : QLocale::English));
    if (m_content) {
        m_content->hide();
        // A control inside may be the sender of the switch that led here.
        m_content->deleteLater();
    }
    // m_content is reassigned at once, so the deferred deletion of the old content never leaves
    // this QPointer null for refresh.
    m_content = new QWidget(this);
    m_content->setGeometry(0, 0, viewWidth, viewHeight);

    auto* row = new QHBoxLayout(m_content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The layouts reparent the rail, the scroll area and the footer to m_content, so the next
    // rebuild disposes of them together with it.
    m_rail = new Rail(m_model.step(), m_model.visibleSteps());
    row->addWidget(m_rail);
    row->addWidget(new Hairline);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_scroll = new PageScrollArea;
    column->addWidget(m_scroll, 1);
    m_footer = new Footer(m_model);
    column->addWidget(m_footer);
    row->addLayout(column, 1);

    // Cleared so that showPage starts from no page; the old page goes with the old scroll area.
    m_pageWidget = nullptr;
    showPage(pageFor(m_model));
    m_content->show();
}

void OnboardingView::refresh()
{
    // refresh does nothing while there is no content to update.
    if (!m_content)
        return;
    m_rail->setSteps(m_model.step(), m_model.visibleSteps());
    m_footer->refresh();
    const Page page = pageFor(m_model);
    // The page is replaced when it has gone, when the step now maps to another Page, or, for
    // header-only pages, when the step changed, because all those steps share Page::header. In
    // every other case the existing page stays.
    if (!m_pageWidget || page != m_page || (page == Page::header && m_model.step() != m_pageStep))
        showPage(page);
}

void OnboardingView::showPage(Page page)
{
    m_page = page;
    // Together with m_page, this records what is on screen; refresh compares against it.
    m_pageStep = m_model.step();
    logger().info("onboarding_page", { { "step", stepName(m_pageStep) },
                                       { "consent", page == Page::consent } });
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(36, 34, 36, 20);
    layout->setSpacing(0);
    // m_pageWidget is the page itself; holder only adds the fixed margins around it.
    m_pageWidget = makePage(page);
    layout->addWidget(m_pageWidget);
    // The old page goes after the event that replaced it (its button may be the sender).
    if (QWidget* old = m_scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    // The scroll area takes ownership of holder. Because PageScrollArea makes its widget
    // resizable, the holder follows the area's width.
    m_scroll->setWidget(holder);
    // Left unfilled so the background that paintEvent draws shows through.
    holder->setAutoFillBackground(false);
}

QWidget* OnboardingView::makePage(Page page)
{
    switch (page) {
    case Page::consent: {
        // Held weakly: if the model is gone when the consent view calls back, the callback does
        // nothing.
        QPointer<OnboardingModel> model(&m_model);
        return new ConsentView(ConsentView::Collaborators {
            m_model.auth(), m_model.monitor().scheduler(), m_model.isPreview(),
            [model] {
                if (!model)
                    return;
                // Once the user is authorized, the model moves on through didSignIn. Otherwise
                // only the optional onAuthChanged callback hears of the change.
                if (model->auth().isAuthorized()) {
                    model->didSignIn();
                    return;
                }
                if (model->callbacks().onAuthChanged)
                    model->callbacks().onAuthChanged();
            },
            [](const QUrl& url) { return QDesktopServices::openUrl(url); } });
    }
    case Page::signIn:
        return new SignInStep(m_model);
    case Page::permissions:
        return new PermissionsStep(m_model);
    case Page::mic:
        return new MicStep(m_model);
    case Page::keys:
        return new KeysStep(m_model, KeysStep::Context::onboarding);
    case Page::localModel:
        return new LocalModelStep(m_model);
    case Page::tryIt:
        return new TryStep(m_model);
    case Page::connect:
        return new ConnectStep(m_model);
    case Page::voice:
        return new VoiceStep(m_model);
    case Page::done:
        return new DoneStep(m_model, DoneStep::Services::standard(m_model.defaults()));
    case Page::header:
        return headerPage(m_model);
    }
    // Reached only for a value outside the enum.
    return headerPage(m_model);
}

void OnboardingView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Fills the whole view with the window background for the current colour scheme. The page
    // holders leave their own background unfilled so that this fill shows through.
    painter.fillRect(rect(), OnboardingColors::windowBackground(ViewEnvironment::colorScheme(this)));
}
