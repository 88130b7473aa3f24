/*
 * The settings window: a sidebar of panes, a hairline, and a detail area showing one pane. Panes
 * come from `m_sources`, a map of factories; account, keys and voice are registered here, and
 * `setPaneSource` adds or removes the others. `rebuild` discards and recreates the whole content
 * (sidebar rows and detail area) on construction, on each language revision and on each change of
 * source. `showPane`, run on the navigation's `paneChanged` and at the end of each `rebuild`,
 * syncs the rows' checked states and replaces the detail widget only when the pane actually
 * changes or was discarded. Each show of the window starts loading the voice summary.
 */
#include "Pelmor_Voice/SettingsView.h"

#include "Pelmor_Voice/AccountPane.h"
#include "Pelmor_Voice/AppIdentity.h"
#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/ByLine.h"
#include "Pelmor_Voice/Hairline.h"
#include "Pelmor_Voice/KeysStep.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/PageScrollArea.h"
#include "Pelmor_Voice/SymbolImage.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/UILanguageObserver.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/VoicePane.h"
#include "Platform/Log.h"
#include "Platform/TaskHandle.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const Logger& logger()
{
    // A function-local static, created on first use.
    static const Logger log(QStringLiteral("settings"));
    return log;
}

class Sidebar final : public QWidget {
public:
    explicit Sidebar(QWidget* parent = nullptr) : QWidget(parent)
    {
        // The same width sizes the rows' hints and the app name's maximum width in `rebuild`.
        setFixedWidth(SettingsView::sidebarWidth);
        ViewEnvironment::observe(this);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), OnboardingColors::railBackground(ViewEnvironment::colorScheme(this)));
    }
};

} // namespace

// One pane in the sidebar: its symbol and title, on the ink fill while selected. The whole
// row takes the click.
class SettingsView::SidebarRow final : public QAbstractButton {
public:
    SidebarRow(Pane pane, QWidget* parent = nullptr) : QAbstractButton(parent), m_pane(pane)
    {
        // Set once; a language change rebuilds every row, which is how the title gets the new
        // language.
        setText(localized(SettingsNavigation::titleKey(pane)));
        setAccessibleName(text());
        // Checked is how a screen reader hears "selected".
        setCheckable(true);
        // Only one row is checked because `showPane` sets every row's checked state, not because
        // of Qt's auto-exclusive grouping.
        setAutoExclusive(false);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        ViewEnvironment::observe(this);
    }

    Pane pane() const { return m_pane; }

    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(titleFont());
        // The width is the sidebar minus its 12 px margins on each side. The height is the font's
        // line height, at least 18 for the symbol slot, plus 14: a 17 px line gives max(17, 18) +
        // 14 = 32.
        return QSize(sidebarWidth - 24, int(std::ceil(std::max<qreal>(metrics.height(), 18))) + 14);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // A click on the shown pane's row leaves it checked.
    void nextCheckState() override {}

    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme scheme = ViewEnvironment::colorScheme(this);
        const bool selected = isChecked();
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        if (selected) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()), 8, 8);
            painter.fillPath(shape, OnboardingColors::ink(scheme));
        }
        const QColor color = selected ? OnboardingColors::inkInverse(scheme) : OnboardingColors::ink(scheme);
        const qreal side = SymbolImage::boxSide(13);
        const QImage symbol = SymbolImage::render(SettingsNavigation::symbolName(m_pane), 13, SymbolWeight::medium,
                                                  color, ViewEnvironment::pixelRatio(painter));
        // Centres the symbol in an 18 px slot 10 px from the left edge; a 16 px symbol box starts
        // at 10 + 1 = 11.
        const qreal symbolLeft = 10 + (18 - side) / 2;
        painter.drawImage(QRectF(symbolLeft, (height() - side) / 2, side, side), symbol);
        painter.setFont(titleFont());
        painter.setPen(color);
        // The text starts after a 10 px margin, the 18 px slot and a 10 px gap, at 38, and stops
        // 10 px before the right edge; longer titles are elided.
        const QRectF textRect(10 + 18 + 10, 0, width() - 38 - 10, height());
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(titleFont()).elidedText(text(), Qt::ElideRight, textRect.width()));
        // A click moves the focus to the row it selects; the ring marks a row reached by keyboard.
        if (hasFocus() && !selected) {
            painter.setPen(QPen(OnboardingColors::secondary(scheme), 1, Qt::DotLine));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        }
    }

