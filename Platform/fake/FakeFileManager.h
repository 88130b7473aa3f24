#pragma once

#include "Platform/FileManager.h"

#include <QStringList>

// Records the files it was asked to show; the test can make the request fail.
class FakeFileManager final : public FileManager {
public:
    bool revealFile(const QString& path) override
    {
        m_revealed.append(path);
        return m_sends;
    }
    const QStringList& revealed() const { return m_revealed; }
    void setSends(bool sends) { m_sends = sends; }

private:
    QStringList m_revealed;
    bool m_sends = true;
};
