#pragma once

#include <QWidget>

#include <functional>

class PrimaryButton;
class WrappingText;

// The banner the keys screen shows while a trigger holds Fn and the desktop gives Fn
// another use: the globe, the page's text (wrapping, the banner grows with it) and a fix
// button that calls `onFix`.
class FnConflictBanner final : public QWidget {
    Q_OBJECT

public:
    static constexpr int padding = 14;

    FnConflictBanner(const QString& text, std::function<void()> onFix, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    PrimaryButton* fixButton() const { return m_fix; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    WrappingText* m_text;
    PrimaryButton* m_fix;
    std::function<void()> m_onFix;
};
