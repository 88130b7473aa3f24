/*
 * Decides which process a stream and an application belong to, using only the identifier, parent
 * and binary lookups that an implementation supplies.
 */
#include "Platform/AppIdentityResolver.h"

qint64 AppIdentityResolver::streamProcessID(qint64 peerProcessID, qint64 claimedProcessID,
                                            const QString& claimedBinary) const
{
    if (peerProcessID > 0)
        return peerProcessID;
    if (claimedProcessID > 0 && !claimedBinary.isEmpty() && runsBinary(claimedProcessID, claimedBinary))
        return claimedProcessID;
    return 0;
}

qint64 AppIdentityResolver::mainProcessID(qint64 processID) const
{
    const QString application = identifier(processID);
    if (application.isEmpty())
        return processID;
    qint64 main = processID;
    // Bounded: a process table read while processes come and go may show a cycle.
    for (int depth = 0; depth < 64; ++depth) {
        const qint64 parent = parentProcessID(main);
        // Stops at 0 (unreadable) or 1, at a process that is its own parent, or at another
        // application: helper 300 under 200 under 100, with 100 a different application, gives
        // 200.
        if (parent <= 1 || parent == main || identifier(parent) != application)
            break;
        main = parent;
    }
    return main;
}
