// The application the wake tests bring forward: one window with a text field named
// "Message", optionally buried under nested panels, optionally beside many other fields,
// and the desktop-file id it is told. Records the links it was opened with.
//
// Arguments: --id <desktop-file id>, --depth <levels of the field below the application
// in the accessibility tree, at least 2>, --fields <extra fields>, --links <file that
// receives each link argument on a line>, --stay (keep running when standard input
// ends), then any links.
// Commands on standard input: "set-text <base64>" (the field's text, caret at the end),
// "type-text <base64>" (inserted at the end, as typing there would).
// Reports: "ready" once the window shows, "text <base64>" at every change of the field,
// "return" when Return is pressed in it.
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QSocketNotifier>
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
    QStringList arguments = QApplication::arguments().mid(1);
    QString id = QStringLiteral("WakeTarget");
    int depth = 3;
    int fields = 0;
    QString linksFile;
    bool stay = false;
    QStringList links;
    for (qsizetype index = 0; index < arguments.size(); ++index) {
        const QString& argument = arguments.at(index);
        const QString next = arguments.value(index + 1);
        if (argument == QStringLiteral("--id")) {
            id = next;
            ++index;
        } else if (argument == QStringLiteral("--depth")) {
            depth = qMax(2, next.toInt());
            ++index;
        } else if (argument == QStringLiteral("--fields")) {
            fields = next.toInt();
            ++index;
        } else if (argument == QStringLiteral("--stay")) {
            stay = true; // started by the desktop: standard input is not ours to follow
        } else if (argument == QStringLiteral("--links")) {
            linksFile = next;
            ++index;
        } else {
            links.append(argument);
        }
    }
    // Qt names the window's class after the application: that is the identifier the
    // workspace reports when a window names no desktop file.
    QGuiApplication::setDesktopFileName(id);
    QCoreApplication::setApplicationName(id);
    if (!linksFile.isEmpty()) {
        QFile file(linksFile);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(links.join(QLatin1Char('\n')).toUtf8() + "\n");
    }

    // The window is one level below the application; each panel one more.
    QWidget window;
    window.setWindowTitle(QStringLiteral("Wake Target ") + id);
    auto* layout = new QVBoxLayout(&window);
    for (int extra = 0; extra < fields; ++extra) {
        auto* other = new QLineEdit(&window);
        other->setAccessibleName(QStringLiteral("Other %1").arg(extra));
        layout->addWidget(other);
    }
    QWidget* parent = &window;
    for (int level = 2; level < depth; ++level) {
        auto* panel = new QWidget(parent);
        auto* panelLayout = new QVBoxLayout(panel);
        panelLayout->setContentsMargins(0, 0, 0, 0);
        parent->layout()->addWidget(panel);
        parent = panel;
    }
    auto* field = new QLineEdit(parent);
    field->setAccessibleName(QStringLiteral("Message"));
    parent->layout()->addWidget(field);
    QObject::connect(field, &QLineEdit::textChanged,
                     [](const QString& text) { report("text " + text.toUtf8().toBase64()); });
    QObject::connect(field, &QLineEdit::returnPressed, [] { report("return"); });
    window.resize(400, 200);
    window.show();

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            input.setEnabled(false);
            if (!stay)
                app.quit();
            return;
        }
        pending.append(buffer, count);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line.startsWith("set-text ")) {
                field->setText(QString::fromUtf8(QByteArray::fromBase64(line.mid(9))));
                field->end(false);
            } else if (line.startsWith("type-text ")) {
                field->end(false);
                field->insert(QString::fromUtf8(QByteArray::fromBase64(line.mid(10))));
            }
        }
    });
    report("ready");
    return app.exec();
}
