#include "Pelmor_Voice/AccountPane.h"

#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/Card.h"
#include "Pelmor_Voice/ConnectRow.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/GoogleButton.h"
#include "Pelmor_Voice/HUDSpinner.h"
#include "Pelmor_Voice/LinkButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/StepHeader.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/WrappingText.h"
#include "Platform/TaskHandle.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

const QString kGmail = QStringLiteral("gmail");
const QString kSlack = QStringLiteral("slack");

QColor inkColor(ColorScheme scheme)
{
    return OnboardingColors::ink(scheme);
}

QColor mutedColor(ColorScheme scheme)
{
    return OnboardingColors::secondary(scheme);
}

QColor errorColor(ColorScheme scheme)
{
    return OnboardingColors::error(scheme);
}

QWidget* holding(QLayout* layout)
{
    auto* widget = new QWidget;
    layout->setContentsMargins(0, 0, 0, 0);
    widget->setLayout(layout);
    return widget;
}

// `widget` as wide as the pane allows up to `maximum`, at the leading edge. In a row, so the
// texts inside that wrap are measured at the width they get.
QHBoxLayout* leadingRow(QWidget* widget, int maximum)
{
    widget->setMaximumWidth(maximum);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(widget, 1);
    row->addStretch(0);
    return row;
}

ConnectRow::Inputs rowInputs(OnboardingModel& model, const QString& provider)
{
    const bool gmail = provider == kGmail;
    QPointer<OnboardingModel> weak(&model);
    ConnectRow::Inputs inputs;
    inputs.symbol = gmail ? QStringLiteral("envelope.fill") : QStringLiteral("number");
    inputs.title = localized(gmail ? QStringLiteral("ob.connect.gmail") : QStringLiteral("ob.connect.slack"));
    inputs.status = model.connections().value(provider, QStringLiteral("not_connected"));
    inputs.action = [weak, provider] {
        if (weak)
            weak->connectSource(provider);
    };
    inputs.disconnect = [weak, provider] {
        if (weak)
            weak->disconnectSource(provider);
    };
    inputs.disconnecting = model.disconnecting().contains(provider);
    return inputs;
}

} // namespace

AccountPane::AccountPane(OnboardingModel& model, std::function<void()> onSignOut,
                         ProductUpdatesCard::Services productUpdates, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_onSignOut(std::move(onSignOut))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(new StepHeader(localized(QStringLiteral("settings.account")),
                                     localized(QStringLiteral("settings.account.body"))));

    // Signed in: the profile, then the connections.
    auto* profileRow = new QHBoxLayout;
    profileRow->setSpacing(12);
    profileRow->addWidget(new SymbolView(QStringLiteral("person.crop.circle.fill"), 30, SymbolWeight::regular, mutedColor),
                          0, Qt::AlignVCenter);
    auto* identity = new QVBoxLayout;
    identity->setSpacing(2);
    m_name = new TextLine(QString(), BrandFont::font(BrandFontFace::gabaritoBold, 16), inkColor);
    m_email = new TextLine(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 13), mutedColor);
    identity->addWidget(m_name);
    identity->addWidget(m_email);
    profileRow->addLayout(identity, 1);
    m_signOut = new GhostButton(localized(QStringLiteral("menu.signOut")));
    connect(m_signOut, &GhostButton::clicked, this, [this] {
        if (m_onSignOut)
            m_onSignOut();
    });
    profileRow->addWidget(m_signOut, 0, Qt::AlignVCenter);
    auto* profileCard = new Card(holding(profileRow), false);

    auto* connections = new QVBoxLayout;
    connections->setSpacing(10);
    auto* label = new TextLine(localized(QStringLiteral("settings.connections")).toUpper(),
                               BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 10.5), mutedColor);
    connections->addSpacing(6);
    connections->addWidget(label);
    m_gmail = new ConnectRow(rowInputs(m_model, kGmail));
    m_slack = new ConnectRow(rowInputs(m_model, kSlack));
    connections->addWidget(m_gmail);
    connections->addWidget(m_slack);
    m_connectionError
        = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 12), errorColor, 1);
    connections->addWidget(m_connectionError);
    m_connections = holding(connections);

    auto* signedIn = new QVBoxLayout;
    signedIn->setSpacing(16);
    signedIn->addWidget(profileCard);
    signedIn->addWidget(m_connections);
    m_signedIn = holding(signedIn);
    layout->addLayout(leadingRow(m_signedIn, maximumBlockWidth));

    // Signed out: dictating on this computer, and the sign-in with Google.
    auto* localRow = new QHBoxLayout;
    localRow->setSpacing(12);
    localRow->addWidget(new SymbolView(QStringLiteral("laptopcomputer"), 24, SymbolWeight::regular,
                                       [](ColorScheme) { return OnboardingColors::success(); }),
                        0, Qt::AlignVCenter);
    auto* localText = new QVBoxLayout;
    localText->setSpacing(3);
    localText->addWidget(new WrappingText(localized(QStringLiteral("settings.account.localTitle")),
                                          BrandFont::font(BrandFontFace::gabaritoBold, 16), inkColor, 0));
    localText->addWidget(new WrappingText(localized(QStringLiteral("settings.account.localBody")),
                                          BrandFont::font(BrandFontFace::figtreeRegular, 12.5), mutedColor, 2));
    localRow->addLayout(localText, 1);
    localRow->addSpacing(4);
    auto* localCard = new Card(holding(localRow), true);

    auto* signIn = new QVBoxLayout;
    signIn->setSpacing(10);
    signIn->addWidget(new WrappingText(localized(QStringLiteral("settings.account.signInTitle")),
                                       BrandFont::font(BrandFontFace::gabaritoBold, 16), inkColor, 0));
    m_google = new GoogleButton(localized(QStringLiteral("settings.account.google")));
    connect(m_google, &QAbstractButton::clicked, this, [this] { startSignIn(); });
    signIn->addWidget(m_google, 0, Qt::AlignLeft);

    auto* progress = new QVBoxLayout;
    progress->setSpacing(8);
    auto* spinnerRow = new QHBoxLayout;
    spinnerRow->setSpacing(8);
    spinnerRow->addWidget(new HUDView::Spinner(mutedColor), 0, Qt::AlignVCenter);
    spinnerRow->addWidget(new TextLine(localized(QStringLiteral("ob.welcome.signingIn")),
                                       BrandFont::font(BrandFontFace::figtreeRegular, 12.5), mutedColor),
                          0, Qt::AlignVCenter);
    spinnerRow->addStretch(1);
    progress->addLayout(spinnerRow);
    auto* links = new QHBoxLayout;
    links->setSpacing(16);
    m_openBrowser = new LinkButton(localized(QStringLiteral("ob.welcome.openBrowser")),
                                   BrandFont::font(BrandFontFace::figtreeRegular, 12.5), mutedColor);
    m_cancel = new LinkButton(localized(QStringLiteral("menu.cancel")),
                              BrandFont::font(BrandFontFace::figtreeRegular, 12.5), mutedColor);
    connect(m_openBrowser, &LinkButton::clicked, this, [this] { openSignInInBrowser(); });
    connect(m_cancel, &LinkButton::clicked, this, [this] { cancelSignIn(); });
    links->addWidget(m_openBrowser);
    links->addWidget(m_cancel);
    links->addStretch(1);
    progress->addLayout(links);
    m_progress = holding(progress);
    signIn->addWidget(m_progress);
    m_signInError = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 12), errorColor, 1);
    signIn->addWidget(m_signInError);
    auto* signInCard = new Card(holding(signIn), false);

    auto* signedOut = new QVBoxLayout;
    signedOut->setSpacing(16);
    signedOut->addWidget(localCard);
    signedOut->addWidget(signInCard);
    m_signedOut = holding(signedOut);
    layout->addLayout(leadingRow(m_signedOut, maximumBlockWidth));

    m_productUpdates = new ProductUpdatesCard(ProductUpdatesClient::Source::settingsAccount, productUpdates);
    layout->addLayout(leadingRow(m_productUpdates, maximumBlockWidth));
    layout->addStretch(1);

    // Escape ends a waiting sign-in anywhere in the window.
    m_escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    m_escape->setContext(Qt::WindowShortcut);
    connect(m_escape, &QShortcut::activated, this, [this] { cancelSignIn(); });

    connect(&m_model, &OnboardingModel::changed, this, [this] { refresh(); });
    // The model tells of the account's change one event later; the pane follows at once.
    for (auto signal : { &AuthService::userChanged, &AuthService::signingInChanged,
                         &AuthService::browserRecoveryAvailableChanged })
        connect(&m_model.auth(), signal, this, [this] { refresh(); });
    refresh();
}

