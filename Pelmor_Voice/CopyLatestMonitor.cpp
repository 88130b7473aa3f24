#include "Pelmor_Voice/CopyLatestMonitor.h"

#include "Platform/InputEventTap.h"
#include "Platform/Log.h"
#include "Platform/Scheduler.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>

namespace {

const Logger& logger()
{
    static const Logger log(QStringLiteral("app"));
    return log;
}

} // namespace

CopyLatestMonitor::CopyLatestMonitor(Scheduler& mainScheduler, std::unique_ptr<InputEventTap> tap,
                                     KeyEventReader readKeyEvent, std::function<void()> copy, QObject* parent)
    : QObject(parent)
    , m_scheduler(mainScheduler)
    , m_tap(std::move(tap))
    , m_readKeyEvent(std::move(readKeyEvent))
    , m_copy(std::move(copy))
{
}

CopyLatestMonitor::~CopyLatestMonitor()
{
    // Joins the tap's thread: no event of it arrives after this.
    if (m_tap)
        m_tap->stop();
}

bool CopyLatestMonitor::isCopyLatestShortcut(const InputEvent& event)
{
    constexpr quint64 counted = InputEvent::flagShift | InputEvent::flagControl | InputEvent::flagOption
        | InputEvent::flagCommand | InputEvent::flagFn | InputEvent::flagCapsLock;
    return event.type == InputEvent::Type::keyDown && event.keyCode == vKeyCode
        && (event.flags & counted) == (InputEvent::flagControl | InputEvent::flagOption);
}

bool CopyLatestMonitor::install()
{
    if (m_installed)
        return m_tapRunning;
    m_installed = true;
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(this);
    if (m_tap) {
        QPointer<CopyLatestMonitor> self(this);
        Scheduler* scheduler = &m_scheduler;
        const quint64 mask = InputEvent::maskBit(InputEvent::Type::keyDown) | InputEvent::maskBit(InputEvent::Type::keyUp);
        // The tap's thread: only V goes on to the main thread, not every key typed.
        m_tapRunning = m_tap->install(mask, [self, scheduler](const InputEvent& event) {
            if (event.keyCode != vKeyCode)
                return;
            scheduler->post([self, event] {
                if (self)
                    self->handleTapEvent(event);
            });
        });
    }
    logger().info("copy_latest_shortcut_installed", { { "tap", m_tapRunning } });
    return m_tapRunning;
}

void CopyLatestMonitor::handleTapEvent(const InputEvent& event)
{
    if (event.type == InputEvent::Type::keyUp) {
        m_vDown = false;
        return;
    }
    const bool repeat = std::exchange(m_vDown, true);
    if (repeat || !isCopyLatestShortcut(event))
        return;
    logger().info("copy_latest_shortcut_pressed", {});
    if (m_copy)
        m_copy();
}

bool CopyLatestMonitor::eventFilter(QObject* watched, QEvent* event)
{
    // A shortcut override comes first; taking it keeps the chord from the window's own
    // shortcuts, taking the press keeps it from the focused widget.
    const QEvent::Type type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || !m_readKeyEvent)
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const std::optional<InputEvent> seen = m_readKeyEvent(*key);
    if (!seen || !isCopyLatestShortcut(*seen))
        return QObject::eventFilter(watched, event);
    // The tap sees this press too and copies; without a tap the press copies here. The
    // press is taken at its first receiver, so it passes here once.
    if (!m_tapRunning && type == QEvent::KeyPress && !key->isAutoRepeat() && m_copy) {
        logger().info("copy_latest_shortcut_pressed", {});
        m_copy();
    }
    event->accept();
    return true;
}
