#pragma once

#include "Platform/WebAuthSession.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>

// Scripted sign-in windows. `factory()` makes sessions that record what they were asked
// to show; the test decides whether they start and plays the window's outcome with
// `complete`. Like a real sign-in window, a cancelled session still reports an outcome
// (the user-cancelled error) when `completesWhenCancelled` is set.
class FakeWebAuthSessions {
public:
    struct Session {
        QUrl startURL;
        QString callbackScheme;
        WebAuthSession::Completion completion;
        bool started = false;
        int cancelCount = 0;
    };

    WebAuthSession::Factory factory();

    // Plays the outcome of session `index` (oldest first).
    void complete(int index, const QString& callbackLink, WebAuthSession::Error error = WebAuthSession::Error::None);
    std::shared_ptr<Session> last() const { return sessions.isEmpty() ? nullptr : sessions.last(); }

    bool startSucceeds = true;
    bool completesWhenCancelled = true;
    QList<std::shared_ptr<Session>> sessions;
};

// One scripted session, made by `FakeWebAuthSessions::factory()`.
class FakeWebAuthSession final : public WebAuthSession {
public:
    FakeWebAuthSession(std::shared_ptr<FakeWebAuthSessions::Session> record, bool startSucceeds,
                       bool completesWhenCancelled);

    bool start() override;
    void cancel() override;

private:
    std::shared_ptr<FakeWebAuthSessions::Session> m_record;
    bool m_startSucceeds;
    bool m_completesWhenCancelled;
};
