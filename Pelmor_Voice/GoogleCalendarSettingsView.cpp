/*
 * Builds the Google Calendar settings section as a column of widgets. Their texts, visibility and
 * enabled states are all rewritten by refresh, which reads the source again each time it signals a
 * change, the environment changes or the calendar list is toggled. Buttons and checkboxes only
 * call the source, so their effect shows once the source publishes new state and refresh runs
 * again. Calendar rows are rebuilt only when the list of ids and labels differs from the last
 * build; otherwise only their ticks and enabled state are updated. The accessors at the end read
 * back what is shown, several of them giving empty text for parts hidden within the view.
 */
#include "Pelmor_Voice/GoogleCalendarSettingsView.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/CheckboxToggle.h"
#include "Pelmor_Voice/GoogleMeetingCalendarProviding.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/MeetingSecondaryButton.h"
#include "Pelmor_Voice/SettingsToggleRow.h"
#include "Pelmor_Voice/SymbolImage.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"
#include "Platform/Clock.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

QColor strong(ColorScheme scheme)
{
    return BrandPalette::ink(scheme);
}

QColor muted(ColorScheme scheme)
{
    return BrandPalette::muted(scheme);
}

// Korean or English text for one string; refresh passes its strings through this, so a language
// change needs only another refresh.
QString pick(bool korean, const QString& ko, const QString& en)
{
    return korean ? ko : en;
}

} // namespace

// The calendar list's disclosure row: a chevron in the strong colour and the label, the
// whole row clickable.
class GoogleCalendarSettingsView::ListHeader final : public QAbstractButton {
public:
    // Point size of the chevron symbol; SymbolImage::boxSide of it gives the box used by both the
    // size hint and the paint offsets.
    static constexpr qreal chevronSize = 9;

    // Keeps a reference to the view's open flag rather than a copy, so each paint reads the
    // current state; the header sits in the view's own widget tree, so the flag outlives it.
    explicit ListHeader(const bool& open)
        : m_open(open)
    {
        setFont(BrandFont::font(BrandFontFace::figtreeMedium, 12));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        ViewEnvironment::observe(this);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        const int side = int(SymbolImage::boxSide(chevronSize));
        // Across: the chevron box, a 6-pixel gap and the label's width. Down: the taller of text
        // and box, plus 2. With a 12-pixel box and a 100-pixel label the hint is 118 wide.
        return QSize(side + 6 + metrics.horizontalAdvance(text()), std::max(metrics.height(), side) + 2);
    }

protected:
    bool hitButton(const QPoint& position) const override { return rect().contains(position); }

    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme scheme = ViewEnvironment::colorScheme(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QImage chevron = SymbolImage::render(QStringLiteral("chevron.right"), chevronSize, SymbolWeight::bold,
                                                   strong(scheme), ViewEnvironment::pixelRatio(painter));
        const qreal side = SymbolImage::boxSide(chevronSize);
        painter.save();
        // Moves the origin to the chevron box's centre so the rotation below turns it in place;
        // when open, the right-pointing chevron turns 90 degrees to point down.
        painter.translate(side / 2, height() / 2.0);
        if (m_open)
            painter.rotate(90);
        painter.drawImage(QRectF(-side / 2, -side / 2, side, side), chevron);
        // Restored before the text is drawn, so the label is neither moved nor rotated.
        painter.restore();
        painter.setFont(font());
        painter.setPen(strong(scheme));
        // The label starts after the box and the same 6-pixel gap that the size hint counts.
        painter.drawText(QRectF(side + 6, 0, width() - side - 6, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    const bool& m_open;
};

// One calendar: a checkbox and its name, cut at two lines; a click on the name toggles too.
class GoogleCalendarSettingsView::CalendarRow final : public QWidget {
public:
    CalendarRow(const QString& label, QWidget* parent)
        : QWidget(parent)
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        box = new CheckboxToggle(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 12), this);
        text = new WrappingText(label, BrandFont::font(BrandFontFace::figtreeRegular, 12), strong, 0, this);
        text->setMaximumLineCount(2);
        text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // The box is aligned to the top so it sits beside the first line of a two-line name; the
        // stretch of 1 gives the name all the spare width.
        layout->addWidget(box, 0, Qt::AlignTop);
        layout->addWidget(text, 1);
    }

    CheckboxToggle* box;
    WrappingText* text;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // text->geometry() is in this row's coordinates, as the event position is. A release on
        // the name clicks the box only for the left button, and not while the box is disabled.
        if (event->button() == Qt::LeftButton && box->isEnabled() && text->geometry().contains(event->position().toPoint()))
            box->click();
    }
};

