#pragma once

#include "LocalMeetingEngine/MeetingTranscriptionProgress.h"

#include <QtGlobal>

#include <optional>
#include <variant>

// The transcription of saved recordings as the meeting service publishes it. `pending` is
// the number of recordings waiting.
struct MeetingTranscriptionState {
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct WaitingForModel {
        qint64 pending = 0;
        bool operator==(const WaitingForModel&) const = default;
    };
    struct Running {
        double progress = 0; // share of the current recording done
        qint64 pending = 0;
        std::optional<MeetingTranscriptionProgress> detail; // its latest report, when one exists
        bool operator==(const Running&) const = default;
    };
    struct Failed {
        qint64 pending = 0;
        bool operator==(const Failed&) const = default;
    };

    std::variant<Idle, WaitingForModel, Running, Failed> value = Idle{};

    static MeetingTranscriptionState idle() { return {Idle{}}; }
    static MeetingTranscriptionState waitingForModel(qint64 pending) { return {WaitingForModel{pending}}; }
    static MeetingTranscriptionState running(double progress, qint64 pending,
                                             std::optional<MeetingTranscriptionProgress> detail = std::nullopt)
    {
        return {Running{progress, pending, std::move(detail)}};
    }
    static MeetingTranscriptionState failed(qint64 pending) { return {Failed{pending}}; }

    bool operator==(const MeetingTranscriptionState&) const = default;
};
