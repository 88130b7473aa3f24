// A window with a tab strip, as a browser shows one: the first argument is the window's
// title, the others up to "--" the tabs' titles; a command after "--" runs as its child,
// as a browser runs its audio process. Reports "ready" once the window shows; quits
// when standard input closes, and the child ends with it.
#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QTabWidget window;
    window.setWindowTitle(QString::fromUtf8(argv[1]));
    int index = 2;
    for (; index < argc && QByteArray(argv[index]) != "--"; ++index)
        window.addTab(new QLabel(QStringLiteral("page")), QString::fromUtf8(argv[index]));
    QProcess child;
    if (index + 1 < argc) {
        QStringList arguments;
        for (int rest = index + 2; rest < argc; ++rest)
            arguments.append(QString::fromLocal8Bit(argv[rest]));
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The child ends with this process, however it ends.
        child.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        child.start(QString::fromLocal8Bit(argv[index + 1]), arguments);
    }
    window.resize(480, 320);
    window.show();

    QTimer::singleShot(0, [&window] {
        if (window.isVisible()) {
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        }
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    return app.exec();
}
