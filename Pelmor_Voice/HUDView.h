#pragma once

#include "Pelmor_Voice/HUDRow.h"
#include "Pelmor_Voice/HUDState.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class HUDButton;
class HUDModel;
class HUDModeBadge;
class TextLine;

// The dictation HUD's pill: a rounded capsule 32 units high holding one row of an
// indicator, one line of text and at most a mode badge or two small buttons, after the
// model's state. The widget keeps a transparent margin of 16 units around the pill for
// its shadows. It follows the model, the interface language and the view environment
// (colour scheme, reduce motion) and resizes to its row: callers re-place it after
// `sizeHint` changes.
class HUDView final : public QWidget {
    Q_OBJECT

public:
    // The indicators, private to the HUD.
    class PillBars;
    class Dots;
    class Spinner;
    class ProcessingProgressBar;

    struct Callbacks {
        std::function<void()> onPaste;            // paste on `pending`
        std::function<void()> onDiscard;          // discard on `pending`
        std::function<void(HUDAction)> onAction;  // every other action button
        std::function<void()> onUndo;             // undo on `tidied`
    };

    static constexpr qreal margin = 16;          // transparent room for the shadows
    static constexpr qreal pillHeight = 32;
    static constexpr qreal leadingPadding = 11;
    static constexpr qreal trailingPadding = 12;
    static constexpr qreal spacing = 9;
    static constexpr qreal cornerRadius = 12;
    static constexpr int maximumTextWidth = 460; // a long message is cut to one line

    HUDView(HUDModel* model, Callbacks callbacks, QWidget* parent = nullptr);

    HUDModel* model() const;
    // The row being shown.
    const HUDRow& row() const { return m_row; }
    // The pill inside the margin.
    QRectF pillRect() const;
    // The row's texts as drawn, left to right: the line of text, the badge, the buttons.
    QStringList visibleTexts() const;
    // The row's widgets, for tests: the indicator (null when there is none), and the buttons.
    QWidget* indicator() const { return m_indicator; }
    QList<HUDButton*> buttons() const { return m_buttons; }

    static QString processingCaption(int elapsedSeconds, std::optional<double> progress,
                                     const std::optional<QString>& notice)
    {
        return HUDRow::processingCaption(elapsedSeconds, progress, notice);
    }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Rebuilds the row's widgets when the row's shape changed, else updates them in place.
    void refresh();
    void rebuild();
    void placeRow();
    void pressed(const HUDRow::Button& button);

    QPointer<HUDModel> m_model;
    Callbacks m_callbacks;
    HUDRow m_row;
    bool m_built = false;

    struct Item {
        QWidget* widget;
        qreal slot; // the width the row gives it; the widget is centred on it
    };
    QList<Item> m_items;
    QWidget* m_indicator = nullptr;
    TextLine* m_text = nullptr;
    HUDModeBadge* m_badge = nullptr;
    QList<HUDButton*> m_buttons;

    // The pill with its shadows, redrawn when the size, scheme or pixel ratio change.
    QImage m_background;
    QString m_backgroundKey;
};
