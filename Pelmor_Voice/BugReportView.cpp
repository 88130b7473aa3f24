/*
 * Provides a fixed-size form for sending a bug report or feedback: a two-segment category picker,
 * a description, an optional email prefilled from the signed-in user when the view is shown, and a
 * checkbox to attach diagnostic log lines. Texts and colours are rebuilt whenever the view
 * environment reports a change, and refreshState derives the controls' enabled and visible state
 * from m_sending, m_sent and m_failure. send captures the form into a report and runs an
 * asynchronous task that first tries to get an access token and then calls the sender. The task
 * reports back through finish only if the view still exists.
 */
#include "Pelmor_Voice/BugReportView.h"

#include "DictationEngine/Support/Graphemes.h"
#include "Pelmor_Voice/AuthService.h"
#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/BrandPalette.h"
#include "Pelmor_Voice/Diagnostics.h"
#include "Pelmor_Voice/FeedbackError.h"
#include "Pelmor_Voice/ListCard.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/PrimaryButton.h"
#include "Pelmor_Voice/SymbolView.h"
#include "Pelmor_Voice/UserProfile.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QUuid>
#include <QVBoxLayout>

namespace {

QColor inkColor(ColorScheme scheme)
{
    return BrandPalette::ink(scheme);
}

// Slate on light, sand on dark.
QColor mutedColor(ColorScheme scheme)
{
    return BrandPalette::muted(scheme);
}

// Takes the scheme only so it can be passed like the other colour functions; the green is the same
// in both schemes.
QColor successColor(ColorScheme)
{
    return BrandPalette::brandGreen();
}

QColor systemRed(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30);
}

QColor windowColor(ColorScheme scheme)
{
    return BrandPalette::pick(scheme, BrandPalette::brandNight(), BrandPalette::brandPaper());
}

// One half of the category picker: a checkable segment that draws itself raised when
// checked, on the track its picker draws.
class SegmentButton final : public QAbstractButton {
public:
    // Fixed height of each segment; the track lays the segments out with no margins, so it takes
    // this height.
    static constexpr qreal height = 28;
    // Gap between the track's edge and the raised face of the checked segment.
    static constexpr qreal inset = 2;

    explicit SegmentButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFont(BrandFont::font(BrandFontFace::figtreeMedium, 12.5));
        setFocusPolicy(Qt::TabFocus);
    }

    QSize sizeHint() const override
    {
        // Adds 16 units of padding each side of the title, with a minimum width of 96. For
        // example, an 80-wide title gives 112 and a 40-wide one gives 96.
        const int width = fontMetrics().horizontalAdvance(text()) + 32;
        return QSize(std::max(width, 96), int(height));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme scheme = ViewEnvironment::colorScheme(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Segments are disabled through the picker while a send is running or after it succeeded,
        // and are drawn faded then.
        if (!isEnabled())
            painter.setOpacity(0.55);
        if (isChecked()) {
            const QRectF face = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
            const QColor fill = BrandPalette::pick(scheme, BrandPalette::withOpacity(BrandPalette::brandPaper(), 0.16),
                                                   BrandPalette::brandCard());
            painter.setPen(QPen(BrandPalette::pick(scheme, Qt::transparent, BrandPalette::brandLine()), 1));
            painter.setBrush(fill);
            // The half-unit inset lets the 1-unit border fall on whole pixels inside face.
            painter.drawRoundedRect(face.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        }
        if (hasFocus()) {
            painter.setPen(QPen(BrandPalette::withOpacity(inkColor(scheme), 0.5), 1, Qt::DotLine));
            painter.setBrush(Qt::NoBrush);
            // Focus is drawn as a dotted ring 4 units in, inside both the raised face and the
            // track.
            painter.drawRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 4, 4);
        }
        // The checked segment's title uses full ink and the unchecked one muted text.
        painter.setPen(isChecked() ? inkColor(scheme) : mutedColor(scheme));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// The track behind the two segments.
class SegmentTrack final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme scheme = ViewEnvironment::colorScheme(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(BrandPalette::pick(scheme, BrandPalette::brandInk(), BrandPalette::brandFill()));
        painter.drawRoundedRect(QRectF(rect()), 7, 7);
    }
};

// Any id other than feedback's maps to bug, including the -1 that checkedId returns when nothing
// is checked.
FeedbackClient::Category categoryOf(int id)
{
    return id == int(FeedbackClient::Category::feedback) ? FeedbackClient::Category::feedback
                                                         : FeedbackClient::Category::bug;
}

} // namespace

