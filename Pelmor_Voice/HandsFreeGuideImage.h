#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

// The guide picture of one hands-free setup step in the interface language
// ("hf-step<n>-<en|ko>.png"), scaled to the width it is offered but never beyond 468,
// keeping its shape, on rounded corners with a hairline edge. Without a picture it takes
// no room. The picture is looked up again whenever the view is shown or the language
// changes; nothing is cached.
class HandsFreeGuideImage final : public QWidget {
    Q_OBJECT

public:
    static constexpr int maximumImageWidth = 468;
    static constexpr qreal cornerRadius = 10;

    // `root`: the resource folder to look in (the program's resources unless a test says).
    explicit HandsFreeGuideImage(int step, QString root = QStringLiteral(":/"), QWidget* parent = nullptr);

    int step() const { return m_step; }
    // "hf-step2-ko.png": the file of `step` in the language ("ko" or anything else for "en").
    static QString resourceName(int step, const QString& languageCode);
    // The picture of `step` for the current interface language: at the top of `root`
    // first, then in its "HandsFreeGuide" folder; absent when neither reads as an image.
    static std::optional<QImage> loadImage(int step, const QString& root = QStringLiteral(":/"));

    // The picture shown now; absent when there is none.
    const std::optional<QImage>& image() const { return m_image; }
    // The size the picture takes in `width`: its shape at min(width, 468); empty without one.
    QSize imageSize(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return QSize(0, 0); }
    bool hasHeightForWidth() const override { return m_image.has_value(); }
    int heightForWidth(int width) const override;

    // Looks the picture up again (the host calls it when it comes on screen).
    void reload();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:

    int m_step;
    QString m_root;
    std::optional<QImage> m_image;
};