private:
    QFont titleFont() const
    {
        // The weight changes with selection, so the size hint can change; `showPane` calls
        // `updateGeometry` for this reason.
        return BrandFont::font(isChecked() ? BrandFontFace::figtreeMedium : BrandFontFace::figtreeRegular, 13.5);
    }

    Pane m_pane;
};

SettingsView::SettingsView(Inputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_model(inputs.model)
    , m_navigation(inputs.navigation)
    , m_lang(inputs.lang)
    , m_onSignOut(std::move(inputs.onSignOut))
{
    setMinimumSize(720, 520);
    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    m_outer->setSpacing(0);
    ViewEnvironment::observe(this);
    OnboardingModel* model = &m_model;
    SettingsNavigation* navigation = &m_navigation;
    // The account factory gets a copy of the sign-out callback.
    std::function<void()> signOut = m_onSignOut;
    // false means the pane does not scroll itself, so `showPane` puts it in a `PageScrollArea`.
    m_sources[Pane::account] = { [model, signOut] { return new AccountPane(*model, signOut); }, false };
    m_sources[Pane::keys] = { [model] { return new KeysStep(*model, KeysStep::Context::settings); }, false };
    m_sources[Pane::voice] = { [model, navigation] {
                                  // The voice pane's link opens the account pane through the
                                  // navigation, like every other pane switch.
                                  return new VoicePane(*model, [navigation] { navigation->setPane(Pane::account); });
                              },
                               false };
    // Rows and links only call `setPane`; after a pane change, this connection is the one path to
    // `showPane`.
    connect(&m_navigation, &SettingsNavigation::paneChanged, this, [this] { showPane(); });
    // Each language revision rebuilds everything, so the panes are made again with texts in the
    // new language.
    connect(&m_lang, &UILanguageObserver::revisionChanged, this, [this] { rebuild(); });
    rebuild();
}

void SettingsView::setPaneSource(Pane pane, PaneSource source)
{
    // A source without `make` removes the pane. For example, passing an empty source for meetings
    // drops its sidebar row, and if meetings was shown, `showPane` falls back to account.
    if (source.make)
        m_sources[pane] = std::move(source);
    else
        m_sources.remove(pane);
    // Every call rebuilds, so `installIn` supplying three panes rebuilds three times.
    rebuild();
}

bool SettingsView::hasPane(Pane pane) const
{
    return m_sources.contains(pane);
}

QList<SettingsView::Pane> SettingsView::sidebarPanes() const
{
    QList<Pane> panes;
    for (Pane pane : SettingsNavigation::allPanes()) {
        if (SettingsNavigation::isListedInSidebar(pane) && hasPane(pane))
            panes.append(pane);
    }
    return panes;
}

QAbstractButton* SettingsView::sidebarRow(Pane pane) const
{
    // Null for panes without a row, including hands-free, which is never in the sidebar.
    return m_rows.value(pane, nullptr);
}

QList<SettingsView::Pane> SettingsView::highlightedRows() const
{
    QList<Pane> panes;
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        if (it.value()->isChecked())
            panes.append(it.key());
    }
    return panes;
}

