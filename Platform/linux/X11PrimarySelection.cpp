#include "Platform/linux/X11PrimarySelection.h"

#include "Platform/linux/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

#include <poll.h>

#include <chrono>

namespace {

std::optional<qint64> ownerOf(Display* x, Window owner)
{
    int event = 0;
    int error = 0;
    if (owner == None || !XResQueryExtension(x, &event, &error))
        return std::nullopt;
    XResClientIdSpec spec { owner, XRES_CLIENT_ID_PID_MASK };
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(x, 1, &spec, &count, &values) != Success)
        return std::nullopt;
    std::optional<qint64> processID;
    for (long index = 0; index < count && !processID; ++index) {
        const pid_t pid = XResGetClientPid(&values[index]);
        if (pid > 0)
            processID = qint64(pid);
    }
    XResClientIdsDestroy(count, values);
    return processID;
}

// Waits for the owner's answer to our conversion request, up to `deadline`.
bool waitForNotify(Display* x, Window requestor, std::chrono::steady_clock::time_point deadline, XEvent& answer)
{
    for (;;) {
        while (XPending(x) > 0) {
            XNextEvent(x, &answer);
            if (answer.type == SelectionNotify && answer.xselection.requestor == requestor)
                return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd descriptor { ConnectionNumber(x), POLLIN, 0 };
        if (poll(&descriptor, 1, int(left.count())) < 0)
            return false;
    }
}

} // namespace

std::optional<qint64> X11PrimarySelection::ownerProcessID(const QByteArray& displayName)
{
    const auto connection = X11Connection::open(displayName);
    if (!connection)
        return std::nullopt;
    X11Connection::ErrorTrap trap(*connection);
    const auto processID = ownerOf(connection->display(), XGetSelectionOwner(connection->display(), XA_PRIMARY));
    if (!trap.sync().isEmpty())
        return std::nullopt;
    return processID;
}

std::optional<QString> X11PrimarySelection::readText(const QByteArray& displayName, qint64 ownerProcessID,
                                                     double timeoutSeconds)
{
    if (ownerProcessID <= 0)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    const auto connection = X11Connection::open(displayName);
    if (!connection)
        return std::nullopt;
    Display* x = connection->display();
    X11Connection::ErrorTrap trap(*connection);
    if (ownerOf(x, XGetSelectionOwner(x, XA_PRIMARY)) != ownerProcessID)
        return std::nullopt;

    const Window requestor = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
    const Atom incremental = XInternAtom(x, "INCR", False);
    const Atom property = XInternAtom(x, "PV_PRIMARY_SELECTION", False);
    XConvertSelection(x, XA_PRIMARY, utf8, property, requestor, CurrentTime);
    XFlush(x);

    std::optional<QString> text;
    XEvent answer {};
    if (waitForNotify(x, requestor, deadline, answer) && answer.xselection.property != None) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const int status = XGetWindowProperty(x, requestor, property, 0, maxBytes / 4, True, AnyPropertyType, &type,
                                              &format, &items, &after, &data);
        if (status == Success && data && format == 8 && after == 0 && type != incremental) {
            const auto* bytes = reinterpret_cast<const char*>(data);
            if (type == utf8)
                text = QString::fromUtf8(bytes, qsizetype(items));
            else if (type == XA_STRING)
                text = QString::fromLatin1(bytes, qsizetype(items));
        }
        if (data)
            XFree(data);
    }
    XDestroyWindow(x, requestor);
    if (!trap.sync().isEmpty())
        return std::nullopt;
    return text;
}
