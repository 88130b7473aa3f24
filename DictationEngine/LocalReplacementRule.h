#pragma once

#include <QString>

// One local replacement: when the on-device recogniser writes `from`, deliver `to`.
struct LocalReplacementRule {
    QString from;
    QString to;

    bool operator==(const LocalReplacementRule&) const = default;
};
