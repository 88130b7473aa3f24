#pragma once

#include "AwaitTask.h"
#include "support/TestEnvironment.h"

#include "Platform/fake/FakeScheduler.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

// The folders and the virtual time the meeting service's tests run a service in.
class MeetingServiceFixture : public ::testing::Test {
protected:
    QString root() const { return m_dir.path() + QStringLiteral("/Meetings"); }
    QString models() const { return m_dir.path() + QStringLiteral("/MeetingModels"); }
    QString workRoot() const { return m_dir.path() + QStringLiteral("/MeetingCapture"); }

    // Runs the event loop and the fake scheduler's work until `done`.
    bool settle(const std::function<bool()>& done, int timeoutMs = 10000)
    {
        return TestEnvironment::waitUntil(
            [&] {
                scheduler.runPending();
                return done();
            },
            timeoutMs);
    }

    // Runs the event loop and the fake scheduler's work until `task` ends; its value, or
    // its error thrown again.
    template<typename T>
    T await(QCoro::Task<T> task)
    {
        return awaitTask(std::move(task), [this] { scheduler.runPending(); }, 10000);
    }

    QTemporaryDir m_dir;
    FakeScheduler scheduler;
};
