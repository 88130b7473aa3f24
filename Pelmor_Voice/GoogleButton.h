#pragma once

#include <QAbstractButton>
#include <QFont>

// Google's sign-in button: the mark and the label on white with a faint outline and
// shadow, the same in both appearances. Used by the onboarding welcome page and the
// settings' account pane.
class GoogleButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit GoogleButton(const QString& title, QWidget* parent = nullptr);

    // The desktop's own face, semibold, 13.5 units.
    static QFont labelFont();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};
