#pragma once

#include "Platform/FileManager.h"

#include <QStringList>

// Records the files it was asked to show.
class FakeFileManager final : public FileManager {
public:
    void revealFile(const QString& path) override { m_revealed.append(path); }
    const QStringList& revealed() const { return m_revealed; }

private:
    QStringList m_revealed;
};
