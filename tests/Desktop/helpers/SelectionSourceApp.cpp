// The application the selection tests read from: one focused text field holding the text
// given as base64 in the first argument, with the characters from the second argument
// (start) for the third (length) selected. Reports "ready" once the field has the focus
// and the selection is made; quits when standard input closes.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 4)
        return 2;
    const QString text = QString::fromUtf8(QByteArray::fromBase64(QByteArray(argv[1])));
    const int start = QByteArray(argv[2]).toInt();
    const int length = QByteArray(argv[3]).toInt();

    QWidget window;
    window.setWindowTitle(QStringLiteral("Selection Source"));
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(text, &window);
    layout->addWidget(field);
    window.show();

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        window.activateWindow();
        field->setFocus(Qt::OtherFocusReason);
        if (!field->hasFocus())
            return;
        poll.stop();
        field->setSelection(start, length);
        // A selection made with the mouse also becomes the primary selection; one made
        // by the program does not, so do what the mouse would.
        QGuiApplication::clipboard()->setText(field->selectedText(), QClipboard::Selection);
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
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
