#pragma once

#include <QString>

// A reference to one element of another application's accessibility tree (on AT-SPI:
// the bus name of the application's connection and the element's object path).
// Two references are the same element exactly when both parts are equal.
struct AccessibleElement {
    QString busName;
    QString objectPath;

    bool operator==(const AccessibleElement&) const = default;
};