BugReportView::BugReportView(Collaborators collaborators, QWidget* parent)
    : QWidget(parent)
    , m_c(std::move(collaborators))
    , m_id(QUuid::createUuid().toString(QUuid::WithoutBraces).toLower())
{
    setFixedSize(fixedSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(14);

    m_title = new WrappingText({}, BrandFont::font(BrandFontFace::gabaritoBold, 24), inkColor, 0);
    m_subtitle = new WrappingText({}, BrandFont::font(BrandFontFace::figtreeRegular, 13), mutedColor, 0);

    m_picker = new SegmentTrack;
    auto* segments = new QHBoxLayout(m_picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    m_categories = new QButtonGroup(this);
    m_categories->setExclusive(true);
    // Each button's id is its category's enum value, so checkedId converts straight back through
    // categoryOf.
    for (const FeedbackClient::Category category : {FeedbackClient::Category::bug, FeedbackClient::Category::feedback}) {
        auto* segment = new SegmentButton(m_picker);
        m_categories->addButton(segment, int(category));
        segments->addWidget(segment);
    }
    // Bug is checked from the start. Because the group is exclusive, clicking the checked segment
    // cannot uncheck it, so one stays checked.
    m_categories->button(int(FeedbackClient::Category::bug))->setChecked(true);

    m_description = new QPlainTextEdit;
    m_description->setFont(BrandFont::font(BrandFontFace::figtreeRegular, 13.5));
    m_description->setMinimumHeight(140);
    // Tab moves focus to the next field instead of inserting a tab character.
    m_description->setTabChangesFocus(true);
    // Every edit re-checks whether the description's length allows sending.
    connect(m_description, &QPlainTextEdit::textChanged, this, &BugReportView::refreshState);

    auto* emailSection = new QVBoxLayout;
    emailSection->setSpacing(4);
    m_emailLabel = new WrappingText({}, BrandFont::font(BrandFontFace::figtreeMedium, 12), mutedColor, 0);
    m_email = new QLineEdit;
    m_email->setFont(BrandFont::font(BrandFontFace::figtreeRegular, 13));
    emailSection->addWidget(m_emailLabel);
    emailSection->addWidget(m_email);

    auto* attachRow = new QHBoxLayout;
    attachRow->setSpacing(6);
    m_attachLogs = new QCheckBox;
    m_attachLogsLabel = new WrappingText({}, BrandFont::font(BrandFontFace::figtreeRegular, 12), mutedColor, 0);
    // The wrapping label toggles the box as a checkbox's own label would.
    m_attachLogsLabel->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // The filter turns clicks on the label into toggles of the box; see eventFilter.
    m_attachLogsLabel->installEventFilter(this);
    m_attachLogsLabel->setCursor(Qt::PointingHandCursor);
    attachRow->addWidget(m_attachLogs, 0, Qt::AlignTop);
    attachRow->addWidget(m_attachLogsLabel, 1);

    m_sentRow = new QWidget;
    auto* sentLayout = new QHBoxLayout(m_sentRow);
    sentLayout->setContentsMargins(0, 0, 0, 0);
    sentLayout->setSpacing(6);
    m_sentMark = new SymbolView(QStringLiteral("checkmark.circle.fill"), 14, SymbolWeight::medium, successColor);
    m_sentText = new WrappingText({}, BrandFont::font(BrandFontFace::figtreeMedium, 13), successColor, 0);
    sentLayout->addWidget(m_sentMark, 0, Qt::AlignVCenter);
    sentLayout->addWidget(m_sentText, 1, Qt::AlignVCenter);

    m_failureText = new WrappingText({}, BrandFont::font(BrandFontFace::figtreeRegular, 12.5), systemRed, 0);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    // Starts untitled; refreshTexts and refreshState set the label to send or sending.
    m_sendButton = new PrimaryButton(QString());
    buttonRow->addWidget(m_sendButton);
    connect(m_sendButton, &QAbstractButton::clicked, this, &BugReportView::send);

    layout->addWidget(m_title);
    layout->addWidget(m_subtitle);
    layout->addWidget(m_picker, 0, Qt::AlignLeading);
    layout->addWidget(m_description, 1);
    layout->addLayout(emailSection);
    layout->addLayout(attachRow);
    layout->addWidget(m_sentRow);
    layout->addWidget(m_failureText);
    layout->addLayout(buttonRow);

    // On an environment change, texts are re-localised and the style sheets are rebuilt for the
    // new scheme.
    ViewEnvironment::observe(this, [this] {
        refreshTexts();
        refreshColours();
        update();
    });
    // The same refreshes run once now, so the form is complete before any change is reported.
    refreshTexts();
    refreshColours();
    refreshState();
    // The window opens ready for typing.
    m_description->setFocus();
}

BugReportView::~BugReportView()
{
    // A send in flight finishes without its form.
}

BugReportView* BugReportView::makeWindow(Collaborators collaborators)
{
    auto* window = new BugReportView(std::move(collaborators));
    window->setWindowFlag(Qt::Window);
    // Closing only hides the window, so the same form, with whatever was typed, can be shown
    // again.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle(localized(QStringLiteral("feedback.title")));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centres the fixed-size frame on the primary screen's available area; without a screen,
        // the position is left to the window system.
        QRect frame(QPoint(), fixedSize);
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    return window;
}

void BugReportView::refreshTexts()
{
    m_title->setText(localized(QStringLiteral("feedback.title")));
    m_subtitle->setText(localized(QStringLiteral("feedback.subtitle")));
    m_categories->button(int(FeedbackClient::Category::bug))->setText(localized(QStringLiteral("feedback.category.bug")));
    m_categories->button(int(FeedbackClient::Category::feedback))
        ->setText(localized(QStringLiteral("feedback.category.feedback")));
    // Segment size hints depend on their titles, so the layout is told to re-measure them after
    // the language changes.
    for (QAbstractButton* segment : m_categories->buttons())
        segment->updateGeometry();
    m_emailLabel->setText(localized(QStringLiteral("feedback.emailLabel")));
    m_email->setPlaceholderText(localized(QStringLiteral("feedback.emailPlaceholder")));
    m_attachLogsLabel->setText(localized(QStringLiteral("feedback.attachLogs")));
    m_attachLogs->setAccessibleName(localized(QStringLiteral("feedback.attachLogs")));
    m_description->setAccessibleName(localized(QStringLiteral("feedback.title")));
    m_email->setAccessibleName(localized(QStringLiteral("feedback.emailLabel")));
    m_sentText->setText(localized(QStringLiteral("feedback.sent")));
    // Only a top-level window has a title bar to relabel.
    if (isWindow())
        setWindowTitle(localized(QStringLiteral("feedback.title")));
    // The button title follows m_sending, so a language change during a send keeps the sending
    // label.
    m_sendButton->setText(localized(m_sending ? QStringLiteral("feedback.sending") : QStringLiteral("feedback.send")));
    m_sendButton->updateGeometry();
}

void BugReportView::refreshColours()
{
    const ColorScheme scheme = ViewEnvironment::colorScheme(this);
    const QColor card = ListCard::cardColor(scheme);
    const QColor ink = inkColor(scheme);
    // The description's border is the muted colour at 30% opacity; HexArgb keeps that alpha in the
    // style sheet.
    const QColor border = BrandPalette::withOpacity(mutedColor(scheme), 0.3);
    m_description->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; "
                                                "border-radius: 0px; padding: 4px; }")
                                     .arg(card.name(QColor::HexArgb), ink.name(QColor::HexArgb),
                                          border.name(QColor::HexArgb)));
    const QColor fieldBorder = BrandPalette::pick(
        scheme, BrandPalette::withOpacity(BrandPalette::brandPaper(), 0.35), BrandPalette::brandLine());
    m_email->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; "
                                          "border-radius: 6px; padding: 3px 6px; }")
                               .arg(card.name(QColor::HexArgb), ink.name(QColor::HexArgb),
                                    fieldBorder.name(QColor::HexArgb)));
    // The palettes carry the same colours, covering the placeholder text and the checkbox, which
    // gets no style sheet.
    for (QWidget* field : std::initializer_list<QWidget*>{m_email, m_description, m_attachLogs}) {
        QPalette palette = field->palette();
        palette.setColor(QPalette::PlaceholderText, mutedColor(scheme));
        palette.setColor(QPalette::Base, card);
        palette.setColor(QPalette::Text, ink);
        palette.setColor(QPalette::WindowText, ink);
        palette.setColor(QPalette::Window, windowColor(scheme));
        field->setPalette(palette);
    }
}

