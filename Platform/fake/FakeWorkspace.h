#pragma once

#include "Platform/Workspace.h"

// A workspace whose applications the test sets; it counts the reads of the frontmost one. `activate` brings a listed application
// forward at once and announces it, as a window manager would.
class FakeWorkspace final : public Workspace {
public:
    std::optional<RunningApplication> frontmostApplication() override
    {
        ++m_reads;
        return m_frontmost;
    }
    QList<RunningApplication> runningApplications() override { return m_running; }
    bool activate(const RunningApplication& application) override
    {
        m_activations.append(application);
        if (!m_running.contains(application))
            return false;
        if (m_activationWorks)
            switchTo(application);
        return true;
    }
    void setActivationHandler(ActivationHandler handler) override { m_handler = std::move(handler); }

    void setFrontmostApplication(std::optional<RunningApplication> app) { m_frontmost = std::move(app); }
    void setRunningApplications(QList<RunningApplication> running) { m_running = std::move(running); }
    // When false, activation requests are sent but nothing comes forward.
    void setActivationWorks(bool works) { m_activationWorks = works; }
    // Makes `application` frontmost and announces it.
    void switchTo(const RunningApplication& application, bool regular = true)
    {
        m_frontmost = application;
        if (m_handler)
            m_handler(ApplicationActivation { application, regular });
    }
    const QList<RunningApplication>& activations() const { return m_activations; }
    // How often the frontmost application was read.
    int reads() const { return m_reads; }

private:
    std::optional<RunningApplication> m_frontmost;
    QList<RunningApplication> m_running;
    QList<RunningApplication> m_activations;
    ActivationHandler m_handler;
    bool m_activationWorks = true;
    int m_reads = 0;
};
