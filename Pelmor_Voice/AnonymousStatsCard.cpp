/*
 * Builds the statistics settings card: a switch bound to the enabled setting, explanatory texts,
 * and in the full form a reset-id button with a confirmation line plus privacy and terms links.
 * Services carries the settings store, the statistics object, the site base and a URL opener;
 * standard fills them with the program's objects. Switching on saves the choice and then lets the
 * statistics send the first launch and any due retention ping. The reset button and the links act
 * only through Services.
 */
#include "Pelmor_Voice/AnonymousStatsCard.h"

#include "DictationEngine/BackendURL.h"
#include "Pelmor_Voice/AnonymousStats.h"
#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/Card.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/Hairline.h"
#include "Pelmor_Voice/LinkButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MiniSwitch.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"
#include "Platform/Defaults.h"
#include "Platform/Log.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

const Logger& logger()
{
    static const Logger log(QStringLiteral("stats"));
    return log;
}


QColor muted(ColorScheme scheme)
{
    return OnboardingColors::secondary(scheme);
}

} // namespace

AnonymousStatsCard::Services AnonymousStatsCard::Services::standard(Defaults* defaults)
{
    Services services;
    // A null pointer selects the standard settings store.
    services.defaults = defaults ? defaults : &Defaults::standard();
    services.stats = &AnonymousStats::shared();
    services.siteBase = defaultBackendBaseURL();
    // The Boolean result lets openPage log a page that could not be opened.
    services.openURL = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return services;
}

AnonymousStatsCard::AnonymousStatsCard(bool compact, bool localMode, Services services, QWidget* parent)
    : QWidget(parent)
    , m_compact(compact)
    , m_localMode(localMode)
    , m_services(std::move(services))
{
    // Read once; after this the card keeps its own copy and does not follow changes made to the
    // setting elsewhere.
    m_enabled = AnonymousStats::enabledSetting(*m_services.defaults);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    const QString title = localized(QStringLiteral("stats.toggleTitle"));
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    titleRow->addWidget(new WrappingText(title, BrandFont::font(BrandFontFace::figtreeMedium, 13.5),
                                         [](ColorScheme scheme) { return OnboardingColors::ink(scheme); }, 1),
                        1);
    titleRow->addSpacing(10);
    m_switch = new MiniSwitch;
    m_switch->setAccessibleName(title);
    m_switch->setChecked(m_enabled);
    // The new value is the inverse of m_enabled rather than the switch's state, and userSetEnabled
    // sets the switch to match.
    connect(m_switch, &MiniSwitch::clicked, this, [this] { userSetEnabled(!m_enabled); });
    titleRow->addWidget(m_switch, 0, Qt::AlignVCenter);
    column->addLayout(titleRow);

    column->addWidget(new WrappingText(localized(QStringLiteral("stats.toggleBody")),
                                       BrandFont::font(BrandFontFace::figtreeRegular, 11.5), muted, 1));
    column->addWidget(new WrappingText(
        localized(QStringLiteral("stats.neverSent")), BrandFont::font(BrandFontFace::figtreeMedium, 11.5),
        [](ColorScheme scheme) { return BrandPalette::withOpacity(OnboardingColors::ink(scheme), 0.85); }, 1));
    column->addWidget(new WrappingText(localized(QStringLiteral("stats.localHonestNote")),
                                       BrandFont::font(BrandFontFace::figtreeRegular, 11.5),
                                       [](ColorScheme) { return OnboardingColors::success(); }, 1));

    // The compact form creates no reset button, confirmation line or links; resetInstallID checks
    // m_resetDone before using it.
    if (!m_compact) {
        column->addSpacing(2);
        column->addWidget(new Hairline(Qt::Horizontal));
        column->addSpacing(2);
        auto* actions = new QHBoxLayout;
        actions->setSpacing(14);
        m_reset = new GhostButton(localized(QStringLiteral("stats.resetID")));
        connect(m_reset, &GhostButton::clicked, this, [this] { resetInstallID(); });
        actions->addWidget(m_reset, 0, Qt::AlignVCenter);
        m_resetDone = new TextLine(localized(QStringLiteral("stats.resetIDDone")),
                                   BrandFont::font(BrandFontFace::figtreeMedium, 11.5),
                                   [](ColorScheme) { return OnboardingColors::success(); });
        m_resetDone->hide();
        actions->addWidget(m_resetDone, 0, Qt::AlignVCenter);
        actions->addStretch(1);
        // The links appear only with a site base, and openPage checks it again.
        if (m_services.siteBase) {
            const QFont linkFont = BrandFont::font(BrandFontFace::figtreeMedium, 11.5);
            m_privacy = new LinkButton(localized(QStringLiteral("stats.privacyLink")), linkFont, muted);
            m_terms = new LinkButton(localized(QStringLiteral("stats.termsLink")), linkFont, muted);
            connect(m_privacy, &LinkButton::clicked, this, [this] { openPrivacyPage(); });
            connect(m_terms, &LinkButton::clicked, this, [this] { openTermsPage(); });
            actions->addWidget(m_privacy, 0, Qt::AlignVCenter);
            actions->addWidget(m_terms, 0, Qt::AlignVCenter);
        }
        column->addLayout(actions);
    }

    m_card = new Card(content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_card);
}

// Joins the component onto the base with the same joiner the statistics use for "api/stats".
QUrl AnonymousStatsCard::pageURL(const QUrl& base, const QString& component)
{
    return BackendURL::appending(base, component);
}

void AnonymousStatsCard::userSetEnabled(bool enabled)
{
    m_enabled = enabled;
    m_switch->setChecked(enabled);
    // The choice is saved before the events below, because each of them checks the enabled setting
    // and would do nothing while it reads off.
    AnonymousStats::setUserChoice(enabled, *m_services.defaults);
    logger().info("stats_choice", { { "enabled", enabled } });
    // Switching off sends nothing, and so does a card built without a statistics object.
    if (!enabled || !m_services.stats)
        return;
    m_services.stats->recordFirstLaunch(m_localMode);
    m_services.stats->sendRetentionPingIfDue(m_localMode);
}

void AnonymousStatsCard::resetInstallID()
{
    // The next post carries the new id. The confirmation stays visible for the life of this card.
    AnonymousStats::resetInstallID(*m_services.defaults);
    m_resetConfirmed = true;
    // m_resetDone is not created in the compact form.
    if (m_resetDone)
        m_resetDone->show();
}

void AnonymousStatsCard::openPrivacyPage()
{
    openPage(QStringLiteral("privacy"));
}

void AnonymousStatsCard::openTermsPage()
{
    openPage(QStringLiteral("terms"));
}

void AnonymousStatsCard::openPage(const QString& component)
{
    if (!m_services.siteBase || !m_services.openURL)
        return;
    const QUrl url = pageURL(*m_services.siteBase, component);
    // A failure is only logged, with the page name and not the URL; the user gets no message.
    if (!m_services.openURL(url))
        logger().info("stats_page_not_opened", { { "page", component } });
}