void BugReportView::refreshState()
{
    // Editing is allowed until a send starts and again after a failed one, so the user can retry.
    // After a success, the form stays locked.
    const bool editable = !m_sending && !m_sent;
    m_picker->setEnabled(editable);
    m_description->setReadOnly(!editable);
    m_description->setEnabled(editable);
    m_email->setEnabled(editable);
    m_attachLogs->setEnabled(editable);
    m_attachLogsLabel->setEnabled(editable);
    m_sentRow->setVisible(m_sent);
    m_failureText->setVisible(m_failure.has_value());
    // The text is emptied when there is no failure, so an old message is not left behind.
    m_failureText->setText(m_failure.value_or(QString()));
    m_sendButton->setText(localized(m_sending ? QStringLiteral("feedback.sending") : QStringLiteral("feedback.send")));
    m_sendButton->updateGeometry();
    m_sendButton->setEnabled(canSend());
}

bool BugReportView::canSend() const
{
    if (m_sending || m_sent)
        return false;
    // The count is taken on the trimmed text, so leading and trailing whitespace never counts
    // toward the bounds. Both bounds are inclusive.
    const qsizetype length = Graphemes::count(description().trimmed());
    return length >= FeedbackClient::minMessageCharacters && length <= FeedbackClient::maxMessageCharacters;
}

