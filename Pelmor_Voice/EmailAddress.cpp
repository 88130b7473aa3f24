/*
 * Checks typed e-mail text by its shape only: trim, a grapheme-counted length cap, exactly one at
 * sign, then separate tests on the local part and the domain.
 */
#include "Pelmor_Voice/EmailAddress.h"

#include "DictationEngine/Support/Graphemes.h"

#include <QStringList>

bool isValidEmail(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (Graphemes::count(trimmed) >= 255)
        return false;
    // KeepEmptyParts makes "a@@b.cc" three parts and "@b.cc" an empty local part, so both are
    // refused.
    const QStringList parts = trimmed.split(u'@', Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return false;
    const QString& local = parts[0];
    const QString& domain = parts[1];
    // Only the plain space is refused inside; other characters are the server's to judge.
    if (local.isEmpty() || local.contains(u' '))
        return false;
    if (!domain.contains(u'.') || domain.startsWith(u'.') || domain.endsWith(u'.') || domain.contains(u' '))
        return false;
    const QStringList labels = domain.split(u'.', Qt::SkipEmptyParts);
    return !labels.isEmpty() && Graphemes::count(labels.last()) >= 2;
}
