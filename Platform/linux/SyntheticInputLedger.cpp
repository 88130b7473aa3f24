/*
 * Keeps announced key events in a mutex-guarded queue, oldest first. expect appends, claim removes
 * the first match, and both drop expired announcements before they act.
 */
#include "Platform/linux/SyntheticInputLedger.h"

SyntheticInputLedger& SyntheticInputLedger::shared()
{
    static SyntheticInputLedger ledger;
    return ledger;
}

void SyntheticInputLedger::expect(int xKeyCode, bool press, double nowUptime)
{
    std::lock_guard guard(m_lock);
    forgetOld(nowUptime);
    m_entries.push_back(Entry { xKeyCode, press, nowUptime });
}

bool SyntheticInputLedger::claim(int xKeyCode, bool press, double nowUptime)
{
    std::lock_guard guard(m_lock);
    forgetOld(nowUptime);
    for (auto entry = m_entries.begin(); entry != m_entries.end(); ++entry) {
        // Only the first match is used up, so two identical announcements cover exactly two
        // events.
        if (entry->xKeyCode == xKeyCode && entry->press == press) {
            m_entries.erase(entry);
            return true;
        }
    }
    return false;
}

void SyntheticInputLedger::clear()
{
    std::lock_guard guard(m_lock);
    m_entries.clear();
}

void SyntheticInputLedger::forgetOld(double nowUptime)
{
    // Stops at the first entry that is young enough, which relies on callers appending in time
    // order.
    while (!m_entries.empty() && nowUptime - m_entries.front().at > lifetimeSeconds)
        m_entries.pop_front();
}
