#pragma once

#include "Pelmor_Voice/HUDState.h"
#include "Pelmor_Voice/SymbolImage.h"

#include <QList>
#include <QString>

#include <optional>

// The colours of the HUD's pill foreground, resolved by the colour scheme when drawn.
enum class HUDColorRole {
    ink,   // paper on dark, ink on light
    muted, // the secondary text colour
    green, // the brand green in both schemes
};

// What the HUD's row shows for one state, as values: the indicator, the one line of text,
// the mode badge and the buttons, left to right. The HUD view builds its widgets from it.
struct HUDRow {
    enum class Indicator {
        none,
        spinner,     // 13 x 13
        pillBars,    // the five level bars, 20 x 16
        dots,        // three pulsing dots in an 18-unit slot
        progressBar, // 34 x 4
        symbol,
    };

    struct Symbol {
        QString name;
        qreal size = 11.5;
        SymbolWeight weight = SymbolWeight::semibold;
        bool operator==(const Symbol&) const = default;
    };

    struct Button {
        enum class Kind {
            paste,   // the pending HUD's paste
            discard, // the pending HUD's discard
            undo,    // the tidied HUD's undo
            action,  // reports `action`
        };
        Kind kind = Kind::action;
        HUDAction action = HUDAction::close;
        QString titleKey;
        bool primary = false;
        bool operator==(const Button&) const = default;
    };

    Indicator indicator = Indicator::none;
    HUDColorRole indicatorColor = HUDColorRole::ink;
    Symbol symbol;                    // for Indicator::symbol
    bool animated = false;            // dots and progress bar move; the level bars are still when not
    std::optional<double> progress;   // for the progress bar
    std::optional<QString> text;      // nothing for the hidden state
    HUDColorRole textColor = HUDColorRole::ink;
    qreal textSize = 13;
    bool monospacedDigits = false;
    std::optional<QString> modeBadge; // the badge's text
    QList<Button> buttons;

    // The row of `state`, with the model's notice, processing time and progress and the
    // environment's reduce-motion setting. Texts are looked up in the current language.
    static HUDRow make(const HUDState& state, const std::optional<QString>& notice, int processingElapsedSeconds,
                       std::optional<double> processingProgress, bool reduceMotion);

    // The text of the processing row: the notice when there is one; from 2 seconds on the
    // progress in percent when it is strictly between 0 and 1, else the elapsed seconds;
    // before that "hud.processing".
    static QString processingCaption(int elapsedSeconds, std::optional<double> progress,
                                     const std::optional<QString>& notice);
    // "hud.mode.bilingual" for the mode "bilingual", "hud.mode.english" for any other.
    static QString modeBadgeText(const QString& mode);
    // The title key and style of the button an error offers for `action`; nothing for `close`.
    static std::optional<Button> errorButton(HUDAction action);

    // Whether `other` differs at most in its text and progress, so the widgets can stay and
    // keep their animation going.
    bool sameShapeAs(const HUDRow& other) const;

    bool operator==(const HUDRow&) const = default;
};
