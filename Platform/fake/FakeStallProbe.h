/*
 * Stall probe whose figures and availability the test sets; it starts available, and reset puts
 * the figures back to a default-constructed value.
 */
#pragma once

#include "Platform/StallProbe.h"

// A stall probe whose figures the test sets.
class FakeStallProbe final : public StallProbe {
public:
    bool isAvailable() const override { return m_available; }
    StallFigures figures() const override { return m_figures; }
    void reset() override { m_figures = {}; }

    void setFigures(const StallFigures& figures) { m_figures = figures; }
    void setAvailable(bool available) { m_available = available; }

private:
    StallFigures m_figures;
    bool m_available = true;
};
