#include "Pelmor_Voice/SignInStep.h"

#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/Card.h"
#include "Pelmor_Voice/Chip.h"
#include "Pelmor_Voice/GoogleButton.h"
#include "Pelmor_Voice/HUDSpinner.h"
#include "Pelmor_Voice/LanguageSwitch.h"
#include "Pelmor_Voice/LinkButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/StepHeader.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"
#include "Platform/TaskHandle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QShortcut>
#include <QVBoxLayout>

#include <cmath>

namespace {

QColor inkColor(ColorScheme scheme)
{
    return OnboardingColors::ink(scheme);
}

QColor secondaryColor(ColorScheme scheme)
{
    return OnboardingColors::secondary(scheme);
}

// `widget` as wide as the page allows up to `maximum`, at the leading edge.
QHBoxLayout* leadingRow(QWidget* widget, int maximum)
{
    widget->setMaximumWidth(maximum);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(widget, 1);
    row->addStretch(0);
    return row;
}

QWidget* column(QLayout* layout)
{
    auto* widget = new QWidget;
    widget->setLayout(layout);
    return widget;
}

} // namespace

SignInStep::SignInStep(OnboardingModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The application's icon and the language switch.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 14);
    auto* icon = new QLabel;
    icon->setFixedSize(52, 52);
    icon->setPixmap(appIconImage().pixmap(QSize(52, 52), devicePixelRatioF()));
    icon->setScaledContents(true);
    header->addWidget(icon, 0, Qt::AlignTop);
    header->addStretch(1);
    header->addWidget(new LanguageSwitch, 0, Qt::AlignTop);
    layout->addLayout(header);

    layout->addWidget(new StepHeader(localized(QStringLiteral("ob.welcome.title")),
                                     localized(QStringLiteral("ob.welcome.body"))));

    // Signed in: the account.
    auto* signedInRow = new QHBoxLayout;
    signedInRow->setContentsMargins(0, 0, 0, 0);
    signedInRow->setSpacing(10);
    signedInRow->addWidget(new SymbolView(QStringLiteral("person.crop.circle.badge.checkmark"), 22,
                                          SymbolWeight::regular, [](ColorScheme) { return OnboardingColors::success(); }),
                           0, Qt::AlignVCenter);
    m_signedInText = new TextLine(QString(), BrandFont::font(BrandFontFace::figtreeMedium, 14), inkColor);
    signedInRow->addWidget(m_signedInText, 0, Qt::AlignVCenter);
    signedInRow->addStretch(1);
    auto* signedInCard = new Card(column(signedInRow), true);
    m_signedIn = new QWidget;
    auto* signedInHolder = leadingRow(signedInCard, signedInCardMaximumWidth);
    signedInHolder->setContentsMargins(0, 0, 0, 0);
    m_signedIn->setLayout(signedInHolder);
    layout->addWidget(m_signedIn);

    // Signed out: the local card and the cloud card.
    auto* localColumn = new QVBoxLayout;
    localColumn->setContentsMargins(0, 0, 0, 0);
    localColumn->setSpacing(6);
    auto* localTitle = new QHBoxLayout;
    localTitle->setSpacing(8);
    localTitle->addWidget(new WrappingText(localized(QStringLiteral("ob.welcome.local.title")),
                                           BrandFont::font(BrandFontFace::gabaritoBold, 16), inkColor, 0),
                          1);
    localTitle->addSpacing(4);
    localTitle->addWidget(new Chip(localized(QStringLiteral("ob.welcome.local.badge")), true), 0, Qt::AlignVCenter);
    localColumn->addLayout(localTitle);
    localColumn->addWidget(new WrappingText(localized(QStringLiteral("ob.welcome.local.body")),
                                            BrandFont::font(BrandFontFace::figtreeRegular, 12.5), secondaryColor, 2));

    auto* cloudColumn = new QVBoxLayout;
    cloudColumn->setContentsMargins(0, 0, 0, 0);
    cloudColumn->setSpacing(10);
    cloudColumn->addWidget(new WrappingText(localized(QStringLiteral("ob.welcome.pro.title")),
                                            BrandFont::font(BrandFontFace::gabaritoBold, 15), inkColor, 0));
    cloudColumn->addWidget(new WrappingText(localized(QStringLiteral("ob.welcome.pro.body")),
                                            BrandFont::font(BrandFontFace::figtreeRegular, 12.5), secondaryColor, 2));
    m_google = new GoogleButton(localized(QStringLiteral("ob.welcome.pro.google")));
    connect(m_google, &QAbstractButton::clicked, this, [this] { startSignIn(); });
    cloudColumn->addWidget(m_google, 0, Qt::AlignLeft);

    auto* progressColumn = new QVBoxLayout;
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->setSpacing(8);
    auto* spinnerRow = new QHBoxLayout;
    spinnerRow->setSpacing(8);
    spinnerRow->addWidget(new HUDView::Spinner(secondaryColor), 0, Qt::AlignVCenter);
    spinnerRow->addWidget(new TextLine(localized(QStringLiteral("ob.welcome.signingIn")),
                                       BrandFont::font(BrandFontFace::figtreeRegular, 12.5), secondaryColor),
                          0, Qt::AlignVCenter);
    spinnerRow->addStretch(1);
    progressColumn->addLayout(spinnerRow);
    auto* linkRow = new QHBoxLayout;
    linkRow->setSpacing(16);
    m_openBrowser = new LinkButton(localized(QStringLiteral("ob.welcome.openBrowser")),
                                   BrandFont::font(BrandFontFace::figtreeRegular, 12.5), secondaryColor);
    m_cancel = new LinkButton(localized(QStringLiteral("menu.cancel")),
                              BrandFont::font(BrandFontFace::figtreeRegular, 12.5), secondaryColor);
    connect(m_openBrowser, &LinkButton::clicked, this, [this] { openSignInInBrowser(); });
    connect(m_cancel, &LinkButton::clicked, this, [this] { cancelSignIn(); });
    linkRow->addWidget(m_openBrowser);
    linkRow->addWidget(m_cancel);
    linkRow->addStretch(1);
    progressColumn->addLayout(linkRow);
    m_progress = column(progressColumn);
    cloudColumn->addWidget(m_progress);

    m_error = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 12),
                               [](ColorScheme scheme) { return OnboardingColors::error(scheme); }, 1);
    cloudColumn->addWidget(m_error);

    auto* cards = new QVBoxLayout;
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(12);
    cards->addWidget(new Card(column(localColumn), true));
    cards->addWidget(new Card(column(cloudColumn), false));
    m_welcome = new QWidget;
    auto* welcomeHolder = leadingRow(column(cards), welcomeCardsMaximumWidth);
    welcomeHolder->setContentsMargins(0, 0, 0, 0);
    m_welcome->setLayout(welcomeHolder);
    layout->addWidget(m_welcome);

    auto* fine = new WrappingText(localized(QStringLiteral("ob.welcome.fine")),
                                  BrandFont::font(BrandFontFace::figtreeRegular, 12), secondaryColor, 1);
    layout->addSpacing(14);
    layout->addWidget(fine);
    layout->addStretch(1);

    // Escape ends a waiting sign-in anywhere in the window.
    m_escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    m_escape->setContext(Qt::WindowShortcut);
    connect(m_escape, &QShortcut::activated, this, [this] { cancelSignIn(); });

    connect(&m_model, &OnboardingModel::changed, this, [this] { refresh(); });
    refresh();
}

