/*
 * Stands in for the software updater component. The code under test installs a delegate and a
 * driver; the test then reads the public counters and lists, or calls offer and finishCycle to
 * play the component's callbacks. The public fields double as the test's knobs (startError,
 * stagedAtQuit, inCycle, installs, defaultFeed).
 */
#pragma once

#include "Platform/SoftwareUpdater.h"

#include <QList>

// An updater the test steers: it records checks and quit installs, and lets the test play
// the component's callbacks (an offer, a staged install, the end of a cycle).
class FakeSoftwareUpdater final : public SoftwareUpdater {
public:
    void setDelegate(Delegate delegate) override { this->delegate = std::move(delegate); }
    void setDriver(Driver driver) override { this->driver = std::move(driver); }
    // Counts every call. It fails only when startError is set, and copies that text out when an
    // error slot is given.
    bool start(QString* error) override
    {
        ++starts;
        if (!startError.isEmpty() && error)
            *error = startError;
        return startError.isEmpty();
    }
    void checkForUpdates(CheckKind kind) override
    {
        // User-initiated checks bypass the delegate's veto. Other kinds are put to mayCheck, and a
        // refused check lands in refusedChecks instead of checks.
        if (delegate.mayCheck && kind != CheckKind::userInitiated) {
            QString whyNot;
            if (!delegate.mayCheck(kind, &whyNot)) {
                refusedChecks.append(kind);
                return;
            }
        }
        checks.append(kind);
    }
    bool isInUpdateCycle() const override { return inCycle; }
    bool canInstallUpdates() const override { return installs; }
    QCoro::Task<bool> installStagedUpdateAtQuit() override
    {
        ++quitInstalls;
        co_return stagedAtQuit;
    }
    QUrl feedURL() const override
    {
        // A delegate feed that answers with a value overrides defaultFeed; an absent answer, or no
        // feedURL handler, falls back to it.
        if (delegate.feedURL) {
            if (std::optional<QUrl> chosen = delegate.feedURL())
                return *chosen;
        }
        return defaultFeed;
    }

    // Plays an offer; the user's answer lands in `replies`.
    void offer(const Offer& offer)
    {
        // Without a driver handler the offer is dropped and nothing reaches replies.
        if (driver.updateFound)
            driver.updateFound(offer, [this](Choice choice) { replies.append(choice); });
    }
    void finishCycle(CheckKind kind, const std::optional<QString>& error = std::nullopt)
    {
        // The flag is cleared before the delegate is told, so the delegate already sees
        // isInUpdateCycle() as false.
        inCycle = false;
        if (delegate.cycleFinished)
            delegate.cycleFinished(kind, error);
    }

    Delegate delegate;
    Driver driver;
    QString startError;
    int starts = 0;
    int quitInstalls = 0;
    bool stagedAtQuit = false;
    bool inCycle = false;
    bool installs = true;
    QUrl defaultFeed = QUrl(QStringLiteral("https://updates.example/appcast.xml"));
    QList<CheckKind> checks;
    QList<CheckKind> refusedChecks;
    QList<Choice> replies;
};
