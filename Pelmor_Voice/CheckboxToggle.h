#pragma once

#include <QCheckBox>
#include <QFont>

// A checkbox with its label, in the brand's colours for the colour scheme. The owner
// writes the value through at once on `clicked` and shows what the model holds with
// `setShown`, which does not report a click.
class CheckboxToggle final : public QCheckBox {
    Q_OBJECT

public:
    CheckboxToggle(const QString& text, QFont font, QWidget* parent = nullptr);

    void setShown(bool on);

private:
    void applyScheme();
};
