/*
 * Builds scripted sign-in sessions. The factory stores each request in a shared Session record
 * appended to sessions. The test's complete and the session's own cancel both reach the stored
 * completion through that record.
 */
#include "Platform/fake/FakeWebAuthSession.h"

WebAuthSession::Factory FakeWebAuthSessions::factory()
{
    return [this](const QUrl& startURL, const QString& callbackScheme, WebAuthSession::Completion completion) {
        auto record = std::make_shared<Session>();
        record->startURL = startURL;
        record->callbackScheme = callbackScheme;
        record->completion = std::move(completion);
        sessions.append(record);
        // The two flags are copied at creation, so changing them later affects only sessions made
        // afterwards.
        return std::make_unique<FakeWebAuthSession>(record, startSucceeds, completesWhenCancelled);
    };
}

void FakeWebAuthSessions::complete(int index, const QString& callbackLink, WebAuthSession::Error error)
{
    // The index must name an existing session, oldest first; a session whose completion is empty
    // is skipped.
    const auto& session = sessions.at(index);
    if (session->completion)
        session->completion(callbackLink, error);
}

FakeWebAuthSession::FakeWebAuthSession(std::shared_ptr<FakeWebAuthSessions::Session> record, bool startSucceeds,
                                       bool completesWhenCancelled)
    : m_record(std::move(record))
    , m_startSucceeds(startSucceeds)
    , m_completesWhenCancelled(completesWhenCancelled)
{
}

bool FakeWebAuthSession::start()
{
    m_record->started = m_startSucceeds;
    return m_startSucceeds;
}

void FakeWebAuthSession::cancel()
{
    ++m_record->cancelCount;
    // Each cancel is counted. When enabled, each one also reports the user-cancelled error with an
    // empty link, so repeated cancels report repeatedly.
    if (m_completesWhenCancelled && m_record->completion)
        m_record->completion(QString(), WebAuthSession::Error::UserCancelled);
}
