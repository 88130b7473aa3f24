// The XEmbed tray's hints and the panel's colour, read from an X server of the test's own
// where the test plays the tray: it owns the tray selection and paints the "panel".
#include "Platform/linux/X11TrayBackdrop.h"
#include "support/PrivateXServer.h"

#include <gtest/gtest.h>

// Xlib last: its macros clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <thread>

TEST(X11TrayBackdropValues, TheNormalColourIsTheFirstTripleOfSixteenBitChannels)
{
    EXPECT_EQ(X11TrayBackdrop::normalColorOf({ 0xffff, 0x8000, 0x0000, 1, 2, 3, 4, 5, 6, 7, 8, 9 }),
              QColor(255, 128, 0));
    EXPECT_FALSE(X11TrayBackdrop::normalColorOf({ 0xffff, 0x8000 }).has_value());
    EXPECT_EQ(X11TrayBackdrop::dominantColor({ qRgb(1, 1, 1), qRgb(9, 9, 9), qRgb(9, 9, 9) }), QColor(9, 9, 9));
    EXPECT_FALSE(X11TrayBackdrop::dominantColor({}).has_value());
}

class X11TrayBackdropTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString whyNot;
        if (!server.start(&whyNot))
            GTEST_SKIP() << whyNot.toStdString();
        display = XOpenDisplay(server.displayName().constData());
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override
    {
        if (display)
            XCloseDisplay(display);
    }

    // A mapped window of one colour, as a panel.
    Window panel(QRect area, unsigned long pixel)
    {
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), area.x(), area.y(),
                                                  unsigned(area.width()), unsigned(area.height()), 0, 0, pixel);
        XSetWindowAttributes attributes;
        attributes.override_redirect = True;
        XChangeWindowAttributes(display, window, CWOverrideRedirect, &attributes);
        XMapWindow(display, window);
        XSync(display, False);
        // The server paints the background on mapping.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return window;
    }

    void ownTray(Window window)
    {
        XSetSelectionOwner(display, XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False), window, CurrentTime);
        XSync(display, False);
    }

    PrivateXServer server;
    Display* display = nullptr;
};

TEST_F(X11TrayBackdropTest, WithoutATrayNothingIsKnown)
{
    panel(QRect(0, 0, 400, 40), 0x202020);
    EXPECT_TRUE(X11TrayBackdrop::readNow(server.displayName(), QRect(100, 9, 22, 22)).isEmpty());
}

TEST_F(X11TrayBackdropTest, ThePanelAroundTheItemAndTheTraysIconColour)
{
    const Window tray = panel(QRect(0, 0, 400, 40), 0xf0e0d0);
    // Something of another colour where the item is: the ring around it still sees the panel.
    panel(QRect(100, 9, 22, 22), 0x000000);
    ownTray(tray);
    TrayBackdropReading reading = X11TrayBackdrop::readNow(server.displayName(), QRect(100, 9, 22, 22));
    EXPECT_EQ(reading.background, QColor(0xf0, 0xe0, 0xd0));
    EXPECT_FALSE(reading.iconColor.has_value());

    const unsigned long colors[12] = { 0x1111, 0x2222, 0xeeee, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    XChangeProperty(display, tray, XInternAtom(display, "_NET_SYSTEM_TRAY_COLORS", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(colors), 12);
    XSync(display, False);
    reading = X11TrayBackdrop::readNow(server.displayName(), QRect());
    EXPECT_EQ(reading.iconColor, QColor(0x11, 0x22, 0xee));
    EXPECT_FALSE(reading.background.has_value()) << "no place given, no pixels read";

    // An item at the screen's edge: only the part of the ring on the screen counts.
    reading = X11TrayBackdrop::readNow(server.displayName(), QRect(-5, -5, 22, 22));
    EXPECT_EQ(reading.background, QColor(0xf0, 0xe0, 0xd0));
}
