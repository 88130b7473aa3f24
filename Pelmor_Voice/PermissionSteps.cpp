/*
 * Builds the instruction panel: a header, a title taken from the current permission's title key,
 * and three rows of localized steps, each with a numbered bullet. refreshRows pushes the
 * permission, the done flag and m_active into every row, and a row is highlighted only when the
 * panel is not done and m_active equals its index. While the panel is visible and not done, a
 * repeating scheduler timer moves m_active forward modulo 3. showEvent, hideEvent, setState and
 * the destructor start and cancel that timer, so at most one runs.
 */
#include "Pelmor_Voice/PermissionSteps.h"

#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/PermissionCard.h"
#include "Pelmor_Voice/SymbolImage.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// The bullet is square and fixed at 22 by 22 px, which also bounds the centred check and number
// drawn into it.
constexpr qreal bulletSide = 22;

// The numbered circle of a step: a check on green when done, the number inverted on ink
// when highlighted, else the number on a quiet circle.
class Bullet final : public QWidget {
public:
    Bullet(int number, QWidget* parent = nullptr) : QWidget(parent), m_number(number)
    {
        setFixedSize(int(bulletSide), int(bulletSide));
        ViewEnvironment::observe(this);
    }
    // Both flags are stored as given; painting lets done win over active, so a row that is both
    // draws the check.
    void setState(bool done, bool active)
    {
        m_done = done;
        m_active = active;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme scheme = ViewEnvironment::colorScheme(this);
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        // Done takes precedence: green when done, ink when only highlighted, the hairline colour
        // otherwise.
        const QColor fill = m_done     ? OnboardingColors::success()
                            : m_active ? OnboardingColors::ink(scheme)
                                       : OnboardingColors::hairline(scheme);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(QRectF(rect()));
        if (m_done) {
            // The check is centred in its square, e.g. with side s the image sits at ((22 - s) /
            // 2, (22 - s) / 2).
            const qreal side = SymbolImage::boxSide(9.5);
            const QImage check = SymbolImage::render(QStringLiteral("checkmark"), 9.5, SymbolWeight::bold,
                                                     OnboardingColors::inkInverse(scheme),
                                                     ViewEnvironment::pixelRatio(painter));
            painter.drawImage(QRectF((width() - side) / 2, (height() - side) / 2, side, side), check);
            // A done bullet shows only the check, never its number.
            return;
        }
        painter.setFont(BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 10));
        // When highlighted, the number uses the inverse ink so it reads against the ink fill.
        painter.setPen(m_active ? OnboardingColors::inkInverse(scheme) : OnboardingColors::secondary(scheme));
        painter.drawText(QRectF(rect()), Qt::AlignCenter, QString::number(m_number));
    }

private:
    int m_number;
    bool m_done = false;
    bool m_active = false;
};


} // namespace

// One instruction: its bullet and its text, which is medium weight and ink while
// highlighted, ink when done, else secondary.
class PermissionSteps::Row final : public QWidget {
public:
    Row(int index, QWidget* parent = nullptr) : QWidget(parent)
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(9);
        // Rows are indexed from 0, so the bullets read 1, 2 and 3.
        m_bullet = new Bullet(index + 1);
        layout->addWidget(m_bullet, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        // The bullet is top-aligned, and this 2 px top margin moves the text down relative to it.
        texts->setContentsMargins(0, 2, 0, 0);
        texts->setSpacing(0);
        // Two text widgets hold the same string in regular and medium weight, and only one is
        // visible at a time, so highlighting swaps the weight without changing a font. Both colour
        // callbacks call back into the row's own flags.
        m_regular = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 11.5),
                                     [this](ColorScheme scheme) { return colour(scheme); }, 1);
        m_medium = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeMedium, 11.5),
                                    [this](ColorScheme scheme) { return colour(scheme); }, 1);
        texts->addWidget(m_regular);
        texts->addWidget(m_medium);
        layout->addLayout(texts, 1);
        // Height-for-width lets a row grow taller when its wrapped text needs more lines.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // The bullet is given the same flags, and both texts get the new string so whichever becomes
    // visible is current.
    void setState(const QString& text, bool done, bool active)
    {
        m_done = done;
        m_active = active;
        m_bullet->setState(done, active);
        m_regular->setText(text);
        m_medium->setText(text);
        m_regular->setVisible(!active);
        m_medium->setVisible(active);
        // The text colour comes from the callback, not from a property the text widgets track, so
        // both are repainted explicitly to pick up new flags.
        m_regular->update();
        m_medium->update();
    }
    // Either widget would do, since both always hold the same text.
    QString text() const { return m_regular->text(); }

