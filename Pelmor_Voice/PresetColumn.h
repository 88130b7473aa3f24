#pragma once

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QWidget>

class OnboardingModel;

// The ready-made voice cards of one language in a card: its title and a row per preset of
// the model's table. Choosing a row writes the preset's text into the language's draft and
// saves it at once. A row is selected while the draft equals its text exactly; the column
// follows the model's drafts and keeps no state of its own.
class PresetColumn final : public QWidget {
    Q_OBJECT

public:
    // One preset: its localised name, a check when selected, a soft fill behind it.
    class Row final : public QAbstractButton {
    public:
        Row(const QString& name, QWidget* parent = nullptr);

        bool isSelected() const { return m_selected; }
        void setSelected(bool selected);

        QSize sizeHint() const override;
        QSize minimumSizeHint() const override { return sizeHint(); }

    protected:
        void paintEvent(QPaintEvent* event) override;

    private:
        QFont currentFont() const;

        bool m_selected = false;
    };

    PresetColumn(OnboardingModel& model, QString lang, const QString& title, QWidget* parent = nullptr);

    const QString& lang() const { return m_lang; }
    // One per preset of the language, in table order; none for a language without presets.
    const QList<Row*>& rows() const { return m_rows; }
    // The index of the selected row, or -1.
    int selectedIndex() const;

private:
    void refresh();
    void choose(int index);

    OnboardingModel& m_model;
    QString m_lang;
    QList<Row*> m_rows;
};
