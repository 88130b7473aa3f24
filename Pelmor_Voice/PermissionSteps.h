#pragma once

#include "Pelmor_Voice/PermissionMonitor.h"
#include "Platform/Scheduler.h"

#include <QWidget>

#include <array>
#include <optional>

class TextLine;
class WrappingText;

// The instruction panel beside the permission cards: three numbered steps for granting
// `permission` in the desktop's settings. While something is missing and the panel is on
// screen, the highlight moves to the next step every 1.4 s; once everything is granted
// every bullet shows a check and nothing moves. The highlighted step survives a change
// of permission and resumes from where it was.
class PermissionSteps final : public QWidget {
    Q_OBJECT

public:
    static constexpr double cycleSeconds = 1.4;
    static constexpr int panelWidth = 176;
    static constexpr int panelHeight = 236;

    PermissionSteps(Scheduler& scheduler, Permission permission, bool done, QWidget* parent = nullptr);
    ~PermissionSteps() override;

    void setState(Permission permission, bool done);
    Permission permission() const { return m_permission; }
    bool isDone() const { return m_done; }
    // The highlighted step, 0 to 2; none is highlighted while done.
    int active() const { return m_active; }
    bool isCycling() const { return m_timer.has_value(); }
    QString instructionText(int index) const;
    QString titleText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class Row;

    void refreshRows();
    void restartCycle();
    void stopCycle();

    Scheduler& m_scheduler;
    Permission m_permission;
    bool m_done;
    int m_active = 0;
    std::optional<Scheduler::TimerId> m_timer;
    TextLine* m_header;
    WrappingText* m_title;
    std::array<Row*, 3> m_rows {};
};
