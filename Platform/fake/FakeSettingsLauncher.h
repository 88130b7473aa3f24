/*
 * Launches do nothing but record; the answer is the test-set flag, true unless changed, and a
 * failing launch is still recorded.
 */
#pragma once

#include "Platform/SettingsLauncher.h"

#include <QList>

// Records every launch as the program followed by its arguments.
class FakeSettingsLauncher final : public SettingsLauncher {
public:
    bool launch(const QString& program, const QStringList& arguments) override
    {
        m_launches.append(QStringList { program } + arguments);
        return m_succeeds;
    }

    void setSucceeds(bool succeeds) { m_succeeds = succeeds; }
    const QList<QStringList>& launches() const { return m_launches; }

private:
    QList<QStringList> m_launches;
    bool m_succeeds = true;
};
