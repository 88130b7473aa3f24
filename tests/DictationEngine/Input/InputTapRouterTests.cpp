// The router between the tap's thread and the engine's main thread.
#include "DictationEngine/InputTap.h"
#include "Platform/fake/FakeInputEventTap.h"
#include "Platform/fake/FakeScheduler.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Builds a bare key-down with only its code set; the code doubles as a sequence number for
// checking delivery order.
InputEvent keyDown(qint64 code)
{
    InputEvent event;
    event.type = InputEvent::Type::keyDown;
    event.keyCode = code;
    return event;
}

} // namespace

TEST(InputTapRouter, TheEngineWatchesEightEventTypes)
{
    // The mask is compared as one exact value, so adding or dropping a watched event type must
    // change this expectation too.
    EXPECT_EQ(InputTapRouter::eventMask(), 0x6401C0Au);
}

TEST(InputTapRouter, HandsEveryEventToTheMainThreadInOrder)
{
    FakeScheduler scheduler;
    auto tap = std::make_unique<FakeInputEventTap>();
    // The record stays usable after the tap is moved into the router; the test reads through it
    // what the router asked of the tap.
    auto record = tap->record();
    QList<qint64> delivered;
    InputTapRouter router(std::move(tap), scheduler, { 3 },
                          [&delivered](const InputEvent& event) { delivered.append(event.keyCode); });
    ASSERT_TRUE(router.install(InputTapRouter::eventMask()));
    EXPECT_EQ(record->mask, InputTapRouter::eventMask());
    // The button set passed to the constructor reaches the tap as its swallowed buttons at
    // install.
    EXPECT_EQ(record->swallowedButtons, QSet<qint64> { 3 });

    // The tap's own thread only posts; nothing reaches the engine until the main loop runs.
    std::thread tapThread([&] {
        // A second view on the same record emits from another thread, as a tap's callback would;
        // the router may only queue each event there.
        FakeInputEventTap view(record);
        for (qint64 code = 0; code < 50; ++code)
            view.emit(keyDown(code));
    });
    tapThread.join();
    EXPECT_TRUE(delivered.isEmpty());
    // Running the queued work delivers all fifty events; comparing with 0 to 49 shows none were
    // lost or reordered.
    scheduler.runPending();
    QList<qint64> expected;
    for (qint64 code = 0; code < 50; ++code)
        expected.append(code);
    EXPECT_EQ(delivered, expected);
}

TEST(InputTapRouter, ForwardsTriggerButtonsAndStopsItsTap)
{
    FakeScheduler scheduler;
    auto tap = std::make_unique<FakeInputEventTap>();
    auto record = tap->record();
    record->flags = InputEvent::flagShift;
    InputTapRouter router(std::move(tap), scheduler, {}, [](const InputEvent&) {});
    ASSERT_TRUE(router.install(InputTapRouter::eventMask()));
    // Buttons set after install replace the tap's swallowed set directly.
    router.setMouseButtons({ 2, 4 });
    EXPECT_EQ(record->swallowedButtons, (QSet<qint64> { 2, 4 }));
    EXPECT_EQ(router.currentFlags(), InputEvent::flagShift);

    router.stop();
    // A second stop is harmless: stopCount stays at 1.
    router.stop();
    EXPECT_EQ(record->stopCount, 1);
    EXPECT_FALSE(record->running());
    EXPECT_FALSE(router.install(InputTapRouter::eventMask())); // a router is not reused
}

TEST(InputTapRouter, ReportsARefusedTap)
{
    FakeScheduler scheduler;
    auto tap = std::make_unique<FakeInputEventTap>();
    tap->record()->refuseInstall = true;
    InputTapRouter router(std::move(tap), scheduler, {}, [](const InputEvent&) {});
    EXPECT_FALSE(router.install(InputTapRouter::eventMask()));
}
