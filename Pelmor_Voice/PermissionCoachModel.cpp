#include "Pelmor_Voice/PermissionCoachModel.h"

void PermissionCoachModel::setPermission(std::optional<Permission> permission)
{
    m_permission = permission;
    Q_EMIT changed();
}

void PermissionCoachModel::setStage(Stage stage)
{
    m_stage = stage;
    Q_EMIT changed();
}

void PermissionCoachModel::setFnKey(bool fnKey)
{
    m_fnKey = fnKey;
    Q_EMIT changed();
}