FeedbackClient::Category BugReportView::category() const
{
    return categoryOf(m_categories->checkedId());
}

void BugReportView::setCategory(FeedbackClient::Category category)
{
    m_categories->button(int(category))->setChecked(true);
}

QAbstractButton* BugReportView::categoryButton(FeedbackClient::Category category) const
{
    return m_categories->button(int(category));
}

QString BugReportView::description() const
{
    return m_description->toPlainText();
}

void BugReportView::setDescription(const QString& text)
{
    m_description->setPlainText(text);
}

QString BugReportView::email() const
{
    return m_email->text();
}

void BugReportView::setEmail(const QString& text)
{
    m_email->setText(text);
}

bool BugReportView::attachLogs() const
{
    return m_attachLogs->isChecked();
}

void BugReportView::setAttachLogs(bool attach)
{
    m_attachLogs->setChecked(attach);
}

void BugReportView::prefillEmail()
{
    // Runs on each show but leaves any typed address alone; with no signed-in user, the field
    // stays empty.
    if (!email().isEmpty())
        return;
    const std::optional<UserProfile>& user = m_c.diagnostics.auth().user();
    if (user)
        setEmail(user->email);
}

void BugReportView::send()
{
    // Stops a second send while one is running or after one succeeded.
    if (!canSend())
        return;
    // Locks the form and clears an old failure before the task starts, so the sending state shows
    // at once.
    m_sending = true;
    m_failure.reset();
    refreshState();
    Q_EMIT stateChanged();

    // What the form holds now goes out, whatever is typed while it is in flight.
    const QString typedEmail = email();
    const bool attach = attachLogs();
    // Captures the form at this moment. An empty email field becomes no email at all, and the log
    // lines are joined with newlines only when attaching is checked. The token is added inside the
    // task.
    FeedbackClient::Report report{
        .id = m_id,
        .category = category(),
        .message = description(),
        .email = typedEmail.isEmpty() ? std::nullopt : std::optional<QString>(typedEmail),
        .attachLogs = attach,
        .logs = attach ? std::optional<QString>(m_c.diagnostics.lines().join(u'\n')) : std::nullopt,
        .localMode = m_c.localMode,
        .accessToken = std::nullopt,
    };
    // An injected sender takes precedence; without one, the shared FeedbackClient sends the
    // report.
    Sender sender = m_c.send;
    if (!sender) {
        sender = [](FeedbackClient::Report report) { return FeedbackClient::shared().send(std::move(report)); };
    }
    AuthService* auth = &m_c.diagnostics.auth();
    // The task may outlive both the auth service and the view, so each is watched through a
    // QPointer. The raw auth pointer is used only while authAlive is set.
    QPointer<AuthService> authAlive(auth);
    QPointer<BugReportView> self(this);
    m_task = TaskHandle<void>::spawn(
        m_c.scheduler, [self, auth, authAlive, sender, report](CancellationToken) mutable -> QCoro::Task<void> {
            // Without a token the report goes out anonymously; the user is not told.
            if (authAlive) {
                try {
                    // The token task is created inside the try block, so a throw from the call
                    // itself is caught as well as one from the await.
                    auto token = auth->validAccessToken();
                    report.accessToken = co_await std::move(token);
                } catch (...) {
                    report.accessToken.reset();
                }
            }
            std::optional<QString> failure;
            try {
                auto sending = sender(std::move(report));
                co_await std::move(sending);
            } catch (const FeedbackError& error) {
                // Only an invalid-email error gets its own message; every other failure, typed or
                // not, shows the generic one.
                failure = localized(error.kind() == FeedbackError::Kind::invalidEmail
                                        ? QStringLiteral("feedback.invalidEmail")
                                        : QStringLiteral("feedback.failed"));
            } catch (...) {
                failure = localized(QStringLiteral("feedback.failed"));
            }
            // If the view is gone, the result is dropped.
            if (self)
                self->finish(!failure.has_value(), std::move(failure));
        });
}

