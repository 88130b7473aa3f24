// The one main() of every test executable: a Qt application object for the event loop,
// a private home so no test touches the real user's files, and GoogleTest.
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#ifdef PV_TESTS_NEED_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    TestEnvironment::prepareProcess();
    // Test discovery runs the executables during the build, before any X server is up.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef PV_TESTS_NEED_WIDGETS
    // CTest runs every test offscreen; the test listing at build time has no display either.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