private:
    QColor colour(ColorScheme scheme) const
    {
        // Text is ink when highlighted or done and secondary otherwise, so only pending,
        // unhighlighted steps are muted.
        return m_active || m_done ? OnboardingColors::ink(scheme) : OnboardingColors::secondary(scheme);
    }

    Bullet* m_bullet;
    WrappingText* m_regular;
    WrappingText* m_medium;
    bool m_done = false;
    bool m_active = false;
};

PermissionSteps::PermissionSteps(Scheduler& scheduler, Permission permission, bool done, QWidget* parent)
    : QWidget(parent)
    , m_scheduler(scheduler)
    , m_permission(permission)
    , m_done(done)
{
    // The panel's size is fixed at panelWidth by panelHeight, 176 by 236.
    setFixedSize(panelWidth, panelHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(14);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(3);
    m_header = new TextLine(localized(QStringLiteral("ob.steps.header")).toUpper(),
                            BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 9.5),
                            [](ColorScheme scheme) { return OnboardingColors::secondary(scheme); });
    m_title = new WrappingText(QString(), BrandFont::font(BrandFontFace::gabaritoSemiBold, 13.5),
                               [](ColorScheme scheme) { return OnboardingColors::ink(scheme); }, 0);
    heading->addWidget(m_header);
    heading->addWidget(m_title);
    layout->addLayout(heading);
    // Exactly three rows are created; instructionText and refreshRows both index 0 to 2 without a
    // range check.
    for (int index = 0; index < 3; ++index) {
        m_rows[size_t(index)] = new Row(index);
        layout->addWidget(m_rows[size_t(index)]);
    }
    layout->addStretch(1);
    ViewEnvironment::observe(this);
    // This fills the title and texts only; the highlight timer is started later by showEvent.
    refreshRows();
}

PermissionSteps::~PermissionSteps()
{
    stopCycle();
}

void PermissionSteps::setState(Permission permission, bool done)
{
    // The timer is restarted only when done flips, and m_active is not reset, so switching
    // permission keeps the highlighted step.
    const bool doneChanged = done != m_done;
    m_permission = permission;
    m_done = done;
    refreshRows();
    if (doneChanged)
        restartCycle();
}

QString PermissionSteps::instructionText(int index) const
{
    // index must be 0, 1 or 2; std::array's operator[] does no range check.
    return m_rows[size_t(index)]->text();
}

QString PermissionSteps::titleText() const
{
    return m_title->text();
}

void PermissionSteps::refreshRows()
{
    m_title->setText(localized(PermissionCard::titleKey(m_permission)));
    // The second step is formatted with the application's display name.
    const QString texts[3] = { localized(QStringLiteral("ob.steps.open")),
                               localized(QStringLiteral("ob.steps.find"), appDisplayName()),
                               localized(QStringLiteral("ob.steps.on")) };
    for (int index = 0; index < 3; ++index)
        m_rows[size_t(index)]->setState(texts[index], m_done, !m_done && m_active == index);
}

void PermissionSteps::restartCycle()
{
    // Any previous timer is cancelled first, so a restart never leaves two timers running.
    stopCycle();
    // A done or hidden panel keeps no timer; showEvent starts one once the panel is shown.
    if (m_done || !isVisible())
        return;
    // The callback may outlive the panel, so it holds a guarded pointer and does nothing once the
    // widget is gone or done.
    QPointer<PermissionSteps> self(this);
    m_timer = m_scheduler.every(cycleSeconds, [self] {
        if (!self || self->m_done)
            return;
        // The highlight wraps from the third step back to the first: 0, 1, 2, 0.
        self->m_active = (self->m_active + 1) % 3;
        self->refreshRows();
    });
}

void PermissionSteps::stopCycle()
{
    if (m_timer)
        m_scheduler.cancel(*std::exchange(m_timer, std::nullopt));
}

void PermissionSteps::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The check avoids replacing a timer that is already running when a show event repeats.
    if (!m_timer)
        restartCycle();
}

void PermissionSteps::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Hiding always stops the cycle, so an off-screen panel does not keep refreshing its rows.
    stopCycle();
}

void PermissionSteps::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    // The outline is inset by half a pixel so the 1 px hairline stroke stays inside the widget.
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    painter.fillPath(outline, OnboardingColors::insetFill(scheme));
    painter.setPen(QPen(OnboardingColors::hairline(scheme), 1));
    painter.drawPath(outline);
}
