#pragma once

#include <exception>

// Why the feedback client refused or failed a report. It carries no text: the form chooses
// what to show.
class FeedbackError final : public std::exception {
public:
    enum class Kind {
        emptyMessage,  // the trimmed message is shorter than 3 or longer than 5,000 characters
        invalidEmail,  // a contact address was given and the e-mail rule rejects it
        networkFailed, // no backend address, an address that may not carry the token, or an
                       // answer that is not a 2xx HTTP answer
    };

    explicit FeedbackError(Kind kind)
        : m_kind(kind)
    {
    }

    Kind kind() const { return m_kind; }
    bool operator==(const FeedbackError& other) const { return m_kind == other.m_kind; }
    // "emptyMessage", "invalidEmail" or "networkFailed".
    const char* what() const noexcept override;

private:
    Kind m_kind;
};