GoogleCalendarSettingsView::GoogleCalendarSettingsView(GoogleMeetingCalendarProviding& calendar, const Clock& clock,
                                                       QWidget* parent)
    : QWidget(parent)
    , m_calendar(calendar)
    , m_clock(clock)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    m_title = new TextLine(QStringLiteral("Google Calendar"), BrandFont::font(BrandFontFace::gabaritoSemiBold, 16), strong);
    m_subtitle = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 12), muted, 0);
    layout->addWidget(m_title);
    layout->addWidget(m_subtitle);

    // What shows only while an account is connected.
    m_accountPart = new QWidget;
    auto* account = new QVBoxLayout(m_accountPart);
    account->setContentsMargins(0, 0, 0, 0);
    account->setSpacing(10);
    m_email = new TextLine(QString(), BrandFont::font(BrandFontFace::figtreeMedium, 12), strong);
    // The bindings and button lambdas capture the source by pointer rather than the view; the
    // button connections use this view as context, so they end with it.
    GoogleMeetingCalendarProviding* source = &m_calendar;
    m_enabledRow = new SettingsToggleRow(QString(), std::nullopt, std::nullopt,
                                         SettingsToggleRow::Binding{[source] { return source->enabled(); },
                                                                    [source](bool on) { source->setEnabled(on); }});
    // The header reads m_listOpen directly; a click flips it through toggleCalendarList, which
    // then refreshes.
    m_listHeader = new ListHeader(m_listOpen);
    connect(m_listHeader, &QAbstractButton::clicked, this, &GoogleCalendarSettingsView::toggleCalendarList);
    m_list = new QWidget;
    m_listLayout = new QVBoxLayout(m_list);
    // The 9-pixel top margin separates the first calendar row from the header above it.
    m_listLayout->setContentsMargins(0, 9, 0, 0);
    m_listLayout->setSpacing(9);
    m_counts = new TextLine(QString(), BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 10), muted);
    account->addWidget(m_email);
    account->addWidget(m_enabledRow);
    account->addWidget(m_listHeader);
    account->addWidget(m_list);
    account->addWidget(m_counts);
    layout->addWidget(m_accountPart);

    m_status = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 12), muted, 0);
    layout->addWidget(m_status);

    m_lastSyncedRow = new QWidget;
    auto* synced = new QHBoxLayout(m_lastSyncedRow);
    synced->setContentsMargins(0, 0, 0, 0);
    synced->setSpacing(4);
    m_lastSyncedTitle = new TextLine(QString(), BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 10), muted);
    m_lastSyncedTime = new TextLine(QString(), BrandFont::font(BrandFontFace::ibmPlexMonoMedium, 10), muted);
    synced->addWidget(m_lastSyncedTitle, 0, Qt::AlignVCenter);
    synced->addWidget(m_lastSyncedTime, 0, Qt::AlignVCenter);
    synced->addStretch(1);
    layout->addWidget(m_lastSyncedRow);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    m_sync = new MeetingSecondaryButton(QString());
    m_connect = new MeetingSecondaryButton(QString());
    m_disconnect = new MeetingSecondaryButton(QString());
    buttons->addWidget(m_sync, 0, Qt::AlignVCenter);
    buttons->addWidget(m_connect, 0, Qt::AlignVCenter);
    buttons->addWidget(m_disconnect, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    m_note = new WrappingText(QString(), BrandFont::font(BrandFontFace::figtreeRegular, 11), muted, 0);
    layout->addWidget(m_note);

    // The outcome of each action shows only through the source's published state.
    const Clock* passClock = &m_clock;
    // Each sync is stamped with the clock's time at the moment of the click.
    connect(m_sync, &QAbstractButton::clicked, this, [source, passClock] { source->sync(passClock->now()); });
    connect(m_connect, &QAbstractButton::clicked, this, [source] { source->connectAccount(); });
    connect(m_disconnect, &QAbstractButton::clicked, this, [source] { source->disconnectAccount(); });
    // Any published change of the source redraws the whole section.
    connect(&m_calendar, &GoogleMeetingCalendarProviding::changed, this, &GoogleCalendarSettingsView::refresh);
    ViewEnvironment::observe(this, [this] { refresh(); });
    // Fills every text once; until then everything above holds only empty placeholders.
    refresh();
}

QString GoogleCalendarSettingsView::koreanNotConnectedStatus()
{
    return QStringLiteral("Google 캘린더를 연결하면 원하는 캘린더를 고를 수 있어요.");
}

bool GoogleCalendarSettingsView::korean() const
{
    // Korean only for the exact code "ko"; any other code, a regional one such as "ko-KR"
    // included, shows English.
    return currentUILanguageCode() == QLatin1String("ko");
}

