#pragma once

#include "Platform/SingleInstance.h"

#include <QList>

// A single-instance service whose claim the test decides; records hand-overs and lets
// the test play a later copy's activation.
class FakeSingleInstance final : public SingleInstance {
public:
    QCoro::Task<Claim> claim() override
    {
        ++claims;
        if (observer)
            observer(QStringLiteral("claim"));
        co_return answer;
    }
    QCoro::Task<bool> handOver(QStringList urls) override
    {
        handedOver.append(urls);
        if (observer)
            observer(QStringLiteral("handOver"));
        co_return handOverSucceeds;
    }
    void setActivationHandler(ActivationHandler handler) override { m_handler = std::move(handler); }
    QCoro::Task<bool> requestStartDictation() override
    {
        ++startRequests;
        if (observer)
            observer(QStringLiteral("requestStartDictation"));
        co_return handOverSucceeds;
    }
    void setStartDictationHandler(StartDictationHandler handler) override { m_startHandler = std::move(handler); }
    QCoro::Task<void> release() override
    {
        ++releases;
        if (observer)
            observer(QStringLiteral("release"));
        co_return;
    }

    // Plays a later copy's hand-over; false when no handler is set.
    bool activate(const QStringList& urls)
    {
        if (!m_handler)
            return false;
        m_handler(urls);
        return true;
    }

    // Plays another program's start-dictation call; false when no handler is set.
    bool startDictation()
    {
        if (!m_startHandler)
            return false;
        m_startHandler();
        return true;
    }

    Claim answer = Claim::primary;
    bool handOverSucceeds = true;
    int claims = 0;
    int releases = 0;
    int startRequests = 0;
    QList<QStringList> handedOver;
    // Told each call ("claim", "handOver", "requestStartDictation", "release").
    std::function<void(const QString&)> observer;

private:
    ActivationHandler m_handler;
    StartDictationHandler m_startHandler;
};
