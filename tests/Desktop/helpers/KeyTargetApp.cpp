// Another application for the desktop tests: a window with a text field that takes the
// keyboard focus and reports every key press that reaches the field.
//
// Reports on standard output: "ready" once the field has the focus, then "key <X key
// code> <X modifier state>" for each press. Ends when standard input closes.
#include <QApplication>
#include <QKeyEvent>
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

class PressReporter : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            report("key " + QByteArray::number(key->nativeScanCode()) + ' '
                   + QByteArray::number(key->nativeModifiers()));
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLineEdit field;
    field.setWindowTitle(QStringLiteral("Key Target"));
    PressReporter reporter;
    field.installEventFilter(&reporter);
    field.show();
    field.activateWindow();
    field.setFocus(Qt::OtherFocusReason);

    // Ready once the window is active with the field focused.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (field.isActiveWindow() && field.hasFocus()) {
            poll.stop();
            report("ready");
        } else {
            field.activateWindow();
        }
    });
    poll.start(50);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    return app.exec();
}
