#pragma once

#include <QAbstractButton>

// The interface-language control of the sign-in page: the globe and "Language"; a click
// offers English and Korean. Choosing the language already in use does nothing; the other
// is stored, and every window rebuilds in it.
class LanguageSwitch final : public QAbstractButton {
    Q_OBJECT

public:
    explicit LanguageSwitch(QWidget* parent = nullptr);

    // "en" or "ko"; what picking a menu entry does.
    static void choose(const QString& code);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showChoices();
};
