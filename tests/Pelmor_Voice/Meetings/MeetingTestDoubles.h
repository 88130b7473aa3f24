/*
 * Test doubles for the meeting coordinator's detector, system calendar and Google calendar, each
 * appending a fixed string to one QStringList journal shared by reference, so a test can check the
 * order of calls across all three. Handlers passed in are stored and handed back unchanged. The
 * Google double keeps its state in public fields a test sets directly, and holds the login-hint
 * and access callbacks it receives so a test can invoke them. The journal must outlive every
 * double built on it.
 */
#pragma once

#include "Pelmor_Voice/GoogleMeetingCalendarProviding.h"
#include "Pelmor_Voice/MeetingCalendarProviding.h"
#include "Pelmor_Voice/MeetingDetecting.h"

#include <QStringList>

// Collaborators of the meeting coordinator that write each call into a shared journal.

class JournalingMeetingDetector final : public MeetingDetecting {
public:
    explicit JournalingMeetingDetector(QStringList& journal)
        : m_journal(journal)
    {
    }
    // The double only stores handlers and returns them; it never calls one.
    CandidateHandler onCandidate() const override { return m_onCandidate; }
    void setOnCandidate(CandidateHandler handler) override { m_onCandidate = std::move(handler); }
    PresenceHandler onPresence() const override { return m_onPresence; }
    void setOnPresence(PresenceHandler handler) override { m_onPresence = std::move(handler); }
    // Lifecycle calls do nothing but journal their name.
    void start() override { m_journal << QStringLiteral("detector.start"); }
    void stop() override { m_journal << QStringLiteral("detector.stop"); }
    void dismissCurrent() override { m_journal << QStringLiteral("detector.dismissCurrent"); }

private:
    QStringList& m_journal;
    CandidateHandler m_onCandidate;
    PresenceHandler m_onPresence;
};

class JournalingMeetingCalendar final : public MeetingCalendarProviding {
public:
    explicit JournalingMeetingCalendar(QStringList& journal)
        : m_journal(journal)
    {
    }
    EventsHandler onEvents() const override { return m_onEvents; }
    void setOnEvents(EventsHandler handler) override { m_onEvents = std::move(handler); }
    StatusHandler onStatus() const override { return m_onStatus; }
    void setOnStatus(StatusHandler handler) override { m_onStatus = std::move(handler); }
    void start() override { m_journal << QStringLiteral("calendar.start"); }
    void stop() override { m_journal << QStringLiteral("calendar.stop"); }
    // Journals, then finishes without waiting on anything.
    QCoro::Task<void> requestAccess() override
    {
        m_journal << QStringLiteral("calendar.requestAccess");
        co_return;
    }

private:
    QStringList& m_journal;
    EventsHandler m_onEvents;
    StatusHandler m_onStatus;
};

class JournalingGoogleCalendar final : public GoogleMeetingCalendarProviding {
public:
    explicit JournalingGoogleCalendar(QStringList& journal)
        : m_journal(journal)
    {
    }
    // These getters return the public fields below, or fixed answers.
    std::optional<GoogleCalendarAccount> account() const override { return connectedAccount; }
    std::vector<GoogleCalendarChoice> calendars() const override { return {}; }
    QSet<QString> selectedIDs() const override { return selected; }
    QString status() const override { return QStringLiteral("Connect Google Calendar to choose your calendars."); }
    bool busy() const override { return false; }
    bool connecting() const override { return false; }
    bool needsConsent() const override { return consentNeeded; }
    std::optional<QDateTime> lastSynced() const override { return std::nullopt; }
    bool enabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override { m_enabled = enabled; }
    // Stored without being called, so a test can run the hint and access check the code under test
    // supplied.
    void setLoginHint(std::function<std::optional<QString>()> hint) override { loginHint = std::move(hint); }
    void setAccessAllowed(std::function<bool()> allowed) override { accessAllowed = std::move(allowed); }
    void start() override { m_journal << QStringLiteral("google.start"); }
    void stop() override { m_journal << QStringLiteral("google.stop"); }
    void setOnEvents(EventsHandler handler) override { onEvents = std::move(handler); }
    void setOnSynchronized(std::function<void()> handler) override { onSynchronized = std::move(handler); }
    QCoro::Task<void> connectAccount() override
    {
        m_journal << QStringLiteral("google.connect");
        co_return;
    }
    void disconnectAccount() override { m_journal << QStringLiteral("google.disconnect"); }
    // Neither sync nor setCalendar journals anything, so they never appear in call-order checks.
    QCoro::Task<void> sync(QDateTime) override { co_return; }
    void setCalendar(const QString&, bool) override {}
    int upcomingVideoMeetingCount() const override { return 0; }
    QCoro::Task<RecordingCalendarMatch> calendarMatch(RecordingMetadata metadata) override
    {
        // With a matcher its task is awaited and its result or exception passed on; without one, a
        // default RecordingCalendarMatch.
        if (matcher) {
            QCoro::Task<RecordingCalendarMatch> matching = matcher(std::move(metadata));
            co_return co_await std::move(matching);
        }
        co_return RecordingCalendarMatch{};
    }

    std::optional<GoogleCalendarAccount> connectedAccount;
    QSet<QString> selected;
    bool consentNeeded = false;
    std::function<std::optional<QString>()> loginHint;
    std::function<bool()> accessAllowed;
    EventsHandler onEvents;
    std::function<void()> onSynchronized;
    // Answers `calendarMatch` when set (it may throw); otherwise an empty match.
    std::function<QCoro::Task<RecordingCalendarMatch>(RecordingMetadata)> matcher;

private:
    QStringList& m_journal;
    // Starts disabled; only setEnabled changes it.
    bool m_enabled = false;
};
