#pragma once

#include <QString>

#include <optional>

// Which dictation turn and which rewrite attempt a backend request is made for.
// The backend client turns them into request headers and a rewrite's "turn_id";
// they travel with a task inside its `RequestContext`.
struct DiagnosticContext {
    struct Turn {
        QString id;                 // the dictation turn id
        std::optional<QString> app; // identifier of the application that receives the text

        bool operator==(const Turn&) const = default;
    };

    struct Rewrite {
        QString id;      // the rewrite attempt id
        QString purpose; // "speculative" or "final"

        bool operator==(const Rewrite&) const = default;
    };
};