void SignInStep::startSignIn()
{
    m_model.setSignInError(std::nullopt);
    QPointer<OnboardingModel> model(&m_model);
    auto body = [model](CancellationToken) -> QCoro::Task<void> {
        if (!model)
            co_return;
        QCoro::Task<void> signIn = model->signInWithGoogle();
        co_await std::move(signIn);
    };
    TaskHandle<void>::spawn(m_model.monitor().scheduler(), std::move(body));
}

void SignInStep::openSignInInBrowser()
{
    AuthService& auth = m_model.auth();
    const std::optional<QUuid> attempt = auth.signInAttemptID();
    if (attempt && auth.browserRecoveryAvailable())
        auth.useExternalBrowser(*attempt);
}

void SignInStep::cancelSignIn()
{
    AuthService& auth = m_model.auth();
    if (const std::optional<QUuid> attempt = auth.signInAttemptID())
        auth.cancelSignIn(*attempt);
}

bool SignInStep::showsSignedInCard() const
{
    return !m_signedIn->isHidden();
}

bool SignInStep::showsWelcomeCards() const
{
    return !m_welcome->isHidden();
}

bool SignInStep::showsProgress() const
{
    return !m_progress->isHidden();
}

QString SignInStep::shownError() const
{
    return m_error->isHidden() ? QString() : m_error->text();
}

QString SignInStep::signedInText() const
{
    return m_signedInText->text();
}

void SignInStep::refresh()
{
    const AuthService& auth = m_model.auth();
    const std::optional<UserProfile>& user = auth.user();
    m_signedIn->setVisible(user.has_value());
    m_welcome->setVisible(!user.has_value());
    if (user)
        m_signedInText->setText(localized(QStringLiteral("ob.welcome.signedIn"), user->email));
    const bool signingIn = auth.signingIn();
    m_google->setEnabled(!signingIn);
    m_progress->setVisible(signingIn);
    m_openBrowser->setVisible(signingIn && auth.browserRecoveryAvailable());
    m_escape->setEnabled(signingIn);
    const std::optional<QString>& error = m_model.signInError();
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
}
