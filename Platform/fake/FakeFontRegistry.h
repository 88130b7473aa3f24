#pragma once

#include "Platform/FontRegistry.h"

#include <QList>

// Records what it was asked to register and answers scripted families.
class FakeFontRegistry final : public FontRegistry {
public:
    QStringList registerFonts(const QStringList& files) override
    {
        calls.append(files);
        return familiesToAnswer;
    }

    QList<QStringList> calls;
    QStringList familiesToAnswer;
};
