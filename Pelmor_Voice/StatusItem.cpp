#include "Pelmor_Voice/StatusItem.h"

#include "Pelmor_Voice/StatusItemIconEngine.h"
#include "Platform/Clock.h"
#include "Platform/DesktopAppearance.h"
#include "Platform/Log.h"
#include "Platform/TaskHandle.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>

namespace {

const Logger& logger()
{
    static const Logger log(QStringLiteral("app"));
    return log;
}

// How often, and how many times, the item's place on the panel is looked for after it is
// shown: an XEmbed tray places it a moment later, or much later when the tray comes later.
constexpr double kPlacementPollSeconds = 1.0;
constexpr int kPlacementPolls = 120;

} // namespace

StatusItem::StatusItem(Collaborators collaborators, QObject* parent)
    : QObject(parent)
    , m_scheduler(collaborators.scheduler)
    , m_appearance(collaborators.appearance)
    , m_backdrop(std::move(collaborators.backdrop))
    , m_trayAvailable(std::move(collaborators.trayAvailable))
    , m_trayRecheckSeconds(collaborators.trayRecheckSeconds)
    , m_showNoTrayNotice(std::move(collaborators.showNoTrayNotice))
    , m_themeIconName(std::move(collaborators.themeIconName))
{
    if (!m_trayAvailable)
        m_trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    if (m_appearance) {
        connect(m_appearance, &DesktopAppearance::changed, this, [this] {
            repaint();
            // A theme switch may repaint the panel too.
            readBackdrop();
        });
    }
}

StatusItem::~StatusItem()
{
    if (m_trayCheck)
        m_scheduler.cancel(*m_trayCheck);
    if (m_placementPoll)
        m_scheduler.cancel(*m_placementPoll);
}

void StatusItem::attach(QSystemTrayIcon& item, QMenu* menu)
{
    if (menu != m_menu) {
        if (m_menu)
            disconnect(m_menu, nullptr, this, nullptr);
        m_menu = menu;
        if (m_menu) {
            connect(m_menu, &QMenu::aboutToHide, this,
                    [this] { m_menuClosedAt = m_scheduler.clock().uptime(); });
        }
    }
    if (m_item == &item)
        return;
    if (m_item)
        disconnect(m_item, nullptr, this, nullptr);
    m_item = &item;
    connect(&item, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        onActivated(int(reason));
    });
    repaint();
    watchTray();
    readBackdrop();
    followPlacement();
}

void StatusItem::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    repaint();
    // The item may have moved on the panel since it was read (icons come and go).
    if (m_item && m_backdrop && m_item->geometry() != m_readGeometry && !m_item->geometry().isEmpty())
        readBackdrop();
}

QIcon StatusItem::icon() const
{
    // Trays that take icons by name get the symbolic mark; a state symbol beside it exists
    // only as pixels, so the icon has no name while one is shown.
    const QString name = StatusItemIconEngine::showsSymbol(m_symbol) ? QString() : m_themeIconName;
    return QIcon(new StatusItemIconEngine(m_symbol, ink(), name));
}

std::optional<ColorScheme> StatusItem::preference() const
{
    return m_appearance ? m_appearance->preferredColorScheme() : std::nullopt;
}

void StatusItem::repaint()
{
    if (m_item)
        m_item->setIcon(icon());
}

void StatusItem::onActivated(int reason)
{
    // The secondary click opens the context menu in the tray itself.
    if (reason == QSystemTrayIcon::Trigger)
        toggleMenu();
}

void StatusItem::toggleMenu()
{
    if (!m_menu || !m_item)
        return;
    if (m_menu->isVisible()) {
        m_menu->hide();
        return;
    }
    if (m_menuClosedAt && m_scheduler.clock().uptime() - *m_menuClosedAt < closingClickSeconds())
        return;
    const QRect mark = m_item->geometry();
    QPoint at = QCursor::pos();
    if (mark.isValid() && !mark.isEmpty()) {
        // Below a mark in the upper half of the screen, above one in the lower half.
        const QScreen* screen = QGuiApplication::screenAt(mark.center());
        const bool below = !screen || mark.center().y() < screen->geometry().center().y();
        at = below ? QPoint(mark.left(), mark.bottom() + 1)
                   : QPoint(mark.left(), mark.top() - m_menu->sizeHint().height());
    }
    m_menu->popup(at);
}

void StatusItem::watchTray()
{
    if (m_trayCheck || m_noTrayReported || m_trayAvailable())
        return;
    QPointer<StatusItem> self(this);
    m_trayCheck = m_scheduler.after(m_trayRecheckSeconds, [self] {
        if (!self)
            return;
        self->m_trayCheck.reset();
        if (self->m_trayAvailable())
            return;
        self->m_noTrayReported = true;
        logger().notice(QStringLiteral("status_item_no_tray"), { { "waited_seconds", self->m_trayRecheckSeconds } });
        if (self->m_showNoTrayNotice)
            self->m_showNoTrayNotice();
    });
}

void StatusItem::followPlacement()
{
    if (!m_backdrop || m_placementPoll)
        return;
    m_placementPolls = 0;
    QPointer<StatusItem> self(this);
    m_placementPoll = m_scheduler.every(kPlacementPollSeconds, [self] {
        if (!self)
            return;
        const bool placed = self->m_item && !self->m_item->geometry().isEmpty();
        if (placed)
            self->readBackdrop();
        if (placed || ++self->m_placementPolls >= kPlacementPolls) {
            self->m_scheduler.cancel(*self->m_placementPoll);
            self->m_placementPoll.reset();
        }
    });
}

void StatusItem::readBackdrop()
{
    if (!m_backdrop || !m_item)
        return;
    const QRect geometry = m_item->geometry();
    m_readGeometry = geometry;
    const quint64 generation = ++m_readGeneration;
    QPointer<StatusItem> self(this);
    std::shared_ptr<TrayBackdrop> backdrop = m_backdrop;
    TaskHandle<void>::spawn(m_scheduler, [self, backdrop, geometry, generation](CancellationToken) -> QCoro::Task<void> {
        const TrayBackdropReading reading = co_await backdrop->read(geometry);
        // Only the newest reading counts.
        if (!self || generation != self->m_readGeneration || reading == self->m_reading)
            co_return;
        self->m_reading = reading;
        logger().info(QStringLiteral("status_item_ink"),
                      { { "fill", self->ink().fill.name() },
                        { "tray_background", reading.background ? reading.background->name() : QStringLiteral("none") } });
        self->repaint();
    });
}
