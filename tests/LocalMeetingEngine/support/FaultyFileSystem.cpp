/*
 * Wraps the standard file system so a test can make one disk-changing call fail. Each of the four
 * changing operations passes through step(), which records the attempt and may throw before
 * delegating, while reads, existence checks and listings go straight through unrecorded. A failure
 * is chosen by position in the recorded list, by a predicate, or both. Both checks and the
 * recording happen under one lock, so the index a step gets and the decision to fail agree across
 * threads. Because the throw comes before the delegate call, a failed step leaves the disk
 * untouched.
 */
#include "FaultyFileSystem.h"

#include "LocalMeetingEngine/MeetingFileError.h"

#include <cerrno>

void FaultyFileSystem::failStep(int index)
{
    std::lock_guard guard(m_lock);
    // Replaces any earlier index. resetSteps clears the list but not this index, so indexes count
    // from the last reset.
    m_failIndex = index;
}

void FaultyFileSystem::failWhen(std::function<bool(Operation, const QString&)> predicate)
{
    std::lock_guard guard(m_lock);
    // Works alongside the index: a step fails when either one picks it. An empty function turns
    // the predicate off.
    m_predicate = std::move(predicate);
}

std::vector<FaultyFileSystem::Step> FaultyFileSystem::steps() const
{
    std::lock_guard guard(m_lock);
    return m_steps;
}

void FaultyFileSystem::resetSteps()
{
    std::lock_guard guard(m_lock);
    m_steps.clear();
}

void FaultyFileSystem::step(Operation operation, const QString& path)
{
    bool fail = false;
    {
        std::lock_guard guard(m_lock);
        // The index compared is the number of steps recorded before this one, so failStep(0) hits
        // the first step, and -1 never equals a size. The predicate runs with the lock held, so it
        // must not call steps() or any other locking member of this object.
        fail = int(m_steps.size()) == m_failIndex || (m_predicate && m_predicate(operation, path));
        // Recorded even when it is about to fail, which is why steps() includes failed attempts.
        m_steps.push_back({operation, path});
    }
    // Thrown after the inner scope has released the mutex.
    if (fail)
        throw MeetingFileError(QStringLiteral("injected failure at %1").arg(path), EIO);
}

void FaultyFileSystem::createPrivateDirectory(const QString& path)
{
    step(Operation::createDirectory, path);
    standard().createPrivateDirectory(path);
}

void FaultyFileSystem::writePrivateFile(const QByteArray& bytes, const QString& path)
{
    step(Operation::write, path);
    standard().writePrivateFile(bytes, path);
}

std::optional<QByteArray> FaultyFileSystem::readFile(const QString& path, qint64 maxBytes)
{
    // Reads are not steps: they neither advance the fail index nor can be made to fail.
    return standard().readFile(path, maxBytes);
}

bool FaultyFileSystem::exists(const QString& path)
{
    return standard().exists(path);
}

QStringList FaultyFileSystem::listFolder(const QString& path)
{
    return standard().listFolder(path);
}

void FaultyFileSystem::rename(const QString& from, const QString& to)
{
    // A rename is recorded and matched under its source path, so a predicate sees the source, not
    // the target.
    step(Operation::rename, from);
    standard().rename(from, to);
}

void FaultyFileSystem::removeRecursively(const QString& path)
{
    step(Operation::remove, path);
    standard().removeRecursively(path);
}
