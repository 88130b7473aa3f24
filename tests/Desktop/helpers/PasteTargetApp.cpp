// The application the desktop tests paste into: a window with a plain text field and a
// password field, driven by line commands on standard input and reporting on standard
// output. Texts travel as base64 so any character and line break survives.
//
// Commands: "focus plain|secret", "set-text <base64>" (the plain field's text, caret at
// the end), "own-clipboard" (this process copies three formats), "report-clipboard".
// Reports: "ready", "text <base64>" at every change of the plain field, "clipboard
// <format>=<base64>;...", "focused plain|secret" and "return" when Return is pressed in
// the plain field.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace {

void report(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Paste Target"));
    auto* layout = new QVBoxLayout(&window);
    auto* plain = new QLineEdit(&window);
    plain->setObjectName(QStringLiteral("plain"));
    auto* secret = new QLineEdit(&window);
    secret->setObjectName(QStringLiteral("secret"));
    secret->setEchoMode(QLineEdit::Password);
    layout->addWidget(plain);
    layout->addWidget(secret);
    QObject::connect(plain, &QLineEdit::textChanged,
                     [](const QString& text) { report("text " + text.toUtf8().toBase64()); });
    QObject::connect(plain, &QLineEdit::returnPressed, [] { report("return"); });

    auto focus = [&](QLineEdit* field) {
        window.activateWindow();
        field->setFocus(Qt::OtherFocusReason);
    };

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, count);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line == "focus plain" || line == "focus secret") {
                QLineEdit* field = line.endsWith("plain") ? plain : secret;
                focus(field);
                QTimer::singleShot(100, [field, plain] {
                    report(field->hasFocus() ? (field == plain ? "focused plain" : "focused secret") : "not focused");
                });
            } else if (line.startsWith("set-text ")) {
                plain->setText(QString::fromUtf8(QByteArray::fromBase64(line.mid(9))));
                plain->end(false);
            } else if (line == "own-clipboard") {
                auto* data = new QMimeData;
                data->setData(QStringLiteral("text/plain"), QByteArray("previous words"));
                data->setData(QStringLiteral("text/html"), QByteArray("<i>previous</i> words"));
                data->setData(QStringLiteral("application/x-pv-sample"), QByteArray("\x01\x02\x03sample", 9));
                QGuiApplication::clipboard()->setMimeData(data);
                report("owned");
            } else if (line == "report-clipboard") {
                QByteArray out = "clipboard ";
                if (const QMimeData* data = QGuiApplication::clipboard()->mimeData()) {
                    for (const QString& format : data->formats())
                        out += format.toUtf8() + '=' + data->data(format).toBase64() + ';';
                }
                report(out);
            }
        }
    });

    window.show();
    focus(plain);
    QTimer::singleShot(200, [] { report("ready"); });
    return app.exec();
}
