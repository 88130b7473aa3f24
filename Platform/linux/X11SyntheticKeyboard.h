#pragma once

#include "Platform/Scheduler.h"
#include "Platform/SyntheticKeyboard.h"

#include <QByteArray>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <optional>

class SyntheticInputLedger;

// Synthetic keys on X11 through XTest, sent on a thread of their own over a connection of
// their own, so a wait for the user's modifiers never holds up the main thread. Every
// key event is announced to the input tap's ledger first, so the tap does not take it
// for the user's.
//
// Text is typed through spare key codes (codes without any keysym) mapped for the moment
// to the characters' keysyms: all characters of one piece are mapped before any is
// pressed, the codes are used in turn so a code is not remapped while an application
// may still be reading its last press, and the codes are emptied again once typing
// pauses. Call from the main thread.
class X11SyntheticKeyboard final : public SyntheticKeyboard {
public:
    // How long held modifiers are waited for before they are lifted.
    static constexpr double modifierWaitSeconds = 0.4;
    static constexpr double modifierPollSeconds = 0.015;
    // How long typing must pause before the borrowed key codes are emptied.
    static constexpr double releaseDelaySeconds = 0.5;

    // `scheduler` is the main thread's (results come back there, its clock stamps the
    // ledger's entries); `displayName` empty: $DISPLAY.
    explicit X11SyntheticKeyboard(Scheduler& scheduler, QByteArray displayName = {});
    X11SyntheticKeyboard(Scheduler& scheduler, QByteArray displayName, SyntheticInputLedger& ledger);
    ~X11SyntheticKeyboard() override;

    bool isAvailable() override;
    QCoro::Task<void> sendPaste(PasteChord chord) override;
    QCoro::Task<void> sendReturn() override;
    QCoro::Task<void> typeText(QString text) override;
    QCoro::Task<bool> sendEditingKey(EditingKey key) override;
    QCoro::Task<bool> modifiersHeld() override;
    QCoro::Task<bool> sendCopy() override;

    struct Worker;

private:
    template<typename Job>
    QCoro::Task<void> runOnWorker(Job job);
    template<typename Job>
    QCoro::Task<bool> askWorker(Job job);

    Scheduler& m_scheduler;
    std::shared_ptr<Worker> m_worker;
    QThreadPool m_thread;
    std::atomic<int> m_available { -1 }; // -1 unknown, 0 no, 1 yes
    std::optional<Scheduler::TimerId> m_releaseTimer;
};