void SettingsView::rebuild()
{
    // Korean is the only language given its own locale; every other language gets English.
    const bool korean = currentUILanguageCode() == QStringLiteral("ko");
    setLocale(QLocale(korean ? QLocale::Korean : QLocale::English));
    if (m_content) {
        m_content->hide();
        m_outer->removeWidget(m_content);
        // A control inside may be the sender of what led here.
        m_content->deleteLater();
    }
    // The rows belonged to the old content. Clearing `m_detailWidget` makes `showPane` build a new
    // pane even when `m_shown` is unchanged.
    m_rows.clear();
    m_detailWidget = nullptr;
    m_paneWidget = nullptr;
    m_scroll = nullptr;

    m_content = new QWidget;
    m_outer->addWidget(m_content);

    auto* row = new QHBoxLayout(m_content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_sidebar = new Sidebar;
    auto* side = new QVBoxLayout(m_sidebar);
    side->setContentsMargins(12, 30, 12, 0);
    side->setSpacing(2);
    auto* name = new TextLine(appDisplayName(), BrandFont::font(BrandFontFace::gabaritoBold, 19),
                              [](ColorScheme scheme) { return OnboardingColors::ink(scheme); });
    name->setMaximumTextWidth(sidebarWidth - 24 - 8);
    auto* nameRow = new QHBoxLayout;
    nameRow->setContentsMargins(8, 0, 0, 18);
    nameRow->addWidget(name);
    nameRow->addStretch(1);
    side->addLayout(nameRow);
    // Rows follow `allPanes` order, limited to panes that are listed in the sidebar and have a
    // source.
    for (Pane pane : sidebarPanes()) {
        auto* button = new SidebarRow(pane);
        connect(button, &QAbstractButton::clicked, this, [this, pane] { m_navigation.setPane(pane); });
        side->addWidget(button);
        m_rows.insert(pane, button);
    }
    side->addStretch(1);
    auto* byLineRow = new QHBoxLayout;
    byLineRow->setContentsMargins(8, 0, 0, 22);
    byLineRow->addWidget(new ByLine);
    byLineRow->addStretch(1);
    side->addLayout(byLineRow);
    row->addWidget(m_sidebar);
    row->addWidget(new Hairline);

    m_detail = new QVBoxLayout;
    m_detail->setContentsMargins(0, 0, 0, 0);
    m_detail->setSpacing(0);
    row->addLayout(m_detail, 1);

    // `m_detail` now exists, so `showPane` goes past its guard.
    showPane();
    m_content->show();
}

void SettingsView::showPane()
{
    // No detail area exists before the first `rebuild`.
    if (!m_detail)
        return;
    Pane pane = m_navigation.pane();
    // For example, with the navigation on meetings but no meetings source, the view shows account,
    // which the constructor registers.
    if (!hasPane(pane))
        pane = Pane::account;
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        const bool selected = it.key() == pane;
        // Every row is set, so exactly one row is checked for a sidebar pane and none for
        // hands-free.
        it.value()->setChecked(selected);
        // The title's weight follows the checked state, so the row's size hint may have changed.
        it.value()->updateGeometry();
    }
    // The same pane stays as it is (its own state included).
    if (m_detailWidget && pane == m_shown)
        return;
    m_shown = pane;
    // Logged once per change of pane, not for a rebuild of the same one.
    if (m_loggedPane != pane) {
        m_loggedPane = pane;
        logger().info("settings_pane", { { "pane", SettingsNavigation::rawValue(pane) } });
    }
    if (m_detailWidget) {
        // The old pane goes after the event that replaced it (its link may be the sender).
        m_detailWidget->hide();
        m_detail->removeWidget(m_detailWidget);
        m_detailWidget->deleteLater();
    }
    // The `hasPane` check above guarantees `pane` is in `m_sources`, so `operator[]` finds it
    // rather than inserting.
    const PaneSource& source = m_sources[pane];
    m_paneWidget = source.make();
    auto* holder = new QWidget;
    auto* padded = new QVBoxLayout(holder);
    padded->setContentsMargins(detailPadding, detailPadding, detailPadding, detailPadding);
    padded->setSpacing(0);
    // A pane that scrolls itself takes the full height inside the padding. Any other pane sits at
    // the top of a `PageScrollArea`, with a stretch below it.
    if (source.scrollsItself) {
        padded->addWidget(m_paneWidget, 1);
        m_scroll = nullptr;
        m_detailWidget = holder;
    } else {
        // Full width, so texts that wrap are measured at the width they get.
        padded->addWidget(m_paneWidget);
        padded->addStretch(1);
        m_scroll = new PageScrollArea;
        holder->setAutoFillBackground(false);
        m_scroll->setWidget(holder);
        m_detailWidget = m_scroll.data();
    }
    m_detail->addWidget(m_detailWidget, 1);
    m_detailWidget->show();
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Loaded on every show of the window, not only the first.
    loadVoiceSummary();
}

void SettingsView::loadVoiceSummary()
{
    // The guard lets the task end quietly if the model is gone before it runs.
    QPointer<OnboardingModel> model(&m_model);
    auto load = [model](CancellationToken) -> QCoro::Task<void> {
        if (!model)
            co_return;
        QCoro::Task<void> loading = model->loadVoiceSummary();
        co_await std::move(loading);
    };
    // Spawned on the scheduler of the model's monitor; `load` ignores its cancellation token.
    TaskHandle<void>::spawn(m_model.monitor().scheduler(), std::move(load));
}

void SettingsView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), OnboardingColors::windowBackground(ViewEnvironment::colorScheme(this)));
}
