#pragma once

#include "DictationEngine/Paster.h"
#include "Platform/linux/AtspiAccessibilityReader.h"
#include "Platform/linux/X11Pasteboard.h"
#include "Platform/linux/X11SyntheticKeyboard.h"
#include "Platform/linux/X11Workspace.h"

#include <gtest/gtest.h>

#include <memory>

// A test of the program's real delivery stack on the test's X server and accessibility bus:
// the workspace, the clipboard, the synthetic keyboard and the accessibility reader, with a
// paster over them.
class DeliveryStackTest : public ::testing::Test {
protected:
    // Builds the stack once the reader is trusted (within 10 s, each try bounded by
    // `stepTimeoutMs`). Skips the test without the accessibility bus and fails it without
    // the clipboard or the keyboard; the caller checks IsSkipped() and HasFatalFailure().
    void buildDeliveryStack(int stepTimeoutMs);

    std::shared_ptr<AtspiAccessibilityReader> reader;
    std::shared_ptr<X11Workspace> workspace;
    std::shared_ptr<X11Pasteboard> pasteboard;
    std::shared_ptr<X11SyntheticKeyboard> keyboard;
    std::unique_ptr<Paster> paster;
};
