// The hands-free page's copies against the real X11 clipboard: another application reads
// exactly the phrase or the wake link, and nothing of what was there before.
#include "DesktopWindows.h"

#include "Pelmor_Voice/HandsFreeCursorBridge.h"
#include "Pelmor_Voice/HandsFreePane.h"
#include "Platform/linux/X11Pasteboard.h"

#include <QGuiApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

using DesktopWindows::clipboardBytesSeenByAnotherClient;

class HandsFreeClipboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display (run under scripts/test)";
        if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
            GTEST_SKIP() << "needs xclip to read the clipboard as another client";
        ASSERT_TRUE(pasteboard.isAvailable());
    }

    X11Pasteboard pasteboard;
};

} // namespace

TEST_F(HandsFreeClipboard, APhraseAndTheWakeLinkReachOtherApplicationsExactly)
{
    // The page's phrase buttons and its link button copy through this (their use of it is
    // tested with a fake clipboard); here the real one.
    pasteboard.writeText(QStringLiteral("something copied earlier"));
    for (const QString& phrase : HandsFreePane::samplePhrases()) {
        HandsFreePane::copyText(&pasteboard, phrase);
        EXPECT_EQ(clipboardBytesSeenByAnotherClient(), std::optional<QByteArray>(phrase.toUtf8())) << phrase.toStdString();
    }
    const QString link = HandsFreeCursorBridge::cursorWakeURL().toString();
    HandsFreePane::copyText(&pasteboard, link);
    EXPECT_EQ(clipboardBytesSeenByAnotherClient(), std::optional<QByteArray>(link.toUtf8()));
}
