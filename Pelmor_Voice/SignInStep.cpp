/*
 * Builds the onboarding sign-in step. It shows a header with the app icon and the language switch,
 * the welcome title and body, and then one of two blocks. Signed in, it shows a card with the
 * user's email. Signed out, it shows a local card and a cloud card holding the Google sign-in
 * panel. Fine print follows. `refresh` picks the block by whether the auth service has a user and
 * passes the refresh on to the sign-in panel. It runs once in the constructor and again on every
 * model change. The query methods read back widget visibility and text.
 */
#include "Pelmor_Voice/SignInStep.h"

#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/Card.h"
#include "Pelmor_Voice/Chip.h"
#include "Pelmor_Voice/LanguageSwitch.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/PaneLayout.h"
#include "Pelmor_Voice/StepHeader.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Passed as colour callbacks, so the text widgets can ask for the colour under the current scheme
// rather than holding a fixed one.
QColor inkColor(ColorScheme scheme)
{
    return OnboardingColors::ink(scheme);
}

QColor secondaryColor(ColorScheme scheme)
{
    return OnboardingColors::secondary(scheme);
}

} // namespace

using PaneLayout::holding;
using PaneLayout::leadingRow;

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
    // The pixmap is made at the widget's device pixel ratio as it stands at construction, for a 52
    // by 52 logical size.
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
    // The badge colour ignores the scheme and is always the success colour.
    signedInRow->addWidget(new SymbolView(QStringLiteral("person.crop.circle.badge.checkmark"), 22,
                                          SymbolWeight::regular, [](ColorScheme) { return OnboardingColors::success(); }),
                           0, Qt::AlignVCenter);
    m_signedInText = new TextLine(QString(), BrandFont::font(BrandFontFace::figtreeMedium, 14), inkColor);
    signedInRow->addWidget(m_signedInText, 0, Qt::AlignVCenter);
    signedInRow->addStretch(1);
    auto* signedInCard = new Card(holding(signedInRow), true);
    // `m_signedIn` is the outer holder around the width-capped card, so `refresh` hides or shows
    // the whole row at once.
    m_signedIn = holding(leadingRow(signedInCard, signedInCardMaximumWidth));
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
    // The sign-in panel sits inside the cloud card but has its own `refresh`, which the step's
    // `refresh` calls.
    m_signIn = new GoogleSignInPanel(m_model, localized(QStringLiteral("ob.welcome.pro.google")));
    cloudColumn->addWidget(m_signIn);

    auto* cards = new QVBoxLayout;
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(12);
    cards->addWidget(new Card(holding(localColumn), true));
    cards->addWidget(new Card(holding(cloudColumn), false));
    // Both welcome cards share one holder capped at `welcomeCardsMaximumWidth`, so they appear and
    // disappear together.
    m_welcome = holding(leadingRow(holding(cards), welcomeCardsMaximumWidth));
    layout->addWidget(m_welcome);

    auto* fine = new WrappingText(localized(QStringLiteral("ob.welcome.fine")),
                                  BrandFont::font(BrandFontFace::figtreeRegular, 12), secondaryColor, 1);
    layout->addSpacing(14);
    layout->addWidget(fine);
    // The final stretch keeps the content packed at the top when the step is taller than it needs.
    layout->addStretch(1);

    // With `this` as context, the connection ends when the step is destroyed.
    connect(&m_model, &OnboardingModel::changed, this, [this] { refresh(); });
    refresh();
}

bool SignInStep::showsSignedInCard() const
{
    // `isHidden` reflects `refresh`'s own choice even before the step is on screen, where
    // `isVisible` would still be false.
    return !m_signedIn->isHidden();
}

bool SignInStep::showsWelcomeCards() const
{
    return !m_welcome->isHidden();
}

QString SignInStep::signedInText() const
{
    return m_signedInText->text();
}

void SignInStep::refresh()
{
    const AuthService& auth = m_model.auth();
    const std::optional<UserProfile>& user = auth.user();
    // Exactly one of the two holders is visible at any time, chosen by whether a user exists.
    m_signedIn->setVisible(user.has_value());
    m_welcome->setVisible(!user.has_value());
    // The email text is set only when a user exists. After sign-out, the old text stays in the
    // hidden card.
    if (user)
        m_signedInText->setText(localized(QStringLiteral("ob.welcome.signedIn"), user->email));
    // The panel is refreshed even while the welcome cards are hidden.
    m_signIn->refresh();
}
