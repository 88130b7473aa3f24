/*
 * Answers identity queries from a process table the test fills with `add`; an unknown process id
 * reads as an empty identifier and parent 0, and runs no binary.
 */
#pragma once

#include "Platform/AppIdentityResolver.h"

#include <QHash>

// A process table a test writes: identifier, parent and executable per process.
class FakeAppIdentityResolver : public AppIdentityResolver {
public:
    struct Process {
        QString identifier;
        qint64 parent = 0;
        QString binary; // the executable's file name
    };

    // Replaces any earlier entry for the same process id.
    void add(qint64 processID, Process process) { m_processes.insert(processID, std::move(process)); }

    QString identifier(qint64 processID) const override { return m_processes.value(processID).identifier; }
    qint64 parentProcessID(qint64 processID) const override { return m_processes.value(processID).parent; }
    bool runsBinary(qint64 processID, const QString& binary) const override
    {
        const auto found = m_processes.constFind(processID);
        // An empty binary name never matches, even a process whose recorded binary is also empty.
        return found != m_processes.cend() && !binary.isEmpty() && found->binary == binary;
    }

private:
    QHash<qint64, Process> m_processes;
};
