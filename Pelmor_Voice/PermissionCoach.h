#pragma once

#include "Pelmor_Voice/HUDPlacement.h"
#include "Pelmor_Voice/PermissionCoachModel.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>
#include <optional>

class FileManager;
class Scheduler;

// A small floating card in the top-right corner of the screen under the pointer that
// walks the user through a grant in the desktop's settings, stays above them without
// taking the focus, turns green when the grant arrives and goes away by itself. Two
// forms: a permission (shown by the permission monitor) and the Fn-key form (the keys
// settings). Main thread only.
class PermissionCoach final : public QObject {
    Q_OBJECT
public:
    static constexpr double checkIntervalSeconds = 0.5;
    static constexpr double doneHideDelaySeconds = 2.5;
    static constexpr double giveUpSeconds = 600.0;
    static constexpr int panelWidth = 328;
    static constexpr int panelHeight = 196;
    // The panel's top-right corner sits this far inside the visible frame's.
    static constexpr int cornerInset = 18;

    PermissionCoach(Scheduler& scheduler, FileManager& fileManager, QObject* parent = nullptr);
    ~PermissionCoach() override;

    // The application's one coach, made on first use over the main scheduler and the
    // session's file manager.
    static PermissionCoach& shared();

    PermissionCoachModel& model() { return m_model; }
    // The grant check of the permission form; answers false until set.
    void setIsGranted(std::function<bool(Permission)> isGranted);
    // The Fn-key probe; while set it decides instead of the grant check. Empty: none.
    void setFnFixed(std::function<bool()> fnFixed) { m_fnFixed = std::move(fnFixed); }
    bool hasFnFixed() const { return bool(m_fnFixed); }

    // Shows the coach for `permission`, or in the Fn-key form with nothing; a second
    // show resets it, moves it and restarts the limit.
    void show(std::optional<Permission> permission);
    void hide();
    // One check; runs every half second while shown.
    void tick();
    // The action of the card's link: the program itself, selected in the file manager.
    void revealApplicationInFileManager();

    bool isShown() const { return m_timer.has_value(); }
    // Created on the first show; null before.
    QWidget* panel() const { return m_panel; }

    // The panel's top-left corner on `screen` (pure, Qt's global coordinates).
    static QPoint panelOrigin(const HUDPlacement::Screen& screen);

private:
    void placePanel();

    Scheduler& m_scheduler;
    FileManager& m_fileManager;
    PermissionCoachModel m_model;
    QPointer<QWidget> m_panel;
    std::optional<quint64> m_timer;
    double m_shownAt = 0;
    std::function<bool(Permission)> m_isGranted;
    std::function<bool()> m_fnFixed;
};
