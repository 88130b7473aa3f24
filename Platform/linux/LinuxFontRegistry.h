#pragma once

#include "Platform/FontRegistry.h"

// Registers fonts with Qt's application font database (needs a QGuiApplication).
class LinuxFontRegistry final : public FontRegistry {
public:
    QStringList registerFonts(const QStringList& files) override;
};
