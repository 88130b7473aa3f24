/*
 * Turns each HUDState case, together with the model's notice, processing time and progress and the
 * reduce-motion setting, into a HUDRow value: indicator, colours, localized text, mode badge and
 * buttons. make switches over every Kind, using small helpers for symbol rows, buttons, the
 * processing caption, the mode badge and the button an error offers. sameShapeAs lets the view
 * tell a row that only changes its text or progress from one that needs new widgets.
 */
#include "Pelmor_Voice/HUDRow.h"

#include "Pelmor_Voice/Localization.h"

#include <cmath>

namespace {

// Sets only the indicator, symbol, colour and text; text colour, text size and badge keep the
// struct defaults.
HUDRow symbolRow(const QString& symbol, qreal size, SymbolWeight weight, HUDColorRole color, const QString& textKey)
{
    HUDRow row;
    row.indicator = HUDRow::Indicator::symbol;
    row.symbol = {symbol, size, weight};
    row.indicatorColor = color;
    row.text = localized(textKey);
    return row;
}

// The action defaults to close because HUDView::pressed reads it only for Kind::action; paste,
// discard and undo go by their kind.
HUDRow::Button button(HUDRow::Button::Kind kind, const QString& titleKey, bool primary,
                      HUDAction action = HUDAction::close)
{
    HUDRow::Button b;
    b.kind = kind;
    b.titleKey = titleKey;
    b.primary = primary;
    b.action = action;
    return b;
}

} // namespace

QString HUDRow::processingCaption(int elapsedSeconds, std::optional<double> progress,
                                  const std::optional<QString>& notice)
{
    // A notice wins over every other caption, even in the first two seconds.
    if (notice)
        return *notice;
    // Numbers appear from 2 s on, the same point at which make swaps the dots for the progress
    // bar.
    if (elapsedSeconds > 1) {
        // A progress of exactly 0 or 1 falls back to the seconds; 0.426 shows as 43, from
        // lround(42.6).
        if (progress && *progress > 0.0 && *progress < 1.0)
            return localized(QStringLiteral("hud.processing.progress"), qint64(std::lround(*progress * 100.0)));
        return localized(QStringLiteral("hud.processing.elapsed"), elapsedSeconds);
    }
    return localized(QStringLiteral("hud.processing"));
}

QString HUDRow::modeBadgeText(const QString& mode)
{
    return localized(mode == QLatin1String("bilingual") ? QStringLiteral("hud.mode.bilingual")
                                                        : QStringLiteral("hud.mode.english"));
}

std::optional<HUDRow::Button> HUDRow::errorButton(HUDAction action)
{
    // close offers no button, reconnect gets its own title; the return after the switch covers
    // values outside the enumerators.
    switch (action) {
    case HUDAction::close:
        return std::nullopt;
    case HUDAction::reconnect:
        return button(Button::Kind::action, QStringLiteral("hud.button.reconnect"), false, action);
    case HUDAction::microphoneSettings:
    case HUDAction::accessibilitySettings:
    case HUDAction::openWhatsNew:
    case HUDAction::openDiagnosticsSettings:
        // Four actions share the settings title but keep their own action, so the callback can
        // tell them apart.
        return button(Button::Kind::action, QStringLiteral("hud.button.openSettings"), false, action);
    case HUDAction::retryTranscription:
        return button(Button::Kind::action, QStringLiteral("hud.button.retryTranscription"), false, action);
    case HUDAction::openAccount:
        return button(Button::Kind::action, QStringLiteral("hud.button.signIn"), false, action);
    case HUDAction::openLocalModel:
        // The only error button drawn as primary.
        return button(Button::Kind::action, QStringLiteral("hud.button.setupModel"), true, action);
    }
    return std::nullopt;
}

