#pragma once

#include <QWidget>

class LinkButton;

// What a key box turns into while a key is being captured: a green dot, "Press the key
// now" with a cancel link, and a hint below, in a dashed box as wide as it may be.
class CapturePrompt final : public QWidget {
    Q_OBJECT

public:
    explicit CapturePrompt(QWidget* parent = nullptr);

    LinkButton* cancelButton() const { return m_cancel; }

Q_SIGNALS:
    // The cancel link was clicked.
    void cancelRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LinkButton* m_cancel;
};
