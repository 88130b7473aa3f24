#pragma once

#include <QString>
#include <QtGlobal>

// What began a turn (the engine names it `DictationEngine::Origin`); compared by case
// and payload. The trigger that began a turn is the one that releases it.
class TurnOrigin {
public:
    enum class Kind {
        modifier, // payload: index in the modifier-trigger list
        mouse, // payload: button number
        key, // payload: hot-key id
        manual, // a saved turn retried at the user's request, or a replayed recording
        handsFree, // a hands-free turn or a replay of hands-free audio
        recovery, // an automatic retry of a saved turn
    };

    static TurnOrigin modifier(int index) { return TurnOrigin(Kind::modifier, index); }
    static TurnOrigin mouse(qint64 button) { return TurnOrigin(Kind::mouse, button); }
    static TurnOrigin key(quint32 id) { return TurnOrigin(Kind::key, id); }
    static TurnOrigin manual() { return TurnOrigin(Kind::manual); }
    static TurnOrigin handsFree() { return TurnOrigin(Kind::handsFree); }
    static TurnOrigin recovery() { return TurnOrigin(Kind::recovery); }

    Kind kind() const { return m_kind; }
    // The payload of `modifier`, `mouse` and `key`; 0 for the others.
    qint64 payload() const { return m_payload; }

    bool operator==(const TurnOrigin&) const = default;

private:
    explicit TurnOrigin(Kind kind, qint64 payload = 0)
        : m_kind(kind)
        , m_payload(payload)
    {
    }

    Kind m_kind;
    qint64 m_payload;
};
