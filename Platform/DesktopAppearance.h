#pragma once

#include <QObject>

#include <optional>

enum class ColorScheme {
    light,
    dark,
};

// The desktop's appearance preferences that views follow: the colour scheme and
// whether the user asked for less motion. Read on the main thread; `changed` is
// emitted there whenever either value changes.
class DesktopAppearance : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~DesktopAppearance() override = default;

    virtual ColorScheme colorScheme() const = 0;
    // The scheme the user chose; absent when the desktop states no preference (or none is
    // known), where `colorScheme` falls back to light.
    virtual std::optional<ColorScheme> preferredColorScheme() const = 0;
    virtual bool reduceMotion() const = 0;
    // Whether the desktop told us its preferences; when not, the values are the
    // defaults (light, full motion).
    virtual bool isAvailable() const = 0;

Q_SIGNALS:
    void changed();
};
