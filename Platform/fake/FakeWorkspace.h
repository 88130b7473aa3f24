#pragma once

#include "Platform/Workspace.h"

// A workspace whose frontmost application the test sets.
class FakeWorkspace final : public Workspace {
public:
    std::optional<RunningApplication> frontmostApplication() override { return m_frontmost; }
    void setFrontmostApplication(std::optional<RunningApplication> app) { m_frontmost = std::move(app); }

private:
    std::optional<RunningApplication> m_frontmost;
};