void BugReportView::finish(bool sent, std::optional<QString> failure)
{
    // m_sent is only ever set to true, so a form that sent successfully stays locked.
    if (sent)
        m_sent = true;
    m_failure = std::move(failure);
    m_sending = false;
    refreshState();
    // Observers are notified twice per send: once when it starts and once when it finishes.
    Q_EMIT stateChanged();
}

void BugReportView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The prefill runs on every show, so a user who signed in while the window was hidden is
    // picked up the next time it opens.
    prefillEmail();
}

void BugReportView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The whole background is filled with the window colour of the current scheme, drawn here
    // rather than taken from the system palette.
    painter.fillRect(rect(), windowColor(ViewEnvironment::colorScheme(this)));
}

bool BugReportView::eventFilter(QObject* watched, QEvent* event)
{
    // Only the attach-logs label is handled here; other watched objects go to the base filter.
    if (watched == m_attachLogsLabel) {
        // The label takes the press so that the release comes back to it.
        if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            event->accept();
            return true;
        }
        // A release toggles the box only for the left button, only while the box is enabled, and
        // only if the pointer is still over the label. Dragging off the label before releasing
        // therefore cancels the click, as with a checkbox's own label.
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && m_attachLogs->isEnabled()
                && m_attachLogsLabel->rect().contains(mouse->position().toPoint()))
                m_attachLogs->toggle();
            event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
