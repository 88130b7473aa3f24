#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class AuthService;
class Defaults;
struct ShellSessionFlags;

// Routes the URLs the desktop hands the application: first every URL of another scheme to
// the Google sign-in redirect, then every URL of the application's own scheme to the first
// route whose conditions hold. The developer routes (host "diagnostic") act only while the
// user setting "diagnostics" is on, and the runs that replay dictations or tidy text only
// while no meeting captures and no sign-out or quit is in progress.
//
// Nothing here logs a URL: a sign-in callback carries a code.
class URLCommandRouter final : public QObject {
    Q_OBJECT

public:
    static QString diagnosticsKey() { return QStringLiteral("diagnostics"); }

    struct Collaborators {
        QString appScheme;
        Defaults& defaults;
        ShellSessionFlags& flags;
        // The account service, made on first use.
        std::function<AuthService&()> auth;
        // The backend base URL; nothing when none is configured.
        std::function<std::optional<QUrl>()> apiBaseURL;
        // Brings the application to the front.
        std::function<void()> activate;
        // The folder developer routes may name (the application support folder).
        QString applicationFolder;
    };

    // Where the routes lead; an unset target is absent from this build and its route does nothing.
    struct Targets {
        // Answers true when the link, exactly as received, completed a pending Google sign-in.
        std::function<bool(const QString& link)> googleRedirect;
        // The wake controller's routes; unset when there is no wake controller (the stand-in engine).
        // The wake link goes over as received: its host must be exactly "wake".
        std::function<void(const QString& link)> wake;
        std::function<void(const QUrl&)> diagnosticInsert;
        std::function<void(const QUrl&)> wakeBenchmark;
        std::function<void(const QUrl&)> meetingDiagnostic;
        // Refreshes the onboarding's and then the settings' connections, for each model that exists.
        std::function<QList<std::function<void()>>()> connectionRefreshers;
        std::function<void(const QUrl&)> tryIt;
        std::function<void(const QUrl& baseURL)> tidyFixture;
        std::function<void(const QUrl&)> dictationBenchmark;
    };

    URLCommandRouter(Collaborators collaborators, Targets targets, QObject* parent = nullptr);

    // Routes every link in list order: Google redirects first, then the application's own.
    // The links are passed on as received (the Google redirect's scheme test is case-exact).
    void openLinks(const QStringList& links);
    void open(const QList<QUrl>& urls);

    // The value of the first query item named `name` (fully decoded); nothing when no item
    // has the name or the first one has no value ("?mode" as against "?mode=").
    static std::optional<QString> queryItemValue(const QString& name, const QUrl& url);

    // The folder a developer URL names, when it is a folder inside `root` (after resolving
    // "..", symbolic links and relative paths against `root`); nothing otherwise, and
    // nothing for a name holding a control character.
    static std::optional<QString> folderInside(const QString& named, const QString& root);

private:
    void route(const QUrl& url, const QString& link);
    void signInCallback(const QUrl& url);
    bool diagnosticsOn() const;

    Collaborators m_c;
    Targets m_targets;
};
