#pragma once

#include "Platform/SingleInstance.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

// The single-instance rule over the session bus: the running copy owns the bus name
// (the application identifier, "-" written as "_") and serves two methods on
// "/Instance": Activate(as urls) and StartDictation(). The session bus belongs to the user, so only the
// user's own processes reach it; what the URLs may do is decided by their handler.
class DBusSingleInstance final : public QObject, public SingleInstance {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "ca.pelmorable.PelmorVoice.Instance")

public:
    static QString objectPath() { return QStringLiteral("/Instance"); }
    static QString interfaceName() { return QStringLiteral("ca.pelmorable.PelmorVoice.Instance"); }
    // The bus name for an application identifier; "app" when the identifier is empty.
    static QString busNameFor(const QString& identifier);
    // How long a later copy waits for the running one to answer.
    static constexpr int handOverTimeoutMs = 5000;

    explicit DBusSingleInstance(QString busName, QDBusConnection connection = QDBusConnection::sessionBus(),
                                QObject* parent = nullptr);
    ~DBusSingleInstance() override;

    const QString& busName() const { return m_busName; }

    QCoro::Task<Claim> claim() override;
    QCoro::Task<bool> handOver(QStringList urls) override;
    void setActivationHandler(ActivationHandler handler) override { m_handler = std::move(handler); }
    QCoro::Task<bool> requestStartDictation() override;
    void setStartDictationHandler(StartDictationHandler handler) override { m_startHandler = std::move(handler); }
    QCoro::Task<void> release() override;

public Q_SLOTS:
    // The bus method.
    Q_SCRIPTABLE void Activate(const QStringList& urls);
    // Starts hands-free dictation at the text cursor, as the desktop entry's action does.
    Q_SCRIPTABLE void StartDictation();

private:
    QString m_busName;
    QDBusConnection m_connection;
    ActivationHandler m_handler;
    StartDictationHandler m_startHandler;
    bool m_objectRegistered = false;
};
