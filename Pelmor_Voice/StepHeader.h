#pragma once

#include <QWidget>

class WrappingText;

// The title of an onboarding or settings step with its explanatory text below, both
// wrapping to the width given. Texts arrive already localised.
class StepHeader final : public QWidget {
    Q_OBJECT

public:
    StepHeader(const QString& title, const QString& body, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setBody(const QString& body);
    QString title() const;
    QString body() const;

private:
    WrappingText* m_title;
    WrappingText* m_body;
};
