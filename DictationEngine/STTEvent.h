#pragma once

#include <QString>

#include <optional>
#include <variant>

// One event of the speech-to-text connection.
class STTEvent {
public:
    // The audio sent since the last commit became item `item`; `previous` is the item before it.
    struct Committed {
        QString item;
        std::optional<QString> previous;
        bool operator==(const Committed&) const = default;
    };
    // Partial transcript text of an item.
    struct Delta {
        QString item;
        QString text;
        bool operator==(const Delta&) const = default;
    };
    // Final transcript of an item.
    struct Completed {
        QString item;
        QString transcript;
        bool operator==(const Completed&) const = default;
    };
    // A failure code from the service or the bounded transport.
    struct Error {
        QString code;
        bool operator==(const Error&) const = default;
    };
    // Transcribing item `item` failed (empty when the service named none); `error` is
    // the service's error code or type, empty when it gave neither.
    struct Failed {
        QString item;
        QString error;
        bool operator==(const Failed&) const = default;
    };
    // The connection was lost after it had become ready.
    struct Disconnected {
        bool operator==(const Disconnected&) const = default;
    };
    using Value = std::variant<Committed, Delta, Completed, Error, Failed, Disconnected>;

    STTEvent(Value value)
        : m_value(std::move(value))
    {
    }

    static STTEvent committed(QString item, std::optional<QString> previous)
    {
        return Value(Committed { std::move(item), std::move(previous) });
    }
    static STTEvent delta(QString item, QString text) { return Value(Delta { std::move(item), std::move(text) }); }
    static STTEvent completed(QString item, QString transcript)
    {
        return Value(Completed { std::move(item), std::move(transcript) });
    }
    static STTEvent error(QString code) { return Value(Error { std::move(code) }); }
    static STTEvent failed(QString item = {}, QString error = {})
    {
        return Value(Failed { std::move(item), std::move(error) });
    }
    static STTEvent disconnected() { return Value(Disconnected {}); }

    const Value& value() const { return m_value; }
    template<typename Case>
    bool is() const
    {
        return std::holds_alternative<Case>(m_value);
    }
    template<typename Case>
    const Case* as() const
    {
        return std::get_if<Case>(&m_value);
    }

    bool operator==(const STTEvent&) const = default;

private:
    Value m_value;
};
