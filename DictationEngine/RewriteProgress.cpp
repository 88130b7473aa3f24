/*
 * Keeps whether a rewrite's result is needed and the uptime of its last progress under one mutex,
 * for deadline checks made from any thread.
 */
#include "DictationEngine/RewriteProgress.h"

#include "Platform/Clock.h"

#include <algorithm>

RewriteProgress::RewriteProgress(const Clock& clock, bool needed)
    : m_clock(clock)
    , m_needed(needed)
{
}

void RewriteProgress::markToken()
{
    std::lock_guard guard(m_lock);
    const double now = m_clock.uptime();
    // The mark only moves forward, whatever order concurrent markers arrive in.
    m_lastToken = m_lastToken ? std::max(*m_lastToken, now) : now;
}

bool RewriteProgress::shouldExtend() const
{
    std::lock_guard guard(m_lock);
    // With the 0.2 s window, a mark at uptime 10.0 extends a check at 10.1 but not one at 10.25;
    // before any mark, it never extends.
    return m_needed && m_lastToken && m_clock.uptime() - *m_lastToken < recentTokenWindow;
}

void RewriteProgress::markNeeded()
{
    std::lock_guard guard(m_lock);
    m_needed = true;
}

bool RewriteProgress::isNeeded() const
{
    std::lock_guard guard(m_lock);
    return m_needed;
}

std::optional<double> RewriteProgress::lastToken() const
{
    std::lock_guard guard(m_lock);
    return m_lastToken;
}
