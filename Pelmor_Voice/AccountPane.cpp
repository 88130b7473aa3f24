/*
 * Builds the settings account pane and keeps it in step with the onboarding model and its account
 * service. The constructor lays out two alternative blocks, signed in and signed out, followed by
 * the product-updates card. It then connects refresh() to the model's change signal and to three
 * signals of the account service. refresh() reads the current user and the connection state on
 * every call and shows exactly one of the two blocks. The Gmail and Slack rows are rebuilt from
 * rowInputs() each time, so their actions and status come from the model rather than being stored
 * in the pane.
 */
#include "Pelmor_Voice/AccountPane.h"

#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/Card.h"
#include "Pelmor_Voice/ConnectRow.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/PaneLayout.h"
#include "Pelmor_Voice/StepHeader.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// Provider keys. The same text looks up the model's connection status and disconnecting set and is
// passed to connectSource and disconnectSource.
const QString kGmail = QStringLiteral("gmail");
const QString kSlack = QStringLiteral("slack");

// The widgets receive these as functions of the colour scheme rather than as fixed colours.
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

// Builds a row's state from the model. A provider with no entry in connections() reads as
// "not_connected". The symbol and title keys are the Gmail ones only for "gmail"; any other
// provider gets the Slack ones.
ConnectRow::Inputs rowInputs(OnboardingModel& model, const QString& provider)
{
    const bool gmail = provider == kGmail;
    QPointer<OnboardingModel> weak(&model);
    ConnectRow::Inputs inputs;
    inputs.symbol = gmail ? QStringLiteral("envelope.fill") : QStringLiteral("number");
    inputs.title = localized(gmail ? QStringLiteral("ob.connect.gmail") : QStringLiteral("ob.connect.slack"));
    inputs.status = model.connections().value(provider, QStringLiteral("not_connected"));
    // The actions hold the model through a QPointer, so a click that arrives after the model is
    // destroyed does nothing.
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

using PaneLayout::holding;
using PaneLayout::leadingRow;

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
    // An empty sign-out function is allowed; the click then does nothing.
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
    // Created with the state at construction time; refresh() later replaces their inputs rather
    // than creating new rows.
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
    // Both blocks sit in the same column, capped at maximumBlockWidth (520). refresh() hides one
    // of them, so only one takes up space.
    layout->addLayout(leadingRow(m_signedIn, maximumBlockWidth));

    // Signed out: dictating on this computer, and the sign-in with Google.
    auto* localRow = new QHBoxLayout;
    localRow->setSpacing(12);
    // The success colour is taken whatever the scheme is, so this symbol looks the same in light
    // and dark.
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
    m_signIn = new GoogleSignInPanel(m_model, localized(QStringLiteral("settings.account.google")));
    signIn->addWidget(m_signIn);
    auto* signInCard = new Card(holding(signIn), false);

    auto* signedOut = new QVBoxLayout;
    signedOut->setSpacing(16);
    signedOut->addWidget(localCard);
    signedOut->addWidget(signInCard);
    m_signedOut = holding(signedOut);
    layout->addLayout(leadingRow(m_signedOut, maximumBlockWidth));

    // Added outside both account blocks, so it shows whether the user is signed in or not.
    m_productUpdates = new ProductUpdatesCard(ProductUpdatesClient::Source::settingsAccount, productUpdates);
    layout->addLayout(leadingRow(m_productUpdates, maximumBlockWidth));
    layout->addStretch(1);

    connect(&m_model, &OnboardingModel::changed, this, [this] { refresh(); });
    // The model tells of the account's change one event later; the pane follows at once.
    for (auto signal : { &AuthService::userChanged, &AuthService::signingInChanged,
                         &AuthService::browserRecoveryAvailableChanged })
        connect(&m_model.auth(), signal, this, [this] { refresh(); });
    // The first refresh sets visibility and text before the pane is first shown.
    refresh();
}

bool AccountPane::showsSignedIn() const
{
    // isHidden() reflects the explicit setVisible() from refresh() even before the window is on
    // screen, where isVisible() would still be false.
    return !m_signedIn->isHidden();
}

bool AccountPane::showsSignedOut() const
{
    return !m_signedOut->isHidden();
}

QString AccountPane::shownConnectionError() const
{
    // Empty when either the whole connections block (a guest) or the error line itself is hidden.
    return m_connections->isHidden() || m_connectionError->isHidden() ? QString() : m_connectionError->text();
}

void AccountPane::refresh()
{
    const AuthService& auth = m_model.auth();
    const std::optional<UserProfile>& user = auth.user();
    // The two blocks always take opposite states, whatever the user is.
    m_signedIn->setVisible(user.has_value());
    m_signedOut->setVisible(!user.has_value());
    if (user) {
        // A profile without a name shows an em dash.
        m_name->setText(user->name.value_or(QStringLiteral("—")));
        m_email->setText(user->email);
        const bool guest = user->guest.value_or(false);
        // For a guest the rows and error line are not updated and keep their last state, but the
        // whole block is hidden.
        m_connections->setVisible(!guest);
        if (!guest) {
            m_gmail->setInputs(rowInputs(m_model, kGmail));
            m_slack->setInputs(rowInputs(m_model, kSlack));
            const std::optional<QString>& error = m_model.connectionError();
            m_connectionError->setText(error.value_or(QString()));
            m_connectionError->setVisible(error.has_value());
        }
    }
    // Runs in both states, so the sign-in panel is up to date when the user signs out.
    m_signIn->refresh();
}
