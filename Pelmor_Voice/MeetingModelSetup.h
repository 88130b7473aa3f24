#pragma once

#include "LocalMeetingEngine/MeetingPhase.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>

#include <functional>

class QObject;

// The on-device speech models as the meeting coordinator sets them up for meetings and
// dictation alike: what the onboarding and settings models read and start. Main thread only.
class MeetingModelSetup {
public:
    virtual ~MeetingModelSetup() = default;

    // The on-device speech model is installed and usable.
    virtual bool modelReady() const = 0;
    // `preparing` while the models are being set up.
    virtual MeetingPhase phase() const = 0;
    // 0...1 while the on-device models are being set up.
    virtual double setupProgress() const = 0;
    // Downloads and prepares the models unless a preparation or another meeting operation
    // runs; `showSetup` asks for the coordinator's own setup card. Failures end in the
    // phase `failed` and are not thrown.
    virtual QCoro::Task<void> prepareModels(bool showSetup) = 0;
    // Calls `observer` on the main thread after every change of the state above (and of any
    // other published state), until `context` is destroyed or the connection is broken.
    virtual QMetaObject::Connection observeChanges(const QObject* context, std::function<void()> observer) = 0;
};
