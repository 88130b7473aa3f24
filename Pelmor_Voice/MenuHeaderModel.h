#pragma once

#include <QObject>
#include <QString>

#include <optional>

// What the status menu's header card shows: the status line and the account line. The
// application updates it on the main thread whenever it updates the status item, so an
// open menu redraws the card at once.
class MenuHeaderModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString state READ state WRITE setState NOTIFY stateChanged)
    Q_PROPERTY(std::optional<QString> account READ account WRITE setAccount NOTIFY accountChanged)

public:
    explicit MenuHeaderModel(QObject* parent = nullptr);

    // The status, as the status item shows it (ready, listening, processing, recording...).
    const QString& state() const { return m_state; }
    void setState(const QString& state);

    // The signed-in user's address, or a short label of the local mode; nothing hides the line.
    const std::optional<QString>& account() const { return m_account; }
    void setAccount(const std::optional<QString>& account);

Q_SIGNALS:
    void stateChanged();
    void accountChanged();

private:
    QString m_state;
    std::optional<QString> m_account;
};
