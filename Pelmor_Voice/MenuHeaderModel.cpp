/*
 * Stores a new status or account line and emits its change signal, but only when the value
 * differs, so unchanged updates cause no redraw.
 */
#include "Pelmor_Voice/MenuHeaderModel.h"

MenuHeaderModel::MenuHeaderModel(QObject* parent) : QObject(parent) {}

void MenuHeaderModel::setState(const QString& state)
{
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

void MenuHeaderModel::setAccount(const std::optional<QString>& account)
{
    if (account == m_account)
        return;
    m_account = account;
    Q_EMIT accountChanged();
}
