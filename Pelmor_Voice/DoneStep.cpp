/*
 * Builds the onboarding's last step: a header, the menu-bar strip, a one-line summary of the
 * trigger keys, and an optional section with the anonymous-stats, product-updates and hands-free
 * cards. The summary and the stats card's local mode are recomputed from the onboarding model at
 * construction and on each of its changed signals, so they follow the current keys and sign-in
 * state.
 */
#include "Pelmor_Voice/DoneStep.h"

#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/HandsFreeOnboardingCard.h"
#include "Pelmor_Voice/KeyNames.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MenuBarStrip.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/PaneLayout.h"
#include "Pelmor_Voice/StepHeader.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QHBoxLayout>
#include <QStringList>
#include <QVBoxLayout>

namespace {

const QString kArrow = QStringLiteral(" → ");
const QString kSeparator = QStringLiteral("   ·   ");

// Joins the trigger names with slashes and appends the mode's localised name after an arrow, e.g.
// two triggers give "A / B → name"; an empty list leaves just the arrow and the name.
QString modePart(const QList<TriggerKind>& triggers, const QString& nameKey, KeyboardLayout* layout)
{
    QStringList names;
    for (const TriggerKind& trigger : triggers)
        names << displayName(trigger, layout);
    return names.join(QStringLiteral(" / ")) + kArrow + localized(nameKey);
}

} // namespace

DoneStep::Services DoneStep::Services::standard(Defaults& defaults)
{
    // The image loader reads a bundled SVG by name; the constructor treats an empty loader as no
    // image.
    return Services { AnonymousStatsCard::Services::standard(&defaults), ProductUpdatesCard::Services::standard(&defaults),
                      [](const QString& name) { return bundledSVGImage(name); } };
}

DoneStep::DoneStep(OnboardingModel& model, Services services, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new StepHeader(localized(QStringLiteral("ob.done.title")),
                                     localized(QStringLiteral("ob.done.body"), appDisplayName())));

    m_strip = new MenuBarStrip(services.image ? services.image(QStringLiteral("menubar-mark")) : std::nullopt);
    layout->addLayout(PaneLayout::leadingRow(m_strip, MenuBarStrip::maximumStripWidth));

    // The strip is taller than the bar it draws, so subtracting the difference keeps the visible
    // gap under the bar at 20 pixels, e.g. a 40-pixel strip with a 28-pixel bar gives a spacing of
    // 8.
    layout->addSpacing(20 - (m_strip->sizeHint().height() - int(MenuBarStrip::barHeight)));
    m_summary = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeMedium, 12.5),
                                 [](ColorScheme scheme) { return OnboardingColors::secondary(scheme); }, 1);
    layout->addWidget(m_summary);

    layout->addSpacing(20);
    auto* section = new QWidget;
    auto* optional = new QVBoxLayout(section);
    optional->setContentsMargins(0, 0, 0, 0);
    optional->setSpacing(12);
    optional->addWidget(new TextLine(localized(QStringLiteral("ob.done.optionalSection")).toUpper(),
                                     BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 10.5),
                                     [](ColorScheme scheme) { return OnboardingColors::secondary(scheme); }));
    // The second argument says whether dictation stays local, the reverse of cloudDictation.
    m_stats = new AnonymousStatsCard(true, !cloudDictation(model), std::move(services.stats));
    optional->addWidget(m_stats);
    m_updates = new ProductUpdatesCard(ProductUpdatesClient::Source::onboardingDone, services.updates);
    optional->addWidget(m_updates);
    // Hands-free setup, offered last; the application decides where it opens.
    m_handsFree = new HandsFreeOnboardingCard([this] {
        if (const auto& open = m_model.callbacks().openHandsFreeSettings)
            open();
    });
    optional->addWidget(m_handsFree);
    layout->addLayout(PaneLayout::leadingRow(section, sectionMaximumWidth));
    layout->addStretch(1);

    connect(&m_model, &OnboardingModel::changed, this, [this] { refresh(); });
    refresh();
}

QString DoneStep::keysSummary(const QList<TriggerKind>& bilingual, const QList<TriggerKind>& english,
                              const QList<TidyShortcut>& tidyKeys, KeyboardLayout* layout)
{
    QString summary = modePart(bilingual, QStringLiteral("mode.dictate.name"), layout) + kSeparator
        + modePart(english, QStringLiteral("mode.english.name"), layout);
    // Without tidy shortcuts the summary names the two modes only; otherwise only the first
    // shortcut is shown, its modifier names followed by " + " when there are any.
    if (tidyKeys.isEmpty())
        return summary;
    const TidyShortcut& first = tidyKeys.first();
    summary += kSeparator;
    const QString modifiers = keyModifierNames(first.modifiers);
    if (!modifiers.isEmpty())
        summary += modifiers + QStringLiteral(" + ");
    return summary + keyName(first.keyCode, layout) + kArrow + localized(QStringLiteral("mode.polish.name"));
}

bool DoneStep::cloudDictation(const OnboardingModel& model)
{
    // Cloud needs both a signed-in account and local dictation switched off in the stored
    // defaults; signed out always counts as local.
    return model.auth().isSignedIn() && !OnboardingModel::storedLocalDictationEnabled(model.defaults());
}

QString DoneStep::summaryText() const
{
    return m_summary->text();
}

void DoneStep::refresh()
{
    m_summary->setText(keysSummary(m_model.triggersFor(DictationMode::bilingual),
                                   m_model.triggersFor(DictationMode::english), m_model.tidyKeys(),
                                   m_model.keyboardLayout()));
    m_stats->setLocalMode(!cloudDictation(m_model));
}
