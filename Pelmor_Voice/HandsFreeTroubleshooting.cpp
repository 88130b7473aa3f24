/*
 * Builds a folding help section: a clickable header, and under it questions with answers and a box
 * showing the wake link with a copy button. Two flags, folded and copied, drive everything;
 * toggle, copyCursorURL and reset change them and then call refresh, which shows or hides the
 * answers, retitles the copy button and repaints the header. The header keeps a reference to the
 * folded flag, not a copy, so it reads the current value at each paint.
 */
#include "Pelmor_Voice/HandsFreeTroubleshooting.h"

#include "Pelmor_Voice/BrandFont.h"
#include "Pelmor_Voice/GhostButton.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/SymbolImage.h"
#include "Pelmor_Voice/TextLine.h"
#include "Pelmor_Voice/ViewEnvironment.h"
#include "Pelmor_Voice/WrappingText.h"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The section's header: chevron and title, the whole row clickable.
class FoldHeader final : public QAbstractButton {
public:
    // The flag is read through this reference at each paint, so it must outlive the header; the
    // section passes its own member and owns the header as a child.
    explicit FoldHeader(const bool& unfolded)
        : m_unfolded(unfolded)
        , m_font(BrandFont::font(BrandFontFace::gabaritoBold, 15))
    {
        setText(localized(QStringLiteral("handsfree.troubleshoot.title")));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        ViewEnvironment::observe(this);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(m_font);
        // Width is the chevron's box, the 8-pixel gap and the whole title; height is the taller of
        // the font line and the box, plus 2.
        return QSize(int(SymbolImage::boxSide(10.5)) + 8 + metrics.horizontalAdvance(text()),
                     std::max(metrics.height(), int(SymbolImage::boxSide(10.5))) + 2);
    }

protected:
    // Clicks count anywhere on the row, its empty end included.
    bool hitButton(const QPoint& position) const override { return rect().contains(position); }

    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme scheme = ViewEnvironment::colorScheme(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal ratio = ViewEnvironment::pixelRatio(painter);
        const QImage chevron = SymbolImage::render(QStringLiteral("chevron.right"), 10.5, SymbolWeight::bold,
                                                   OnboardingColors::ink(scheme), ratio);
        const qreal side = SymbolImage::boxSide(10.5);
        painter.save();
        // Moving the origin to the chevron's centre makes the 90° turn spin it in place, so it
        // points down while unfolded and right while folded.
        painter.translate(side / 2, height() / 2.0);
        if (m_unfolded)
            painter.rotate(90);
        painter.drawImage(QRectF(-side / 2, -side / 2, side, side), chevron);
        painter.restore();
        painter.setFont(m_font);
        painter.setPen(OnboardingColors::ink(scheme));
        // The title starts after the chevron box and the same 8-pixel gap counted in sizeHint.
        painter.drawText(QRectF(side + 8, 0, width() - side - 8, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    const bool& m_unfolded;
    QFont m_font;
};

// The link on one line, shortened in the middle when it does not fit, on an inset box.
class LinkBox final : public QWidget {
public:
    explicit LinkBox(QString text)
        : m_text(std::move(text))
    {
        m_font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        m_font.setPixelSize(11);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setMinimumWidth(60);
        ViewEnvironment::observe(this);
    }

    QString displayed() const
    {
        // The 16 pixels taken off are the 8-pixel insets on both sides used when painting; a box
        // narrower than 16 leaves a budget of zero.
        return QFontMetrics(m_font).elidedText(m_text, Qt::ElideMiddle, std::max(0, width() - 16));
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(m_font);
        // The hint holds the full link plus its insets, so at hint width nothing is shortened; the
        // 10 extra rows match the 5-pixel top and bottom insets.
        return QSize(metrics.horizontalAdvance(m_text) + 17, metrics.height() + 10);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme scheme = ViewEnvironment::colorScheme(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(OnboardingColors::hairline(scheme), 1));
        painter.setBrush(OnboardingColors::insetFill(scheme));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6.5, 6.5);
        painter.setFont(m_font);
        painter.setPen(OnboardingColors::secondary(scheme));
        painter.drawText(QRectF(rect()).adjusted(8, 5, -8, -5), Qt::AlignLeft | Qt::AlignVCenter, displayed());
    }

private:
    QString m_text;
    QFont m_font;
};

} // namespace

HandsFreeTroubleshooting::HandsFreeTroubleshooting(QString link, std::function<void(const QString&)> copyText,
                                                   QWidget* parent)
    : QWidget(parent)
    , m_link(std::move(link))
    , m_copyText(std::move(copyText))
{
    const auto secondary = [](ColorScheme scheme) { return OnboardingColors::secondary(scheme); };
    const auto ink = [](ColorScheme scheme) { return OnboardingColors::ink(scheme); };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    m_header = new FoldHeader(m_unfolded);
    connect(m_header, &QAbstractButton::clicked, this, [this] { toggle(); });
    layout->addWidget(m_header);

    m_answers = new QWidget;
    auto* answers = new QVBoxLayout(m_answers);
    answers->setContentsMargins(0, 2, 0, 0);
    answers->setSpacing(10);
    // Keys run from q1/a1 to q4/a4 for a questionCount of 4; each pair is a question over its
    // answer, 3 pixels apart.
    for (int pair = 1; pair <= questionCount; ++pair) {
        auto* item = new QVBoxLayout;
        item->setSpacing(3);
        item->addWidget(new WrappingText(localized(QStringLiteral("handsfree.troubleshoot.q%1").arg(pair)),
                                         BrandFont::font(BrandFontFace::figtreeMedium, 12.5), ink, 1));
        item->addWidget(new WrappingText(localized(QStringLiteral("handsfree.troubleshoot.a%1").arg(pair)),
                                         BrandFont::font(BrandFontFace::figtreeRegular, 12), secondary, 1));
        answers->addLayout(item);
    }
    auto* manual = new QVBoxLayout;
    manual->setContentsMargins(0, 2, 0, 0);
    manual->setSpacing(5);
    manual->addWidget(new WrappingText(localized(QStringLiteral("handsfree.troubleshoot.manualURLTitle")),
                                       BrandFont::font(BrandFontFace::figtreeMedium, 11.5), secondary, 1));
    auto* linkRow = new QHBoxLayout;
    linkRow->setSpacing(8);
    m_linkText = new LinkBox(m_link);
    linkRow->addWidget(m_linkText, 0, Qt::AlignVCenter);
    m_copy = new GhostButton(localized(QStringLiteral("handsfree.copyURL")));
    connect(m_copy, &QAbstractButton::clicked, this, [this] { copyCursorURL(); });
    linkRow->addWidget(m_copy, 0, Qt::AlignVCenter);
    linkRow->addStretch(1);
    manual->addLayout(linkRow);
    answers->addLayout(manual);
    layout->addWidget(m_answers);
    // Applies the starting state, so the answers begin hidden and the button shows its copy title.
    refresh();
}

QString HandsFreeTroubleshooting::displayedLink() const
{
    // m_linkText is always the LinkBox made in the constructor, so the cast matches its type.
    return static_cast<LinkBox*>(m_linkText)->displayed();
}

void HandsFreeTroubleshooting::toggle()
{
    m_unfolded = !m_unfolded;
    refresh();
}

void HandsFreeTroubleshooting::copyCursorURL()
{
    if (m_copyText)
        m_copyText(m_link);
    // The copied mark stays through folding and unfolding; only reset clears it.
    m_copied = true;
    refresh();
}

void HandsFreeTroubleshooting::reset()
{
    m_unfolded = false;
    m_copied = false;
    refresh();
}

void HandsFreeTroubleshooting::refresh()
{
    m_answers->setVisible(m_unfolded);
    m_copy->setText(localized(m_copied ? QStringLiteral("handsfree.urlCopied") : QStringLiteral("handsfree.copyURL")));
    // The two titles may differ in width, so the layout is asked to measure the button again.
    m_copy->updateGeometry();
    // The header reads the fold only when painting, so it needs a repaint to turn its chevron.
    m_header->update();
}
