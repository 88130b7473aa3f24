#pragma once

#include "Platform/Workspace.h"

// A workspace whose frontmost application the test sets; it counts the reads.
class FakeWorkspace final : public Workspace {
public:
    std::optional<RunningApplication> frontmostApplication() override
    {
        ++m_reads;
        return m_frontmost;
    }
    void setFrontmostApplication(std::optional<RunningApplication> app) { m_frontmost = std::move(app); }
    int reads() const { return m_reads; }

private:
    std::optional<RunningApplication> m_frontmost;
    int m_reads = 0;
};
