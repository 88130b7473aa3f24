#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class Chip;
class GhostButton;
class PrimaryButton;
class QHBoxLayout;
class TextLine;

// One writing source in a card: its icon, its name and what fits its connection status.
// "active" shows the connected chip (and a disconnect button when a disconnect action is
// given), "pending" a spinner with a waiting text, "error" a red line beside the connect
// button; any other status, letter case included, only the connect button. The row keeps
// no state of its own: the owner hands it new inputs whenever the model changes. Used by
// the onboarding connect step and the settings window's account pane.
class ConnectRow final : public QWidget {
    Q_OBJECT

public:
    static constexpr int iconTileSide = 32;

    struct Inputs {
        // The symbol name of the source's icon ("envelope.fill").
        QString symbol;
        // The source's name, already localised.
        QString title;
        // The status as the backend reports it ("active", "pending", "error", "not_connected", ...).
        QString status;
        // When set, an active row offers a disconnect button that runs it.
        std::function<void()> disconnect;
        // A disconnect of this source runs: the button says so and cannot be pressed.
        bool disconnecting = false;
        // Run by the connect button.
        std::function<void()> action;
    };

    // What the trailing part of the row shows.
    enum class Trailing {
        connected,
        pending,
        connectButton,
    };

    explicit ConnectRow(Inputs inputs, QWidget* parent = nullptr);

    // Shows new inputs; the trailing part is made again only when it changes.
    void setInputs(Inputs inputs);
    const Inputs& inputs() const { return m_inputs; }

    static Trailing trailingFor(const QString& status);
    Trailing trailing() const { return m_trailing; }
    // Null unless the trailing part holds them.
    Chip* chip() const;
    GhostButton* disconnectButton() const;
    PrimaryButton* connectButton() const;
    // The red "error" text beside the connect button, or null.
    TextLine* errorText() const;
    // The waiting text beside the spinner, or null.
    TextLine* pendingText() const;

private:
    void rebuildTrailing();

    Inputs m_inputs;
    Trailing m_trailing = Trailing::connectButton;
    QWidget* m_tile = nullptr;
    TextLine* m_title = nullptr;
    QHBoxLayout* m_row = nullptr;
    QPointer<QWidget> m_trailingWidget;
    // What the current trailing part was built from.
    QString m_builtStatus;
    bool m_builtWithDisconnect = false;
    bool m_builtDisconnecting = false;
    QPointer<Chip> m_chip;
    QPointer<GhostButton> m_disconnectButton;
    QPointer<PrimaryButton> m_connectButton;
    QPointer<TextLine> m_errorText;
    QPointer<TextLine> m_pendingText;
};
