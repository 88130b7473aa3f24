#pragma once

#include "Pelmor_Voice/ProductUpdatesClient.h"

#include <QString>
#include <QWidget>

#include <optional>

class Card;
class Defaults;
class GhostButton;
class ProductUpdatesSubmission;
class QCheckBox;
class QLineEdit;
class SymbolView;
class WrappingText;

// Asks for an e-mail address and an explicit consent, and subscribes the address to
// product-update mail. States: editing (the button waits for a valid address and the
// consent), submitting (the button says so and cannot be pressed again; the field and the
// box stay editable), failed (editing again, with one error line that the next submission
// clears) and subscribed (a confirmation only). Subscribed is stored and final: every card
// made later starts there.
//
// Main thread only. The request belongs to a `ProductUpdatesSubmission`, so it ends (and a
// success is stored) even when the card goes away first.
class ProductUpdatesCard final : public QWidget {
    Q_OBJECT

public:
    struct Services {
        const ProductUpdatesClient* client = nullptr;
        // Where `productUpdatesSubscribed` lives.
        Defaults* defaults = nullptr;

        // The program's client and the standard store (unless told).
        static Services standard(Defaults* defaults = nullptr);
    };

    ProductUpdatesCard(ProductUpdatesClient::Source source, Services services, QWidget* parent = nullptr);

    ProductUpdatesClient::Source source() const { return m_source; }
    QString email() const;
    bool consent() const;
    bool isSubmitting() const { return m_submitting; }
    bool isSubscribed() const { return m_subscribed; }
    const std::optional<QString>& error() const { return m_error; }
    // Consent given, an address the e-mail rule accepts, and nothing on its way.
    bool canSubmit() const;

    // Sends the current address and consent in the interface language; nothing unless
    // `canSubmit`.
    void submit();

    Card* card() const { return m_card; }
    QLineEdit* emailField() const { return m_email; }
    QCheckBox* consentBox() const { return m_consent; }
    GhostButton* submitButton() const { return m_submit; }
    WrappingText* errorLabel() const { return m_errorLabel; }
    WrappingText* subscribedLabel() const { return m_subscribedLabel; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void restyle();
    void finish(bool succeeded);

    ProductUpdatesClient::Source m_source;
    Services m_services;
    bool m_submitting = false;
    bool m_subscribed = false;
    std::optional<QString> m_error;
    Card* m_card = nullptr;
    QWidget* m_form = nullptr;
    QWidget* m_confirmation = nullptr;
    QLineEdit* m_email = nullptr;
    QCheckBox* m_consent = nullptr;
    GhostButton* m_submit = nullptr;
    WrappingText* m_errorLabel = nullptr;
    WrappingText* m_subscribedLabel = nullptr;
};
