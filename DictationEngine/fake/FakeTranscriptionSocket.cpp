/*
 * Scripts a speech-to-text connection for tests. connect either becomes ready at once, throws a
 * FailureCode or an uncoded runtime_error, or parks on a OneShot until finishHeldConnects or close
 * settles it. Everything sent is recorded, and each commit notes the byte count sent so far.
 * becomeReady copies the scripted connection time, so connectedAt changes only when a connect
 * succeeds.
 */
#include "DictationEngine/fake/FakeTranscriptionSocket.h"

#include "DictationEngine/Support/FailureCode.h"

#include <stdexcept>

FakeTranscriptionSocket::FakeTranscriptionSocket(Scheduler& scheduler)
    : m_scheduler(scheduler)
{
}

void FakeTranscriptionSocket::setOnEvent(EventHandler handler) { m_onEvent = std::move(handler); }

QCoro::Task<void> FakeTranscriptionSocket::connect()
{
    ++m_connectCount;
    switch (m_behaviour) {
    case ConnectBehaviour::succeed:
        becomeReady();
        co_return;
    case ConnectBehaviour::fail:
        throw FailureCode(m_failureCode);
    case ConnectBehaviour::failUncoded:
        throw std::runtime_error("connection refused");
    case ConnectBehaviour::hold: {
        OneShot<bool> settled(m_scheduler);
        m_heldConnects.append(settled);
        // The code is copied before suspending, so a held connect fails with the code scripted
        // when it started, even if setConnectBehaviour changes it meanwhile.
        const QString failureCode = m_failureCode;
        if (!co_await settled)
            throw FailureCode(failureCode);
        co_return;
    }
    }
}

void FakeTranscriptionSocket::close()
{
    ++m_closeCount;
    m_ready = false;
    // An abandoned attempt fails like a cancelled one.
    for (const OneShot<bool>& held : std::exchange(m_heldConnects, {}))
        held.setValue(false);
}

void FakeTranscriptionSocket::sendAudio(const QByteArray& pcm)
{
    m_sentAudio.append(pcm);
    m_sentBytes += pcm.size();
}

void FakeTranscriptionSocket::commit()
{
    ++m_commitCount;
    // Positions are cumulative: after sending 100 and then 50 bytes, a commit records 150, and a
    // later commit with no new audio records 150 again.
    m_commitPositions.append(m_sentBytes);
}

void FakeTranscriptionSocket::updatePrompt(const QString& prompt)
{
    m_prompt = prompt;
    m_promptUpdates.append(prompt);
}

void FakeTranscriptionSocket::announceTurn(const QString& id, const std::optional<QString>& app)
{
    m_announcements.append({ id, app });
}

void FakeTranscriptionSocket::setConnectBehaviour(ConnectBehaviour behaviour, QString failureCode)
{
    m_behaviour = behaviour;
    m_failureCode = std::move(failureCode);
}

void FakeTranscriptionSocket::finishHeldConnects(bool succeed)
{
    // Readiness is set before the waiters are settled, and a failed settle leaves readiness as it
    // was.
    if (succeed)
        becomeReady();
    for (const OneShot<bool>& held : std::exchange(m_heldConnects, {}))
        held.setValue(succeed);
}

void FakeTranscriptionSocket::setGrantSession(QString basePrompt, QStringList keywords,
                                              QList<std::pair<QString, QString>> replacements)
{
    m_basePrompt = std::move(basePrompt);
    m_keywords = std::move(keywords);
    m_replacements = std::move(replacements);
}

void FakeTranscriptionSocket::emitEvent(const STTEvent& event)
{
    if (m_onEvent)
        m_onEvent(event);
}

void FakeTranscriptionSocket::becomeReady()
{
    m_ready = true;
    m_connectedAt = m_nextConnectedAt;
}
