/*
 * Reads replies in layers: firstArgument, then valueIn, then containerIn, then elementsIn. Each
 * layer turns a missing reply or a wrong shape into an empty result.
 */
#include "Platform/linux/AtspiReplies.h"

#include <QDBusObjectPath>

namespace AtspiReplies {

QVariant firstArgument(const QDBusMessage& message)
{
    return message.arguments().isEmpty() ? QVariant() : message.arguments().constFirst();
}

QVariant valueIn(const std::optional<QDBusMessage>& reply)
{
    return reply ? firstArgument(*reply) : QVariant();
}

std::optional<QDBusArgument> containerIn(const std::optional<QDBusMessage>& reply, const QString& signature)
{
    const QVariant value = valueIn(reply);
    // A container reply arrives as a QDBusArgument inside the variant, so a plain value fails
    // here.
    if (!value.canConvert<QDBusArgument>())
        return std::nullopt;
    QDBusArgument argument = value.value<QDBusArgument>();
    // The signature is checked before anything is read, so an answer of another shape is never
    // demarshalled.
    if (argument.currentSignature() != signature)
        return std::nullopt;
    return argument;
}

std::optional<QList<AccessibleElement>> elementsIn(const std::optional<QDBusMessage>& reply, qsizetype max)
{
    const std::optional<QDBusArgument> argument = containerIn(reply, QStringLiteral("a(so)"));
    if (!argument)
        return std::nullopt;
    QList<AccessibleElement> elements;
    argument->beginArray();
    while (!argument->atEnd()) {
        QString busName;
        QDBusObjectPath path;
        argument->beginStructure();
        *argument >> busName >> path;
        argument->endStructure();
        // Entries past `max` are still read, to keep the array's end balanced, but are dropped.
        // With `max` 2 and five entries, two are kept.
        if (elements.size() < max)
            elements.append(AccessibleElement { busName, path.path() });
    }
    argument->endArray();
    return elements;
}

} // namespace AtspiReplies
