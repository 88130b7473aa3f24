#include "DeliveryStackTest.h"
#include "HeldKey.h"
#include "MainLoopTask.h"
#include "PasteTargetProcess.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Check = EnginePaster::Check;
using InsertResult = EnginePaster::InsertResult;

// How long a step of the delivery stack may take here.
constexpr int kTaskTimeoutMs = 5000;

// The real delivery stack over the test session's X server and accessibility bus,
// pasting into a separate application.
class PasteRoundTrip : public DeliveryStackTest {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display (run under scripts/test)";
        buildDeliveryStack(kTaskTimeoutMs);
        if (IsSkipped() || HasFatalFailure())
            return;

        ASSERT_TRUE(target.start()) << "the paste target application did not start";
        ASSERT_TRUE(TestEnvironment::waitUntil(
            [this] {
                const auto front = workspace->frontmostApplication();
                return front && front->processID == target.processID();
            },
            5000))
            << "the target window never had the focus";
    }

    // The target with its focused element, once the application shows on the bus.
    EnginePaster::Target capture()
    {
        EnginePaster::Target captured;
        TestEnvironment::waitUntil(
            [&] {
                captured = awaitOnMainLoop<EnginePaster::Target>([this] { return paster->captureTarget(); }, kTaskTimeoutMs)
                               .value_or(EnginePaster::Target {});
                return captured.element.has_value();
            },
            8000);
        return captured;
    }

    // Inserts and waits for the verification's outcome.
    std::pair<InsertResult, std::optional<Check>> insert(const QString& text, const EnginePaster::Target& into)
    {
        std::optional<Check> outcome;
        const EnginePaster::Completion completion = [&outcome](Check check) { outcome = check; };
        const std::optional<InsertResult> answer
            = awaitOnMainLoop<InsertResult>([&] { return paster->insert(text, into, completion); }, kTaskTimeoutMs);
        if (answer && answer->is<InsertResult::Pasted>())
            TestEnvironment::waitUntil([&] { return outcome.has_value(); }, 5000);
        return { answer.value_or(InsertResult::refused(QStringLiteral("no answer"))), outcome };
    }

    PasteTargetProcess target;
};

} // namespace

TEST_F(PasteRoundTrip, PastesKoreanAndEnglishVerifiesAndRestoresTheClipboard)
{
    // The user's clipboard belongs to the other application, in three formats; the copy
    // moves our change counter.
    const qint64 countBefore = pasteboard->changeCount();
    target.send("own-clipboard");
    ASSERT_TRUE(target.waitFor("owned"));
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return pasteboard->changeCount() != countBefore; }, 3000));
    const QList<std::pair<QString, QByteArray>> userClipboard {
        { QStringLiteral("text/plain"), QByteArray("previous words") },
        { QStringLiteral("text/html"), QByteArray("<i>previous</i> words") },
        { QStringLiteral("application/x-pv-sample"), QByteArray("\x01\x02\x03sample", 9) },
    };
    ASSERT_TRUE(target.waitForClipboard(userClipboard));

    const EnginePaster::Target into = capture();
    ASSERT_TRUE(into.element) << "the focused field never showed on the accessibility bus";
    ASSERT_TRUE(into.app);
    EXPECT_EQ(into.app->processID, target.processID());

    paster->setKeepTranscriptOnClipboard(false);
    const QString text = QStringLiteral("안녕하세요 hello");
    const auto [answer, outcome] = insert(text, into);
    ASSERT_EQ(answer, InsertResult::pasted());
    EXPECT_EQ(outcome, Check::confirmed);
    EXPECT_TRUE(target.waitForText(text)) << target.lastText().toStdString();

    // Restored: served by us now, read by the other application, every format intact.
    // (That application may still hold the formats it read when it pasted: ask again
    // until it has seen the change.)
    EXPECT_TRUE(target.waitForClipboard(userClipboard)) << "the other application never read the restored formats";
}