void GoogleCalendarSettingsView::toggleCalendarList()
{
    m_listOpen = !m_listOpen;
    refresh();
}

void GoogleCalendarSettingsView::refresh()
{
    const bool ko = korean();
    // Read once here, so the visibility and enabled checks below all agree with each other.
    const std::optional<GoogleCalendarAccount> account = m_calendar.account();
    const bool busy = m_calendar.busy();
    const bool connecting = m_calendar.connecting();
    const bool needsConsent = m_calendar.needsConsent();
    const std::optional<QDateTime> lastSynced = m_calendar.lastSynced();

    m_subtitle->setText(pick(ko, QStringLiteral("화상 미팅 시작 2분 전에 녹음 시작 카드를 띄워 드려요."),
                             QStringLiteral("Get a start card two minutes before a video meeting.")));

    // With no account, the email, switch, list and counts hide together, and their texts stay as
    // last set.
    m_accountPart->setVisible(account.has_value());
    if (account) {
        m_email->setText(account->email);
        m_enabledRow->setTitle(pick(ko, QStringLiteral("선택한 캘린더의 미팅 제안하기"),
                                    QStringLiteral("Suggest meetings from selected calendars")));
        m_enabledRow->refresh();
        // Counts the selected ids, so the header reads e.g. "Calendars · 2 selected".
        const int chosen = int(m_calendar.selectedIDs().size());
        m_listHeader->setText(ko ? QStringLiteral("캘린더 · %1개 선택됨").arg(chosen)
                                 : QStringLiteral("Calendars · %1 selected").arg(chosen));
        // The label's width may have changed, so the size hint is recomputed, and a repaint shows
        // the chevron for the current open state.
        m_listHeader->updateGeometry();
        m_listHeader->update();
        // Rows are rebuilt or updated even while the list is closed, so opening it shows current
        // rows at once.
        rebuildCalendarRows();
        m_list->setVisible(m_listOpen);
        // The counts appear only after a sync has happened, since lastSynced is empty before that.
        m_counts->setVisible(lastSynced.has_value());
        if (lastSynced) {
            const int calendars = int(m_calendar.calendars().size());
            const int meetings = m_calendar.upcomingVideoMeetingCount();
            m_counts->setText(ko ? QStringLiteral("캘린더 %1개 · 앞으로 7일간 화상 미팅 %2건").arg(calendars).arg(meetings)
                                 : QStringLiteral("%1 calendars · %2 video meetings in the next seven days")
                                       .arg(calendars)
                                       .arg(meetings));
        }
    }

    const QString status = m_calendar.status();
    // Only the exact English not-connected sentence has a Korean form; any other status from the
    // source shows as it comes, in Korean mode too.
    m_status->setText(ko && status == QLatin1String("Connect Google Calendar to choose your calendars.")
                          ? koreanNotConnectedStatus()
                          : status);

    m_lastSyncedRow->setVisible(lastSynced.has_value());
    if (lastSynced) {
        m_lastSyncedTitle->setText(pick(ko, QStringLiteral("마지막 동기화"), QStringLiteral("Last synced")));
        // Time of day only, in the local zone and the locale's short form, e.g. "09:41"; the date
        // is not shown.
        m_lastSyncedTime->setText(QLocale().toString(lastSynced->toLocalTime().time(), QLocale::ShortFormat));
    }

    // Sync or connect first, then disconnect while an account is known.
    const bool showSync = account && !needsConsent;
    // Exactly one of sync and connect shows. Sync needs an account that does not need consent, so
    // having no account, or needing renewed consent, shows the connect button instead.
    m_sync->setVisible(showSync);
    m_sync->setText(busy ? pick(ko, QStringLiteral("동기화 중…"), QStringLiteral("Syncing…"))
                         : pick(ko, QStringLiteral("지금 동기화"), QStringLiteral("Sync now")));
    // Sync also stays disabled while suggestions are switched off.
    m_sync->setEnabled(!busy && m_calendar.enabled() && !connecting);
    m_connect->setVisible(!showSync);
    // For an account that needs consent, this shows "Reconnect" next to a visible Disconnect.
    if (connecting)
        m_connect->setText(pick(ko, QStringLiteral("연결 중…"), QStringLiteral("Connecting…")));
    else if (needsConsent)
        m_connect->setText(pick(ko, QStringLiteral("Google 캘린더 다시 연결"), QStringLiteral("Reconnect Google Calendar")));
    else
        m_connect->setText(pick(ko, QStringLiteral("Google 캘린더 연결"), QStringLiteral("Connect Google Calendar")));
    m_connect->setEnabled(!connecting && !busy);
    m_disconnect->setVisible(account.has_value());
    m_disconnect->setText(pick(ko, QStringLiteral("연결 해제"), QStringLiteral("Disconnect")));
    // Disconnect stays usable during a sync, but not during a connect.
    m_disconnect->setEnabled(!connecting);
    // Labels change length between states, e.g. "Sync now" and "Syncing…", so the layout must take
    // the new size hints.
    for (MeetingSecondaryButton* button : {m_sync, m_connect, m_disconnect})
        button->updateGeometry();

    m_note->setText(pick(ko, QStringLiteral("읽기 전용 · Google 계정 1개에서 여러 캘린더를 선택할 수 있어요."),
                         QStringLiteral("Read-only · One Google account, multiple calendars.")));
    update();
}

