#pragma once

#include "Platform/TrayBackdrop.h"

#include <QList>

// A tray whose reading the test sets; records the item geometries it was asked about.
class FakeTrayBackdrop final : public TrayBackdrop {
public:
    QCoro::Task<TrayBackdropReading> read(QRect itemGeometry) override
    {
        m_requests.append(itemGeometry);
        co_return m_reading;
    }

    void setReading(TrayBackdropReading reading) { m_reading = reading; }
    const QList<QRect>& requests() const { return m_requests; }

private:
    TrayBackdropReading m_reading;
    QList<QRect> m_requests;
};
