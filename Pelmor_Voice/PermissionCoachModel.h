#pragma once

#include "Pelmor_Voice/PermissionMonitor.h"

#include <QObject>

#include <optional>

// What the permission coach's card shows; every change of a field is announced.
class PermissionCoachModel final : public QObject {
    Q_OBJECT
public:
    enum class Stage {
        waiting,
        done,
    };

    explicit PermissionCoachModel(QObject* parent = nullptr)
        : QObject(parent)
    {
    }

    // Nothing in the Fn-key form.
    std::optional<Permission> permission() const { return m_permission; }
    Stage stage() const { return m_stage; }
    bool fnKey() const { return !m_permission; }

    // Both at once, so the card is rebuilt once.
    void setPermissionAndStage(std::optional<Permission> permission, Stage stage);
    void setStage(Stage stage);

Q_SIGNALS:
    void changed();

private:
    std::optional<Permission> m_permission;
    Stage m_stage = Stage::waiting;
};
