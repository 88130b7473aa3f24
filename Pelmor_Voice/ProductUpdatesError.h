#pragma once

#include <exception>

// Why a product-update subscription was refused or failed. It carries no text: the card
// shows one error text for all of them.
class ProductUpdatesError final : public std::exception {
public:
    enum class Kind {
        invalidEmail,    // the e-mail rule rejects the address (an empty one too)
        consentRequired, // the consent box is not ticked
        networkFailed,   // no backend address, or an answer that is not a 2xx HTTP answer
    };

    explicit ProductUpdatesError(Kind kind)
        : m_kind(kind)
    {
    }

    Kind kind() const { return m_kind; }
    bool operator==(const ProductUpdatesError& other) const { return m_kind == other.m_kind; }
    // "invalidEmail", "consentRequired" or "networkFailed".
    const char* what() const noexcept override;

private:
    Kind m_kind;
};
