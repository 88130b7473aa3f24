/*
 * Builds the real delivery stack, reader first: without a trusted accessibility bus the test is
 * skipped before any X11 service exists, then the workspace, clipboard and keyboard, and last the
 * paster over all four.
 */
#include "DeliveryStackTest.h"

#include "MainLoopTask.h"

void DeliveryStackTest::buildDeliveryStack(int stepTimeoutMs)
{
    reader = std::make_shared<AtspiAccessibilityReader>(QtScheduler::main());
    // A loaded machine may take a while to connect; a missing bus never answers.
    const bool trusted = TestEnvironment::waitUntil(
        [&] { return awaitOnMainLoop<bool>([this] { return reader->isTrusted(); }, stepTimeoutMs).value_or(false); },
        10000);
    // A reader whose every trust check timed out counts as untrusted through value_or(false), so
    // the test skips rather than fails.
    if (!trusted)
        GTEST_SKIP() << "needs the accessibility bus (run under scripts/test)";
    workspace = std::make_shared<X11Workspace>();
    pasteboard = std::make_shared<X11Pasteboard>();
    keyboard = std::make_shared<X11SyntheticKeyboard>(QtScheduler::main());
    ASSERT_TRUE(pasteboard->isAvailable());
    ASSERT_TRUE(keyboard->isAvailable());
    paster = std::make_unique<Paster>(QtScheduler::main(), Paster::Services { workspace, pasteboard, keyboard, reader });
}