TEST_F(PasteRoundTrip, SpacesAfterAWordAndKeepsTheTranscript)
{
    target.send("set-text " + QStringLiteral("Hello").toUtf8().toBase64());
    ASSERT_TRUE(target.waitForText(QStringLiteral("Hello")));
    const EnginePaster::Target into = capture();
    ASSERT_TRUE(into.element);

    paster->setKeepTranscriptOnClipboard(true);
    const auto [answer, outcome] = insert(QStringLiteral("world"), into);
    ASSERT_EQ(answer, InsertResult::pasted());
    EXPECT_EQ(outcome, Check::confirmed);
    EXPECT_TRUE(target.waitForText(QStringLiteral("Hello world"))) << target.lastText().toStdString();
    EXPECT_EQ(paster->lastInsertion(), (EnginePaster::Insertion { *into.element, 5, QStringLiteral(" world") }));

    EXPECT_TRUE(target.waitForClipboard({ { QStringLiteral("text/plain"), QByteArray("world") } }));
}

TEST_F(PasteRoundTrip, CaretPositionsCountUtf16UnitsPastAnEmoji)
{
    // The accessibility bus counts code points: the emoji is one there and two here.
    target.send("set-text " + QStringLiteral("😀 hi").toUtf8().toBase64());
    ASSERT_TRUE(target.waitForText(QStringLiteral("😀 hi")));
    const EnginePaster::Target into = capture();
    ASSERT_TRUE(into.element);
    const auto [answer, outcome] = insert(QStringLiteral("there"), into);
    ASSERT_EQ(answer, InsertResult::pasted());
    EXPECT_EQ(outcome, Check::confirmed);
    EXPECT_TRUE(target.waitForText(QStringLiteral("😀 hi there"))) << target.lastText().toStdString();
    ASSERT_TRUE(paster->lastInsertion());
    EXPECT_EQ(paster->lastInsertion()->location, 5);
}

TEST_F(PasteRoundTrip, PasswordFieldsAreHeldAndNeverRead)
{
    target.send("focus secret");
    ASSERT_EQ(target.waitFor("focused"), QByteArray("secret"));
    const EnginePaster::Target into = capture();
    ASSERT_TRUE(into.element);
    const qint64 clipboardBefore = pasteboard->changeCount();
    const auto [answer, outcome] = insert(QStringLiteral("not for here"), into);
    EXPECT_EQ(answer, InsertResult::secureField());
    EXPECT_FALSE(outcome);
    EXPECT_EQ(pasteboard->changeCount(), clipboardBefore);
    const auto value = awaitOnMainLoop<std::optional<QString>>([&] { return paster->fieldValue(*into.element, 0.3f); },
                                                       kTaskTimeoutMs);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, std::nullopt);
    const auto reading = awaitOnMainLoop<AccessibleFieldReading>(
        [&] { return reader->readField(*into.element, AccessibilityReader::Value, 0.3); }, kTaskTimeoutMs);
    ASSERT_TRUE(reading);
    EXPECT_TRUE(reading->isPassword);
    EXPECT_EQ(reading->role, QStringLiteral("password text"));
}

TEST_F(PasteRoundTrip, AModifierStillHeldIsWaitedForThenLifted)
{
    // The user still holds Shift, as a trigger would be: Control-Shift-V pastes nothing
    // into a line edit, so the text arrives only if Shift is out of the way.
    HeldKey shift("Shift_L");
    ASSERT_TRUE(shift.isDown());

    const EnginePaster::Target into = capture();
    ASSERT_TRUE(into.element);
    QElapsedTimer clock;
    clock.start();
    const auto [answer, outcome] = insert(QStringLiteral("held"), into);
    ASSERT_EQ(answer, InsertResult::pasted());
    EXPECT_EQ(outcome, Check::confirmed);
    EXPECT_TRUE(target.waitForText(QStringLiteral("held"))) << target.lastText().toStdString();
    EXPECT_GE(clock.elapsed(), qint64(X11SyntheticKeyboard::modifierWaitSeconds * 1000));

    EXPECT_FALSE(shift.isDown()) << "lifted, and not pressed again";
}

TEST_F(PasteRoundTrip, TypesUnicodeWhateverTheLayout)
{
    const QString text = QStringLiteral("타자 ok é\n끝");
    ASSERT_TRUE(awaitOnMainLoop<bool>(
        [&]() -> QCoro::Task<bool> {
            co_await paster->typeUnicode(text);
            co_return true;
        },
        kTaskTimeoutMs));
    EXPECT_TRUE(target.waitForText(QStringLiteral("타자 ok é 끝"))) << target.lastText().toStdString();
}
