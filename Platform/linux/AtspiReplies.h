#pragma once

#include "Platform/AccessibleElement.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QList>
#include <QVariant>

#include <limits>
#include <optional>

// Reading what applications answer on the accessibility bus (AT-SPI). An answer that is
// missing (an error, a missed deadline) or of another shape reads as absent.
namespace AtspiReplies {

// The first argument of `message`; an invalid variant when it has none.
QVariant firstArgument(const QDBusMessage& message);

// The first argument of an answer; an invalid variant without an answer or an argument.
QVariant valueIn(const std::optional<QDBusMessage>& reply);

// The first argument of an answer when it is a D-Bus container of `signature` ("au").
std::optional<QDBusArgument> containerIn(const std::optional<QDBusMessage>& reply, const QString& signature);

// The elements of an "a(so)" answer, by bus name and path: the first `max` of them.
std::optional<QList<AccessibleElement>> elementsIn(const std::optional<QDBusMessage>& reply,
                                                   qsizetype max = std::numeric_limits<qsizetype>::max());

} // namespace AtspiReplies
