// The system-browser sign-in session. It lives with the application's tests because the
// desktop's URL opener needs a GUI application object.
#include "Platform/linux/SystemBrowserAuthSession.h"

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Stands in for the desktop's URL opener for the schemes it is registered for.
class UrlCatcher final : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

class SystemBrowserAuthSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The catcher is registered for the file and application schemes as well as the web ones,
        // so a URL the session refuses can be told apart from a URL that was handed over.
        for (const char* scheme : {"https", "http", "file", "pelmorvoice"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
    }
    void TearDown() override
    {
        // Drops every handler this fixture registered, so a later test never reaches a catcher
        // that has already been destroyed.
        for (const char* scheme : {"https", "http", "file", "pelmorvoice"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    UrlCatcher catcher;
};

TEST_F(SystemBrowserAuthSessionTest, ShowsTheStartPageInTheDefaultBrowserAndNeverCompletesByItself)
{
    const QUrl start(QStringLiteral("https://backend.example/v1/auth/google/start?code_challenge=c&state=s"));
    int completions = 0;
    auto session = SystemBrowserAuthSession::make(start, QStringLiteral("pelmorvoice"),
                                                  [&](const QString&, WebAuthSession::Error) { ++completions; });
    // start() hands the start URL to the opener exactly once and does nothing else.
    EXPECT_TRUE(session->start());
    ASSERT_EQ(catcher.opened, QList<QUrl>{start});
    // Cancelling must not run the completion callback either, so the count stays at zero.
    session->cancel();
    EXPECT_EQ(completions, 0) << "the link comes back through the URL-scheme handler";
}

TEST_F(SystemBrowserAuthSessionTest, OpensOnlyWebPages)
{
    EXPECT_TRUE(SystemBrowserAuthSession::openInBrowser(QUrl(QStringLiteral("http://127.0.0.1:8080/auth/google/start"))));
    EXPECT_FALSE(SystemBrowserAuthSession::openInBrowser(QUrl(QStringLiteral("file:///etc/passwd"))));
    EXPECT_FALSE(SystemBrowserAuthSession::openInBrowser(QUrl(QStringLiteral("pelmorvoice://wake?target=x"))));
    EXPECT_FALSE(SystemBrowserAuthSession::openInBrowser(QUrl()));
    // Only the http link reached the catcher. The file URL, the application's own scheme and the
    // empty URL are refused even though handlers exist for file and pelmorvoice.
    EXPECT_EQ(catcher.opened.size(), 1);
}

} // namespace

#include "SystemBrowserAuthSessionTests.moc"
