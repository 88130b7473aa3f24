#include "Platform/linux/GlibStallProbe.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <glib.h>

namespace {

struct ProbeSource {
    GSource source;
    GlibStallProbe* probe;
};

gboolean prepareProbe(GSource* source, gint* timeout)
{
    *timeout = -1; // never a reason to wake by itself
    reinterpret_cast<ProbeSource*>(source)->probe->loopWaits();
    return FALSE;
}

gboolean checkProbe(GSource* source)
{
    reinterpret_cast<ProbeSource*>(source)->probe->loopWakes();
    return FALSE;
}

gboolean dispatchProbe(GSource*, GSourceFunc, gpointer)
{
    return G_SOURCE_CONTINUE;
}

GSourceFuncs probeFuncs = { prepareProbe, checkProbe, dispatchProbe, nullptr, nullptr, nullptr };

} // namespace

GlibStallProbe::GlibStallProbe()
{
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher)
        return;
    // Qt's own dispatcher (QT_NO_GLIB) signals no point between its wait and the timers
    // it then runs: there the probe reports itself unavailable.
    if (!dispatcher->inherits("QEventDispatcherGlib") && !dispatcher->inherits("QPAEventDispatcherGlib"))
        return;
    m_source = g_source_new(&probeFuncs, sizeof(ProbeSource));
    reinterpret_cast<ProbeSource*>(m_source)->probe = this;
    // Highest priority: GLib stops calling prepare and check at the first ready source
    // of a higher priority than the rest.
    g_source_set_priority(m_source, G_PRIORITY_HIGH);
    g_source_set_name(m_source, "stall probe");
    g_source_attach(m_source, g_main_context_default());
    m_available = true;
}

GlibStallProbe::~GlibStallProbe()
{
    if (m_source) {
        g_source_destroy(m_source);
        g_source_unref(m_source);
    }
}

void GlibStallProbe::loopWakes()
{
    if (!m_wokeAt)
        m_wokeAt = Clock::now();
}

void GlibStallProbe::loopWaits()
{
    if (!m_wokeAt)
        return;
    const double busyMs = std::chrono::duration<double, std::milli>(Clock::now() - *m_wokeAt).count();
    m_wokeAt.reset();
    std::lock_guard guard(m_lock);
    m_figures.longestMs = std::max(m_figures.longestMs, busyMs);
    if (busyMs > noticeableMs)
        ++m_figures.over16;
    if (busyMs > severeMs)
        ++m_figures.over50;
}

StallFigures GlibStallProbe::figures() const
{
    std::lock_guard guard(m_lock);
    return m_figures;
}

void GlibStallProbe::reset()
{
    std::lock_guard guard(m_lock);
    m_figures = {};
}
