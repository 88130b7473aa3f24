#pragma once

#include <QFuture>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

class LoginItem;
class Logger;

// Keeps the system login item in step with the user's "open at login" choice. The entry
// lives on disk, so every change runs on a worker of its own, one at a time and in order;
// a newer choice wins over an older one that has not run yet. Outcomes go to the log as
// "login item status=…", "login item: unregistered ineligible build …" or "login item:
// error=…"; nothing is rolled back and the stored setting keeps the user's value.
//
// Made and called on the main thread; `settled` may be waited on from it.
class LoginItemSwitch final {
public:
    struct Build {
        // Whether this copy may open at login (an installed copy, not a build folder).
        std::function<bool()> eligible;
        // The application's identifier and the executable's path, for the log.
        QString identifier;
        QString path;
    };

    LoginItemSwitch(std::shared_ptr<LoginItem> item, Build build);
    // Waits for the change that runs.
    ~LoginItemSwitch();

    // Registers (wanted) or removes the login item, as far as this build may.
    void apply(bool wanted);
    // Completes when every change asked for so far has run or been passed over.
    QFuture<void> settled() const { return m_last; }

    // The decision itself, on the calling thread (a worker): an eligible build registers or
    // removes the item as wanted and logs its status; an ineligible one only removes a
    // registration left from an eligible build, and says so.
    static void sync(LoginItem& item, bool wanted, bool eligible, const QString& identifier, const QString& path,
                     const Logger& log);

private:
    std::shared_ptr<LoginItem> m_item;
    Build m_build;
    QThreadPool m_worker;
    std::shared_ptr<std::atomic<quint64>> m_latest = std::make_shared<std::atomic<quint64>>(0);
    QFuture<void> m_last;
};
