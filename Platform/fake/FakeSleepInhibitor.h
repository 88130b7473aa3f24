#pragma once

#include "Platform/SleepInhibitor.h"

#include <QStringList>

#include <memory>

// Counts the holds taken and let go, and keeps the reasons given.
class FakeSleepInhibitor final : public SleepInhibitor {
public:
    Release begin(const QString& reason) override
    {
        reasons.append(reason);
        ++begun;
        auto released = std::make_shared<bool>(false);
        return [this, released] {
            if (*released)
                return;
            *released = true;
            ++ended;
        };
    }

    // Holds taken and not let go yet.
    int held() const { return begun - ended; }

    int begun = 0;
    int ended = 0;
    QStringList reasons;
};
