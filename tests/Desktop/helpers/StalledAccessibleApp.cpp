// An application that joins the accessibility bus and then never answers it, as a hung
// or misbehaving application would: its root object takes every call and replies to
// none. Its window has a plain text field that the desktop tests paste into.
//
// Argument: the accessibility bus's address.
// Reports on standard output: "registered" once it is on the bus (or "unregistered"
// when that failed), "ready" when the window shows, "text <base64>" at every change of
// the field. Ends when standard input closes.
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVirtualObject>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

void report(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Takes every call to its objects and never replies.
class SilentObject final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override { return true; }
};

} // namespace

int main(int argc, char** argv)
{
    // Qt's own accessibility would answer for it: only the silent object may. Qt turns
    // it on when the session says assistive technology is on, so Qt gets no session
    // bus; the accessibility bus's address comes as the argument.
    qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    qunsetenv("AT_SPI_BUS_ADDRESS");
    // An address that cannot connect: without any, the bus library would start a session
    // bus of its own for the display.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pv-no-session-bus");
    QApplication app(argc, argv);
    if (argc < 2) {
        report("unregistered");
        return 1;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), QStringLiteral("stalled"));
    SilentObject silent;
    const QString root = QStringLiteral("/org/a11y/atspi/accessible/root");
    bus.registerVirtualObject(root, &silent, QDBusConnection::SubPath);

    // Joins the desktop the way every accessible application does.
    QDBusMessage embed = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.atspi.Registry"), root,
                                                        QStringLiteral("org.a11y.atspi.Socket"), QStringLiteral("Embed"));
    QDBusArgument plug;
    plug.beginStructure();
    plug << bus.baseService() << QDBusObjectPath(root);
    plug.endStructure();
    embed.setArguments({ QVariant::fromValue(plug) });
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(embed, 3000), &app);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [](QDBusPendingCallWatcher* call) {
        report(call->isError() ? "unregistered" : "registered");
        call->deleteLater();
    });

    QLineEdit field;
    field.setWindowTitle(QStringLiteral("Stalled"));
    QObject::connect(&field, &QLineEdit::textChanged,
                     [](const QString& text) { report("text " + text.toUtf8().toBase64()); });
    field.show();
    field.activateWindow();
    field.setFocus();
    QTimer::singleShot(0, [] { report("ready"); });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    return app.exec();
}
