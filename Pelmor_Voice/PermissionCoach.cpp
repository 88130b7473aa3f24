/*
 * Drives the floating coach panel. show resets the model to waiting, builds the panel and its card
 * once, places the panel at the top right of the screen under the pointer and starts a half-second
 * check. tick decides from the Fn-key probe when one is set, otherwise from the grant check; it
 * turns the stage to done on the first success, then hides after the done delay or the give-up
 * limit. The timer handle is the shown flag, and every scheduled or card callback reaches the
 * coach through a QPointer.
 */
#include "Pelmor_Voice/PermissionCoach.h"

#include "Pelmor_Voice/HUDPanel.h"
#include "Pelmor_Voice/PermissionCoachCard.h"
#include "Platform/Clock.h"
#include "Platform/FileManager.h"
#include "Platform/QtScheduler.h"
#include "Platform/Scheduler.h"
#include "Platform/linux/FreedesktopFileManager.h"

#include <QCoreApplication>
#include <QCursor>
#include <QWidget>

// The default grant check answers false, so a permission form shown before setIsGranted can only
// wait until the limit.
PermissionCoach::PermissionCoach(Scheduler& scheduler, FileManager& fileManager, QObject* parent)
    : QObject(parent)
    , m_scheduler(scheduler)
    , m_fileManager(fileManager)
    , m_shownAt(scheduler.clock().uptime())
    , m_isGranted([](Permission) { return false; })
{
}

PermissionCoach::~PermissionCoach()
{
    if (m_timer)
        m_scheduler.cancel(*m_timer);
    // The panel has no Qt parent, so it is deleted here; a QPointer already nulled by another
    // delete makes this a no-op.
    delete m_panel;
}

PermissionCoach& PermissionCoach::shared()
{
    // Lives until the process ends, like the panel it owns.
    static FreedesktopFileManager* fileManager = new FreedesktopFileManager;
    static PermissionCoach* coach = new PermissionCoach(QtScheduler::main(), *fileManager);
    return *coach;
}

void PermissionCoach::setIsGranted(std::function<bool(Permission)> isGranted)
{
    // An empty function becomes one that answers false, so tick can call m_isGranted without
    // checking it.
    if (!isGranted)
        isGranted = [](Permission) { return false; };
    m_isGranted = std::move(isGranted);
}

void PermissionCoach::show(std::optional<Permission> permission)
{
    m_shownAt = m_scheduler.clock().uptime();
    m_model.setPermissionAndStage(permission, PermissionCoachModel::Stage::waiting);
    if (!m_panel) {
        // The attributes keep the window from taking activation or keyboard focus, so the settings
        // window stays in use; the translucent background lets the card's transparent margin show
        // through.
        auto* panel = new QWidget(nullptr, HUDPanel::baseFlags());
        panel->setAttribute(Qt::WA_ShowWithoutActivating);
        panel->setAttribute(Qt::WA_X11DoNotAcceptFocus);
        panel->setAttribute(Qt::WA_TranslucentBackground);
        panel->setFocusPolicy(Qt::NoFocus);
        panel->setWindowTitle(QStringLiteral("Permission coach"));
        panel->setFixedSize(panelWidth, panelHeight);
        QPointer<PermissionCoach> weak(this);
        auto onHide = [weak] {
            if (weak)
                weak->hide();
        };
        auto onReveal = [weak] {
            if (weak)
                weak->revealApplicationInFileManager();
        };
        auto* card = new PermissionCoachCard(&m_model, onHide, onReveal, panel);
        card->setObjectName(QStringLiteral("card"));
        // 328 is the card's 320 plus its 4-unit margin on each side, so the card fills the panel
        // exactly.
        card->setGeometry(0, 0, panelWidth, panelHeight);
        m_panel = panel;
    }
    // Placed on every show, so a repeat show moves the panel to the screen now under the pointer.
    placePanel();
    m_panel->show();
    m_panel->raise();

    if (m_timer)
        m_scheduler.cancel(*m_timer);
    QPointer<PermissionCoach> weak(this);
    m_timer = m_scheduler.every(checkIntervalSeconds, [weak] {
        if (weak)
            weak->tick();
    });
}

void PermissionCoach::hide()
{
    // std::exchange clears the handle before the cancel runs, so isShown is already false.
    if (m_timer)
        m_scheduler.cancel(*std::exchange(m_timer, std::nullopt));
    m_fnFixed = {};
    if (m_panel)
        m_panel->hide();
}

void PermissionCoach::tick()
{
    bool goalMet = false;
    if (m_fnFixed) {
        goalMet = m_fnFixed();
    } else if (const auto permission = m_model.permission()) {
        goalMet = m_isGranted(*permission);
    } else {
        // With neither a probe nor a permission there is nothing to wait for, so the coach hides.
        hide();
        return;
    }
    const double now = m_scheduler.clock().uptime();
    if (!goalMet) {
        // Example: shown at uptime 100 and never granted, the check at 700.5 is the first past 600
        // seconds and hides the coach.
        if (now - m_shownAt > giveUpSeconds)
            hide();
        return;
    }
    // The first success restarts m_shownAt, so the done card stays 2.5 seconds: done at 50.0, the
    // check at 53.0 is the first past it and hides.
    if (m_model.stage() == PermissionCoachModel::Stage::waiting) {
        m_model.setStage(PermissionCoachModel::Stage::done);
        m_shownAt = now;
        return;
    }
    if (now - m_shownAt > doneHideDelaySeconds)
        hide();
}

void PermissionCoach::revealApplicationInFileManager()
{
    m_fileManager.revealFile(QCoreApplication::applicationFilePath());
}

QPoint PermissionCoach::panelOrigin(const HUDPlacement::Screen& screen)
{
    const QRect& visible = screen.visibleFrame;
    // Example: a visible frame at left 0, width 1920, top 32 gives x = 1920 − 328 − 18 = 1574 and
    // y = 32 + 18 = 50.
    return QPoint(visible.left() + visible.width() - panelWidth - cornerInset, visible.top() + cornerInset);
}

void PermissionCoach::placePanel()
{
    const auto screen = HUDPlacement::screenFor(QCursor::pos(), HUDPlacement::currentScreens(),
                                                HUDPlacement::currentMainScreen());
    if (screen && m_panel)
        m_panel->move(panelOrigin(*screen));
}
