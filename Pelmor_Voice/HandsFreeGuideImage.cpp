/*
 * Shows one setup step's guide picture, loaded from a resource folder for the current interface
 * language. It sizes itself by height-for-width, so the picture keeps its shape up to 468 wide.
 * Construction, every show and every environment change call reload, which swaps the picture,
 * hides the widget when there is none and asks for a relayout only when the presence or size
 * changed. paintEvent then draws the picture in a rounded clip with a hairline.
 */
#include "Pelmor_Voice/HandsFreeGuideImage.h"

#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingColors.h"
#include "Pelmor_Voice/ViewEnvironment.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

HandsFreeGuideImage::HandsFreeGuideImage(int step, QString root, QWidget* parent)
    : QWidget(parent)
    , m_step(step)
    , m_root(std::move(root))
{
    // A fixed vertical policy with height-for-width makes the layout take the height from
    // heightForWidth instead of stretching the picture.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMaximumWidth(maximumImageWidth);
    reload();
    // Reloads on each view environment change, so the picture follows the interface language.
    ViewEnvironment::observe(this, [this] { reload(); });
}

QString HandsFreeGuideImage::resourceName(int step, const QString& languageCode)
{
    // Any code other than "ko" falls back to English: step 2 with "fr" gives "hf-step2-en.png".
    const QString suffix = languageCode == QStringLiteral("ko") ? QStringLiteral("ko") : QStringLiteral("en");
    return QStringLiteral("hf-step%1-%2.png").arg(step).arg(suffix);
}

std::optional<QImage> HandsFreeGuideImage::loadImage(int step, const QString& root)
{
    const QString name = resourceName(step, currentUILanguageCode());
    const QString base = root.endsWith(u'/') ? root : root + u'/';
    for (const QString& path : { base + name, base + QStringLiteral("HandsFreeGuide/") + name }) {
        if (!QFileInfo(path).isFile())
            continue;
        // The first file found decides, as a bundle lookup would: an unreadable one is no picture.
        QImageReader reader(path);
        QImage image = reader.read();
        if (image.isNull())
            return std::nullopt;
        return image;
    }
    return std::nullopt;
}

QSize HandsFreeGuideImage::imageSize(int width) const
{
    if (!m_image || m_image->width() <= 0 || m_image->height() <= 0 || width <= 0)
        return {};
    const int shown = std::min(width, maximumImageWidth);
    // For example, a 936×600 picture offered 1000 wide is shown at 468×300, and offered 234 wide
    // it is shown at 234×150.
    return QSize(shown, int(std::lround(qreal(shown) * m_image->height() / m_image->width())));
}

QSize HandsFreeGuideImage::sizeHint() const
{
    if (!m_image)
        return QSize(0, 0);
    // Without a picture the hint is 0×0, so the hidden widget asks for no room.
    return imageSize(maximumImageWidth);
}

int HandsFreeGuideImage::heightForWidth(int width) const
{
    return imageSize(width).height();
}

void HandsFreeGuideImage::showEvent(QShowEvent* event)
{
    // Reloaded before the base handler runs, so the picture found at show time is the one painted.
    reload();
    QWidget::showEvent(event);
}

void HandsFreeGuideImage::reload()
{
    std::optional<QImage> image = loadImage(m_step, m_root);
    const bool hadImage = m_image.has_value();
    const QSize before = m_image ? m_image->size() : QSize();
    m_image = std::move(image);
    // Without a picture the view is hidden, so a layout gives it no room and no spacing.
    // Shown again only inside a parent: a parentless widget would become a window.
    if (!m_image)
        setVisible(false);
    else if (parentWidget() && isHidden())
        setVisible(true);
    // A relayout happens only when the picture appears, vanishes or changes size; a same-size swap
    // just repaints.
    if (hadImage != m_image.has_value() || (m_image && m_image->size() != before))
        updateGeometry();
    update();
}

void HandsFreeGuideImage::paintEvent(QPaintEvent*)
{
    if (!m_image)
        return;
    const QSize size = imageSize(width());
    if (size.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame(QPointF(0, 0), QSizeF(size));
    QPainterPath clip;
    clip.addRoundedRect(frame, cornerRadius, cornerRadius);
    painter.save();
    painter.setClipPath(clip);
    painter.drawImage(frame, *m_image);
    painter.restore();
    // The hairline on the inside of the outline.
    QPen pen(OnboardingColors::hairline(ViewEnvironment::colorScheme(this)), 1);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A 1-pixel pen centred half a pixel in lies wholly inside the frame; the radius shrinks by
    // the same half pixel so the line follows the clipped corner.
    painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
}
