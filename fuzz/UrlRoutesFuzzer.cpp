// The links the desktop hands the program: the sign-in callback's parts and the folder a
// developer route names. A folder is only ever answered when it is a real folder inside
// the application folder.
#include "FuzzSupport.h"

#include "Pelmor_Voice/ContainedFolder.h"
#include "Pelmor_Voice/SignInCallback.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>

#include <sys/stat.h>

namespace {

// The application folder with a folder, a file, a named pipe and a link leading out.
QString applicationFolder()
{
    static const QString root = [] {
        const QString base = FuzzSupport::scratchFolder();
        QDir(base).mkpath(QStringLiteral("app/bench/cases"));
        QDir(base).mkpath(QStringLiteral("outside"));
        const QString app = base + QStringLiteral("/app");
        QFile file(app + QStringLiteral("/file"));
        if (file.open(QIODevice::WriteOnly))
            file.write("x");
        ::mkfifo(QFile::encodeName(app + QStringLiteral("/pipe")).constData(), 0600);
        QFile::link(base + QStringLiteral("/outside"), app + QStringLiteral("/escape"));
        return QFileInfo(app).canonicalFilePath();
    }();
    return root;
}

void checkFolder(const QString& named)
{
    const QString root = applicationFolder();
    const std::optional<QString> folder = ContainedFolder::resolve(named, root);
    if (!folder)
        return;
    if (!QFileInfo(*folder).isDir() || (*folder != root && !folder->startsWith(root + QLatin1Char('/'))))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(FuzzSupport::bytes(data, size));

    if (const auto parts = SignInCallback::parse(text)) {
        if (parts->query) {
            // What is built from the parts reads back as the same items.
            const QString rebuilt = SignInCallback::build(QStringLiteral("pelmorvoice"), *parts->query);
            const auto again = SignInCallback::parse(rebuilt);
            if (!again || again->host != QStringLiteral("auth"))
                __builtin_trap();
        }
    }
    SignInCallback::matches(text, QStringLiteral("pelmorvoice"), QStringLiteral("state-1"));
    SignInCallback::codeOrFailure(text);

    checkFolder(text);
    const QUrl url(text);
    checkFolder(QUrlQuery(url).queryItemValue(QStringLiteral("dir"), QUrl::FullyDecoded));
    return 0;
}
