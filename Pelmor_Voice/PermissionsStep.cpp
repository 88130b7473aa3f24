/*
 * Builds the permissions page: a step header, a column holding one card per required permission
 * above an all-set line, and the instruction panel beside it. refresh runs at construction and on
 * every model change. It updates the panel and the all-set line each time, but rebuilds the cards
 * only when their computed states differ from the last shown list. Card buttons call
 * requestPermission or retryPermission, which act on the monitor and then refresh directly.
 */
#include "Pelmor_Voice/PermissionsStep.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/PermissionSteps.h"
#include "Pelmor_Voice/StepHeader.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/TextLine.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

PermissionsStep::PermissionsStep(OnboardingModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(
        new StepHeader(localized(QStringLiteral("ob.perm.title")), localized(QStringLiteral("ob.perm.body"))));

    auto* row = new QHBoxLayout;
    row->setSpacing(18);
    m_column = new QVBoxLayout;
    m_column->setSpacing(12);
    row->addLayout(m_column, 1);

    m_allSet = new QWidget;
    auto* allSet = new QHBoxLayout(m_allSet);
    allSet->setContentsMargins(0, 0, 0, 0);
    allSet->setSpacing(6);
    allSet->addWidget(new SymbolView(QStringLiteral("checkmark.seal.fill"), 13, SymbolWeight::medium,
                                     [](ColorScheme) { return OnboardingColors::success(); }));
    allSet->addWidget(new TextLine(localized(QStringLiteral("ob.perm.allSet")),
                                   BrandFont::font(BrandFontFace::figtreeMedium, 13),
                                   [](ColorScheme) { return OnboardingColors::success(); }));
    allSet->addStretch(1);
    m_column->addWidget(m_allSet);

    // The permission and done flag given here are placeholders; the refresh at the end of the
    // constructor sets the real ones.
    m_steps = new PermissionSteps(m_model.monitor().scheduler(), Permission::accessibility, false);
    row->addWidget(m_steps, 0, Qt::AlignTop);
    layout->addLayout(row);
    layout->addStretch(1);

    connect(&m_model, &OnboardingModel::changed, this, [this] { refresh(); });
    refresh();
}

QList<PermissionCard::State> PermissionsStep::cardStates() const
{
    const PermissionState& permissions = m_model.permissions();
    // Only the first missing permission is focused; when nothing is missing the optional is empty
    // and equals no permission.
    const std::optional<Permission> missing = permissions.firstMissingPermission();
    QList<PermissionCard::State> states;
    for (Permission permission : permissions.requiredPermissions()) {
        PermissionCard::State state;
        state.permission = permission;
        state.granted = permissions.isGranted(permission);
        state.focused = missing == permission;
        // The monitor's table is read as it is now; it has no change signal of its own.
        state.requested = m_model.monitor().waitingSince().contains(permission);
        state.retry = m_model.retryVisible().contains(permission);
        states.append(state);
    }
    return states;
}

bool PermissionsStep::showsAllSet() const
{
    return !m_allSet->isHidden();
}

void PermissionsStep::requestPermission(Permission permission)
{
    m_model.monitor().request(permission);
    // Refreshing here shows the new waiting state on the cards without waiting for a model change.
    refresh();
}

void PermissionsStep::retryPermission(Permission permission)
{
    m_model.monitor().markWaiting(permission);
    m_model.monitor().openSettings(permission);
    refresh();
}

void PermissionsStep::refresh()
{
    const PermissionState& permissions = m_model.permissions();
    const bool allGranted = permissions.allGranted(permissions.requiredPermissions());
    // With nothing missing, accessibility is passed only to fill the argument; the panel is done
    // in that case and highlights no step.
    m_steps->setState(permissions.firstMissingPermission().value_or(Permission::accessibility), allGranted);
    m_allSet->setVisible(allGranted);

    const QList<PermissionCard::State> states = cardStates();
    // Equal states mean nothing visible changed, so the cards are not torn down and recreated on
    // every model signal.
    if (states == m_shown)
        return;
    m_shown = states;
    for (PermissionCard* card : std::as_const(m_cards)) {
        card->hide();
        // A card may be the sender of the click that led here.
        card->deleteLater();
    }
    m_cards.clear();
    QPointer<PermissionsStep> self(this);
    // New cards are inserted from index 0 upward, so they always sit above the all-set line, which
    // was added to the column first.
    for (qsizetype index = 0; index < states.size(); ++index) {
        const Permission permission = states[index].permission;
        auto* card = new PermissionCard(
            states[index],
            [self, permission] {
                if (self)
                    self->requestPermission(permission);
            },
            [self, permission] {
                if (self)
                    self->retryPermission(permission);
            });
        m_column->insertWidget(int(index), card);
        m_cards.append(card);
    }
}
