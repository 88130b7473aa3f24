#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// Shared helpers of the fuzz targets.
namespace FuzzSupport {

// The input as bytes, without a copy; valid while the input is.
inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
}

// A folder of this process, removed when it ends.
QString scratchFolder();

// Writes `data` to `name` in the scratch folder, replacing what was there, and answers its path.
QString writeScratchFile(const QString& name, const QByteArray& data);

// Makes the process's QCoreApplication on first use (event loop, application paths).
void ensureApplication();

// Runs posted events until `done()` holds.
template<typename Done>
void runEventsUntil(Done done);

void processEventsOnce();

template<typename Done>
void runEventsUntil(Done done)
{
    while (!done())
        processEventsOnce();
}

} // namespace FuzzSupport
