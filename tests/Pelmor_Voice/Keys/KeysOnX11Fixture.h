#pragma once

// The keys screen's set-up on an X server of the test's own: a second X client types as the
// user, and the engine's input tap and hot keys listen on that server.
// GoogleTest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include "Pelmor_Voice/APIClient.h"
#include "Pelmor_Voice/AuthServiceHarness.h"
#include "Pelmor_Voice/FakeEngineServices.h"
#include "Pelmor_Voice/Localization.h"
#include "Pelmor_Voice/OnboardingModel.h"
#include "Pelmor_Voice/ShellTestSupport.h"
#include "Platform/Defaults.h"
#include "Platform/QtScheduler.h"
#include "Platform/SystemClock.h"
#include "Platform/fake/FakePermissionProbe.h"
#include "Platform/linux/X11GlobalHotKeys.h"
#include "Platform/linux/X11InputEventTap.h"
#include "support/PrivateXServer.h"
#include "support/TestEnvironment.h"

#include <QTemporaryDir>

#include <functional>
#include <memory>

// Xlib last: its macros would break Qt's headers too.
#include "support/X11TestClient.h"

class KeysOnX11Fixture : public ::testing::Test {
protected:
    // The server, the user's client, the account and the settings store in English; skips
    // without a desktop. The permission monitor is the fixture's to make.
    void SetUp() override
    {
        QString whyNot;
        if (!server.start(&whyNot))
            GTEST_SKIP() << whyNot.toStdString();
        user = std::make_unique<X11TestClient>(server.displayName());
        ASSERT_TRUE(user->isOpen());
        language.defaults().setString(Localization::settingKey(), QStringLiteral("en"));
        auth.start();
        api = std::make_unique<APIClient>(auth.service());
        store = std::make_unique<Defaults>(folder.filePath(QStringLiteral("settings.json")));
    }

    // The real engine on the main thread's scheduler, hearing keys on the server; not
    // started yet.
    std::unique_ptr<DictationEngine> engineOnServer()
    {
        QtScheduler& scheduler = QtScheduler::main();
        EngineServices services = FakeEngineServices::make(scheduler, *store);
        const QByteArray display = server.displayName();
        services.makeInputTap = [display] { return std::make_unique<X11InputEventTap>(SystemClock::shared(), display); };
        services.hotKeys = std::make_shared<X11GlobalHotKeys>(SystemClock::shared(), display);
        return std::make_unique<DictationEngine>(scheduler, std::move(services));
    }

    // The model's callbacks: tidy keys register nothing.
    static OnboardingModel::Callbacks noTidyKeys()
    {
        OnboardingModel::Callbacks callbacks;
        callbacks.applyTidyKeys = [](const QList<TidyShortcut>&) { return QList<TidyShortcut>(); };
        return callbacks;
    }

    bool waitFor(const std::function<bool()>& done, int ms = 5000) { return TestEnvironment::waitUntil(done, ms); }

    PrivateXServer server;
    std::unique_ptr<X11TestClient> user;
    ShellTestSupport::LanguageScope language;
    AuthServiceHarness auth;
    FakePermissionProbe probe;
    std::unique_ptr<APIClient> api;
    std::unique_ptr<PermissionMonitor> monitor;
    QTemporaryDir folder;
    std::unique_ptr<Defaults> store;
};