void AccountPane::startSignIn()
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

void AccountPane::openSignInInBrowser()
{
    AuthService& auth = m_model.auth();
    const std::optional<QUuid> attempt = auth.signInAttemptID();
    if (attempt && auth.browserRecoveryAvailable())
        auth.useExternalBrowser(*attempt);
}

void AccountPane::cancelSignIn()
{
    AuthService& auth = m_model.auth();
    if (const std::optional<QUuid> attempt = auth.signInAttemptID())
        auth.cancelSignIn(*attempt);
}

bool AccountPane::showsSignedIn() const
{
    return !m_signedIn->isHidden();
}

bool AccountPane::showsSignedOut() const
{
    return !m_signedOut->isHidden();
}

bool AccountPane::showsProgress() const
{
    return !m_progress->isHidden();
}

QString AccountPane::shownConnectionError() const
{
    return m_connections->isHidden() || m_connectionError->isHidden() ? QString() : m_connectionError->text();
}

QString AccountPane::shownSignInError() const
{
    return m_signInError->isHidden() ? QString() : m_signInError->text();
}

void AccountPane::refresh()
{
    const AuthService& auth = m_model.auth();
    const std::optional<UserProfile>& user = auth.user();
    m_signedIn->setVisible(user.has_value());
    m_signedOut->setVisible(!user.has_value());
    if (user) {
        m_name->setText(user->name.value_or(QStringLiteral("—")));
        m_email->setText(user->email);
        const bool guest = user->guest.value_or(false);
        m_connections->setVisible(!guest);
        if (!guest) {
            m_gmail->setInputs(rowInputs(m_model, kGmail));
            m_slack->setInputs(rowInputs(m_model, kSlack));
            const std::optional<QString>& error = m_model.connectionError();
            m_connectionError->setText(error.value_or(QString()));
            m_connectionError->setVisible(error.has_value());
        }
    }
    const bool signingIn = auth.signingIn();
    m_google->setEnabled(!signingIn);
    m_progress->setVisible(signingIn);
    m_openBrowser->setVisible(signingIn && auth.browserRecoveryAvailable());
    m_escape->setEnabled(signingIn && !user);
    const std::optional<QString>& error = m_model.signInError();
    m_signInError->setText(error.value_or(QString()));
    m_signInError->setVisible(error.has_value());
}
