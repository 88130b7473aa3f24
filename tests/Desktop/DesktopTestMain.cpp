// The main() of the desktop tests: like the shared test main, but with a GUI application
// on an X server, because the clipboard is served from this process's event loop. The
// X server is one of the process's own, so the focus, the clipboard and the synthetic
// keys of parallel tests never meet; the session and accessibility buses are the run's.
// Without a desktop (no DISPLAY, as outside scripts/test) it runs offscreen and the
// tests skip.
#include "support/PrivateXServer.h"
#include "support/TestEnvironment.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char** argv)
{
    TestEnvironment::prepareProcess();
    bool listing = false;
    for (int index = 1; index < argc; ++index)
        listing = listing || std::strcmp(argv[index], "--gtest_list_tests") == 0;

    std::unique_ptr<PrivateXServer> server;
    if (!listing && !qEnvironmentVariableIsEmpty("DISPLAY")) {
        server = std::make_unique<PrivateXServer>();
        QString whyNot;
        if (server->start(&whyNot)) {
            qputenv("DISPLAY", server->displayName());
        } else {
            std::fprintf(stderr, "desktop tests: %s\n", qPrintable(whyNot));
            qunsetenv("DISPLAY");
        }
    }
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    int status = 0;
    {
        // Widgets as well: some tests host the program's own views in windows.
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    return status;
}
