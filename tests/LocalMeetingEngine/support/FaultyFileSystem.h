#pragma once

#include "LocalMeetingEngine/MeetingFileSystem.h"

#include <QString>

#include <functional>
#include <mutex>
#include <vector>

// The real file system with one step made to fail on demand, to check what every
// interruption of a sequence of file steps leaves on disk. Counts the steps that change
// the disk (folder creation, writes, renames, removals) in call order.
class FaultyFileSystem final : public MeetingFileSystem {
public:
    enum class Operation { createDirectory, write, rename, remove };

    struct Step {
        Operation operation;
        QString path; // the target (for a rename, its source)
    };

    // Fails the changing step with this index (0 = the first); -1 fails none.
    void failStep(int index);
    // Fails every changing step the predicate picks.
    void failWhen(std::function<bool(Operation, const QString& path)> predicate);
    // Every changing step attempted so far, failed ones included.
    std::vector<Step> steps() const;
    void resetSteps();

    void createPrivateDirectory(const QString& path) override;
    void writePrivateFile(const QByteArray& bytes, const QString& path) override;
    std::optional<QByteArray> readFile(const QString& path, qint64 maxBytes) override;
    bool exists(const QString& path) override;
    QStringList listFolder(const QString& path) override;
    void rename(const QString& from, const QString& to) override;
    void removeRecursively(const QString& path) override;

private:
    // Records the step; throws when it is the one to fail.
    void step(Operation operation, const QString& path);

    mutable std::mutex m_lock;
    int m_failIndex = -1;
    std::function<bool(Operation, const QString&)> m_predicate;
    std::vector<Step> m_steps;
};