HUDRow HUDRow::make(const HUDState& state, const std::optional<QString>& notice, int processingElapsedSeconds,
                    std::optional<double> processingProgress, bool reduceMotion)
{
    using K = HUDState::Kind;
    switch (state.kind()) {
    case K::preparing: {
        const auto* preparing = state.as<HUDState::Preparing>();
        HUDRow row;
        row.indicator = Indicator::spinner;
        row.indicatorColor = HUDColorRole::muted;
        // A notice replaces the text only in the preparing, listening and processing rows; every
        // other case ignores it.
        row.text = notice ? *notice
                          : localized(preparing->connecting ? QStringLiteral("hud.connecting")
                                                            : QStringLiteral("hud.preparing"));
        row.textColor = HUDColorRole::muted;
        row.modeBadge = modeBadgeText(preparing->mode);
        return row;
    }
    case K::listening: {
        HUDRow row;
        row.indicator = Indicator::pillBars; // shown whatever `meter` says
        row.indicatorColor = HUDColorRole::ink;
        // PillBars receives the inverse of this flag as its still setting when the view builds it.
        row.animated = !reduceMotion;
        row.text = notice ? *notice : localized(QStringLiteral("hud.speak"));
        row.modeBadge = modeBadgeText(state.as<HUDState::Listening>()->mode);
        return row;
    }
    case K::processing: {
        HUDRow row;
        // At 0 and 1 s the row shows muted dots and leaves progress unset; from 2 s on it shows
        // the bar carrying the progress.
        if (processingElapsedSeconds < 2) {
            row.indicator = Indicator::dots;
            row.indicatorColor = HUDColorRole::muted;
        } else {
            row.indicator = Indicator::progressBar;
            row.indicatorColor = HUDColorRole::ink;
            row.progress = processingProgress;
        }
        row.animated = !reduceMotion;
        row.text = processingCaption(processingElapsedSeconds, processingProgress, notice);
        // Fixed-width digits keep the caption from jittering as the seconds or percentage tick.
        row.monospacedDigits = true;
        row.modeBadge = modeBadgeText(state.as<HUDState::Processing>()->mode);
        return row;
    }
    case K::error: {
        const auto* error = state.as<HUDState::Error>();
        HUDRow row;
        row.indicator = Indicator::symbol;
        row.symbol = {QStringLiteral("exclamationmark.circle"), 12.5, SymbolWeight::medium};
        row.indicatorColor = HUDColorRole::muted;
        row.text = error->text;
        if (const auto b = errorButton(error->action))
            row.buttons.append(*b);
        return row;
    }
    case K::updated: {
        HUDRow row;
        row.indicator = Indicator::symbol;
        row.symbol = {QStringLiteral("sparkles"), 11.5, SymbolWeight::semibold};
        row.indicatorColor = HUDColorRole::green;
        // The new version is passed as the argument of the localized text.
        row.text = localized(QStringLiteral("hud.updated"), state.as<HUDState::Updated>()->version);
        row.buttons.append(button(Button::Kind::action, QStringLiteral("hud.button.whatsNew"), true,
                                  HUDAction::openWhatsNew));
        return row;
    }
    case K::hidden:
        // An empty row has no indicator, text, badge or buttons, so the view ends up with no child
        // widgets.
        return HUDRow();
    case K::done:
        return symbolRow(QStringLiteral("checkmark"), 11.5, SymbolWeight::bold, HUDColorRole::green,
                         QStringLiteral("hud.done"));
    case K::copied:
        return symbolRow(QStringLiteral("doc.on.clipboard"), 11.5, SymbolWeight::semibold, HUDColorRole::green,
                         QStringLiteral("hud.copied"));
    case K::pending: {
        HUDRow row = symbolRow(QStringLiteral("doc.on.clipboard"), 11.5, SymbolWeight::semibold,
                               HUDColorRole::muted, QStringLiteral("hud.pending"));
        // Paste and discard report through their own callbacks, so their action stays close.
        row.buttons.append(button(Button::Kind::paste, QStringLiteral("hud.button.paste"), true));
        row.buttons.append(button(Button::Kind::discard, QStringLiteral("hud.button.discard"), false));
        return row;
    }
    case K::tidying: {
        HUDRow row;
        row.indicator = Indicator::dots;
        row.indicatorColor = HUDColorRole::muted;
        row.animated = !reduceMotion;
        row.text = localized(QStringLiteral("hud.tidying"));
        return row;
    }
    case K::tidied: {
        HUDRow row = symbolRow(QStringLiteral("checkmark"), 11.5, SymbolWeight::bold, HUDColorRole::green,
                               QStringLiteral("hud.tidied"));
        row.buttons.append(button(Button::Kind::undo, QStringLiteral("hud.button.undo"), false));
        return row;
    }
    case K::tidyUnchanged:
        return symbolRow(QStringLiteral("checkmark"), 11.5, SymbolWeight::bold, HUDColorRole::muted,
                         QStringLiteral("hud.tidyUnchanged"));
    case K::tidyRestored:
        return symbolRow(QStringLiteral("arrow.uturn.backward"), 11.5, SymbolWeight::semibold, HUDColorRole::muted,
                         QStringLiteral("hud.tidyRestored"));
    case K::diagnosticsNotice: {
        HUDRow row = symbolRow(QStringLiteral("chart.bar.doc.horizontal"), 11.5, SymbolWeight::semibold,
                               HUDColorRole::muted, QStringLiteral("hud.diagnosticsNotice"));
        // The only row here that lowers the text size below the default 13.
        row.textSize = 12.5;
        row.buttons.append(button(Button::Kind::action, QStringLiteral("hud.button.settings"), true,
                                  HUDAction::openDiagnosticsSettings));
        row.buttons.append(button(Button::Kind::action, QStringLiteral("hud.button.gotIt"), false, HUDAction::close));
        return row;
    }
    }
    // Reached only for a kind outside the enumerators.
    return HUDRow();
}

bool HUDRow::sameShapeAs(const HUDRow& other) const
{
    HUDRow a = *this;
    HUDRow b = other;
    // a takes b's text only when both have one or both lack one, so gaining or losing the text
    // still changes the shape; e.g. "3 s" against "4 s" matches.
    a.text = b.text.has_value() == a.text.has_value() ? b.text : a.text;
    // Progress is copied unconditionally, so any difference in it, including known against
    // unknown, is ignored.
    a.progress = b.progress;
    return a == b;
}