void GoogleCalendarSettingsView::rebuildCalendarRows()
{
    const bool ko = korean();
    // Fetched once; the row states set below index into this same list.
    const std::vector<GoogleCalendarChoice> calendars = m_calendar.calendars();
    QStringList keys;
    QStringList labels;
    for (const GoogleCalendarChoice& choice : calendars) {
        QString label = choice.displayName();
        // A primary calendar gets a suffix, so its label and key change with the language.
        if (choice.primary.value_or(false))
            label += pick(ko, QStringLiteral(" · 기본"), QStringLiteral(" · Primary"));
        labels.append(label);
        // The key joins id and label with a newline, so any change of order, id, name or suffix
        // rebuilds the rows; switching to Korean, for instance, changes the " · Primary" suffix
        // and forces a rebuild.
        keys.append(choice.id + QLatin1Char('\n') + label);
    }
    // With unchanged keys the same row widgets stay, so a checkbox is not recreated on every
    // refresh.
    if (keys != m_rowKeys) {
        // Rows go later: one of them may be the sender of the change that led here.
        for (CalendarRow* row : std::as_const(m_rows)) {
            // Hidden at once, so the row leaves the layout now even though its deletion waits.
            row->hide();
            row->deleteLater();
        }
        m_rows.clear();
        GoogleMeetingCalendarProviding* source = &m_calendar;
        for (qsizetype i = 0; i < qsizetype(calendars.size()); ++i) {
            auto* row = new CalendarRow(labels.at(i), m_list);
            const QString id = calendars.at(size_t(i)).id;
            // Each row's id is copied into its own lambda. The click only asks the source; the
            // tick is set from selectedIDs at the next refresh.
            connect(row->box, &QAbstractButton::clicked, this, [source, id](bool on) { source->setCalendar(id, on); });
            m_listLayout->addWidget(row);
            m_rows.append(row);
        }
        m_rowKeys = keys;
    }
    const QSet<QString> selected = m_calendar.selectedIDs();
    const bool locked = m_calendar.connecting();
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        // Equal keys mean the same count and order, so row i stands for calendars[i] here.
        m_rows.at(i)->box->setShown(selected.contains(calendars.at(size_t(i)).id));
        // Disabling the row disables its box too, which also stops the name-click toggle while a
        // connect runs.
        m_rows.at(i)->setEnabled(!locked);
    }
}

QString GoogleCalendarSettingsView::statusText() const
{
    return m_status->text();
}

QString GoogleCalendarSettingsView::emailText() const
{
    // isVisibleTo(this) checks visibility within the view's own hierarchy, so this works even
    // while the view itself is not shown.
    return m_accountPart->isVisibleTo(this) ? m_email->text() : QString();
}

QString GoogleCalendarSettingsView::calendarsLabel() const
{
    return m_listHeader->text();
}

QString GoogleCalendarSettingsView::countsText() const
{
    return m_accountPart->isVisibleTo(this) && m_counts->isVisibleTo(this) ? m_counts->text() : QString();
}

QString GoogleCalendarSettingsView::lastSyncedText() const
{
    // Title and time joined by a space, e.g. "Last synced 09:41".
    return m_lastSyncedRow->isVisibleTo(this) ? m_lastSyncedTitle->text() + QLatin1Char(' ') + m_lastSyncedTime->text()
                                              : QString();
}

QAbstractButton* GoogleCalendarSettingsView::calendarsHeader() const
{
    return m_listHeader;
}

QList<CheckboxToggle*> GoogleCalendarSettingsView::calendarBoxes() const
{
    QList<CheckboxToggle*> boxes;
    // In row order, which is the calendar order of the last rebuild.
    for (CalendarRow* row : m_rows)
        boxes.append(row->box);
    return boxes;
}

QStringList GoogleCalendarSettingsView::calendarLabels() const
{
    QStringList labels;
    for (CalendarRow* row : m_rows)
        labels.append(row->text->text());
    return labels;
}
