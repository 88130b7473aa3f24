#pragma once

#include <QWidget>

// A small status label: a check and the text in capitals on green when `ok`, a dotted
// circle on a quiet capsule otherwise. The text arrives already localised.
class Chip final : public QWidget {
    Q_OBJECT

public:
    Chip(const QString& text, bool ok, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    // The text as shown: in capitals whatever case the caller passed.
    QString displayedText() const;
    bool isOk() const { return m_ok; }
    void setText(const QString& text);
    void setOk(bool ok);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    bool m_ok;
};
