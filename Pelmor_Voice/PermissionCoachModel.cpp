/*
 * Stores the coach's permission and stage; each setter call emits changed once, even when nothing
 * differs.
 */
#include "Pelmor_Voice/PermissionCoachModel.h"

void PermissionCoachModel::setPermissionAndStage(std::optional<Permission> permission, Stage stage)
{
    m_permission = permission;
    m_stage = stage;
    Q_EMIT changed();
}

void PermissionCoachModel::setStage(Stage stage)
{
    m_stage = stage;
    Q_EMIT changed();
}
