/*
 * Builds the writing-voice pane and keeps it in step with the model. The constructor lays out a
 * header above two stacks: the signed-in stack (two card editors, an error line, and a row with
 * the rebuild button and stats) and the sign-in prompt. It connects the model's changed signal and
 * the auth service's userChanged signal to refresh. refresh picks which stack shows and fills the
 * button, stats and error line from the model. The test accessors read that visibility back,
 * giving null or empty whenever the part or its whole stack is hidden.
 */
#include "Pelmor_Voice/VoicePane.h"

#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/CardEditor.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/PaneLayout.h"
#include "Pelmor_Voice/StepHeader.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

using PaneLayout::holding;
using PaneLayout::leadingRow;

VoicePane::VoicePane(OnboardingModel& model, std::function<void()> onOpenAccount, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_onOpenAccount(std::move(onOpenAccount))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    // The header sits outside both stacks, so it shows whether or not anyone is signed in.
    layout->addWidget(
        new StepHeader(localized(QStringLiteral("ob.voice.title")), localized(QStringLiteral("ob.voice.body"))));

    auto* signedIn = new QVBoxLayout;
    signedIn->setSpacing(14);
    auto* editors = new QHBoxLayout;
    editors->setSpacing(12);
    // Korean first, always.
    m_korean = new CardEditor(m_model, QStringLiteral("ko"), localized(QStringLiteral("ob.voice.ko")));
    m_english = new CardEditor(m_model, QStringLiteral("en"), localized(QStringLiteral("ob.voice.en")));
    // A stretch of 1 on each editor splits the row evenly, and AlignTop keeps the shorter editor
    // from being stretched to the taller one's height.
    editors->addWidget(m_korean, 1, Qt::AlignTop);
    editors->addWidget(m_english, 1, Qt::AlignTop);
    signedIn->addLayout(editors);
    m_error = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 12),
                               [](ColorScheme scheme) { return OnboardingColors::error(scheme); }, 1);
    signedIn->addWidget(m_error);
    auto* rebuildRow = new QHBoxLayout;
    rebuildRow->setSpacing(12);
    m_rebuild = new GhostButton(localized(QStringLiteral("vocab.refresh")));
    // The click only asks the model to start a build; the button's label and enabled state follow
    // later, through the model's changed signal and refresh.
    connect(m_rebuild, &GhostButton::clicked, this, [this] { rebuild(); });
    rebuildRow->addWidget(m_rebuild, 0, Qt::AlignVCenter);
    m_stats = new TextLine(QString(), BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 10.5),
                           [](ColorScheme scheme) { return OnboardingColors::ink(scheme); });
    rebuildRow->addWidget(m_stats, 0, Qt::AlignVCenter);
    // The trailing stretch keeps the button and the stats packed at the left edge.
    rebuildRow->addStretch(1);
    signedIn->addLayout(rebuildRow);
    // m_signedIn is the widget whose visibility refresh toggles and showsCards reads.
    m_signedIn = holding(signedIn);
    layout->addWidget(m_signedIn);

    auto* prompt = new QVBoxLayout;
    prompt->setSpacing(8);
    prompt->addWidget(new WrappingText(localized(QStringLiteral("settings.voice.signInTitle")),
                                       BrandFont::font(BrandFontFace::gabaritoBold, 16),
                                       [](ColorScheme scheme) { return OnboardingColors::ink(scheme); }, 0));
    prompt->addWidget(new WrappingText(localized(QStringLiteral("settings.voice.signInBody")),
                                       BrandFont::font(BrandFontFace::figtreeRegular, 13),
                                       [](ColorScheme scheme) { return OnboardingColors::secondary(scheme); }, 2));
    m_signInButton = new GhostButton(localized(QStringLiteral("settings.voice.signInButton")));
    connect(m_signInButton, &GhostButton::clicked, this, [this] {
        // The callback may be empty, and calling an empty std::function throws, so the click does
        // nothing in that case.
        if (m_onOpenAccount)
            m_onOpenAccount();
    });
    prompt->addSpacing(4);
    prompt->addWidget(m_signInButton, 0, Qt::AlignLeft);
    m_signedOut = holding(prompt);
    layout->addLayout(leadingRow(m_signedOut, 520));
    // The final stretch pushes both stacks to the top when the pane is taller than its content.
    layout->addStretch(1);

    connect(&m_model, &OnboardingModel::changed, this, [this] { refresh(); });
    connect(&m_model.auth(), &AuthService::userChanged, this, [this] { refresh(); });
    // The first refresh runs here so the pane matches the current user before any signal arrives.
    refresh();
}

void VoicePane::rebuild()
{
    // The model starts nothing while a build runs, and reads its generation as it starts.
    m_model.startBuildingVoice();
}

bool VoicePane::showsCards() const
{
    // isHidden reads the explicit hide flag, so this answers correctly even before the pane itself
    // is on screen, where isVisible would report false.
    return !m_signedIn->isHidden();
}

bool VoicePane::showsSignInPrompt() const
{
    return !m_signedOut->isHidden();
}

CardEditor* VoicePane::cardEditor(const QString& lang) const
{
    if (lang == QLatin1String("ko"))
        return m_korean;
    return lang == QLatin1String("en") ? m_english : nullptr;
}

GhostButton* VoicePane::rebuildButton() const
{
    // Null while signed out, because the whole stack is hidden, and also for a guest, because
    // refresh hides only the button.
    return !showsCards() || m_rebuild->isHidden() ? nullptr : m_rebuild;
}

TextLine* VoicePane::statsLine() const
{
    return !showsCards() || m_stats->isHidden() ? nullptr : m_stats;
}

QString VoicePane::shownError() const
{
    return !showsCards() || m_error->isHidden() ? QString() : m_error->text();
}

void VoicePane::refresh()
{
    const std::optional<UserProfile>& user = m_model.auth().user();
    // Exactly one of the two stacks is visible. When signed out, the early return leaves the
    // signed-in parts as they were last set, but they are hidden.
    m_signedIn->setVisible(user.has_value());
    m_signedOut->setVisible(!user.has_value());
    if (!user)
        return;
    // A missing guest flag counts as a full account, so the rebuild button shows.
    const bool guest = user->guest.value_or(false);
    const bool building = m_model.buildingVoice();
    m_rebuild->setVisible(!guest);
    // While a build runs, the button shows the building label and is disabled, so a second click
    // cannot reach the model.
    m_rebuild->setText(localized(building ? QStringLiteral("ob.voice.building") : QStringLiteral("vocab.refresh")));
    m_rebuild->setEnabled(!building);
    // The label length changes between the two texts, so the row is asked to lay out again for the
    // new width.
    m_rebuild->updateGeometry();
    const std::optional<VoiceRefresh::Stats>& stats = m_model.voiceStats();
    m_stats->setVisible(stats.has_value());
    // The text is replaced only when stats exist; otherwise the line is just hidden and keeps its
    // old text.
    if (stats)
        m_stats->setText(localized(QStringLiteral("ob.voice.stats"), QString::number(stats->gmail_messages),
                                   QString::number(stats->slack_messages)));
    const std::optional<QString>& error = m_model.voiceError();
    // With no error, the text is cleared as well as hidden, so shownError and the widget agree.
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
}
