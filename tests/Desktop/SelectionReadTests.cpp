// Reading the selection of another Qt application on the test's X server: over the
// accessibility bus, from the primary selection, and by the copy keystroke.
#include "Pelmor_Voice/SelectedTextReader.h"
#include "Platform/QtScheduler.h"
#include "Platform/TaskHandle.h"
#include "Platform/fake/FakeAccessibilityReader.h"
#include "Platform/fake/FakePermissionProbe.h"
#include "Platform/linux/AtspiAccessibilityReader.h"
#include "Platform/linux/X11Pasteboard.h"
#include "Platform/linux/X11PrimarySelection.h"
#include "Platform/linux/X11SyntheticKeyboard.h"
#include "Platform/linux/X11Workspace.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <variant>

namespace {

const QString fieldText = QStringLiteral("안녕 selected words here");
const QString selectedPart = QStringLiteral("selected words"); // characters 3 to 17

// The selection source application, run as a separate process with accessibility on.
class SelectionSource {
public:
    SelectionSource()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(QStringLiteral(PV_SELECTION_SOURCE_APP));
        m_process.setArguments({ QString::fromLatin1(fieldText.toUtf8().toBase64()), QStringLiteral("3"),
                                 QString::number(selectedPart.size()) });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~SelectionSource()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(2000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    bool start()
    {
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        return TestEnvironment::waitUntil(
            [this] {
                m_output += m_process.readAllStandardOutput();
                return m_output.contains("ready\n") || m_process.state() == QProcess::NotRunning;
            },
            10000)
            && m_output.contains("ready\n");
    }
    qint64 processID() const { return m_process.processId(); }

private:
    QProcess m_process;
    QByteArray m_output;
};

// A clipboard that never offers a primary selection, so a read goes on to the copy.
class ClipboardOnly final : public Pasteboard {
public:
    explicit ClipboardOnly(Pasteboard& inner)
        : m_inner(inner)
    {
    }
    bool isAvailable() const override { return m_inner.isAvailable(); }
    qint64 changeCount() const override { return m_inner.changeCount(); }
    PasteboardSnapshot snapshot() override { return m_inner.snapshot(); }
    void clear() override { m_inner.clear(); }
    void writeText(const QString& text) override { m_inner.writeText(text); }
    void restore(const PasteboardSnapshot& snapshot) override { m_inner.restore(snapshot); }

private:
    Pasteboard& m_inner;
};

using Outcome = std::variant<std::optional<QString>, SelectedTextReader::Failure>;

Outcome readSelection(SelectedTextReader& reader, RunningApplication target, Pasteboard& pasteboard)
{
    auto body = [&reader, target, &pasteboard](CancellationToken) -> QCoro::Task<Outcome> {
        try {
            std::optional<QString> text = co_await reader.read(target, pasteboard);
            co_return Outcome(text);
        } catch (const SelectedTextReader::Error& error) {
            co_return Outcome(error.failure());
        }
    };
    auto task = TaskHandle<Outcome>::spawn(QtScheduler::main(), body);
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return task.isFinished(); }, 10000));
    return task.isFinished() ? task.finishedValue() : Outcome(std::nullopt);
}

class SelectionRead : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display (run under scripts/test)";
        keyboard = std::make_unique<X11SyntheticKeyboard>(QtScheduler::main());
        ASSERT_TRUE(pasteboard.isAvailable());
        ASSERT_TRUE(keyboard->isAvailable());
        ASSERT_TRUE(source.start()) << "the selection source application did not start";
        ASSERT_TRUE(TestEnvironment::waitUntil(
            [this] {
                const auto front = workspace.frontmostApplication();
                return front && front->processID == source.processID();
            },
            5000))
            << "the source window never had the focus";
        target = *workspace.frontmostApplication();
    }

    SelectionSource source;
    X11Workspace workspace;
    X11Pasteboard pasteboard;
    std::unique_ptr<X11SyntheticKeyboard> keyboard;
    FakePermissionProbe probe; // trusted: the sources themselves are under test
    RunningApplication target;
};

TEST_F(SelectionRead, ThePrimarySelectionIsReadOnlyFromItsOwner)
{
    ASSERT_TRUE(TestEnvironment::waitUntil(
        [this] { return X11PrimarySelection::ownerProcessID({}) == source.processID(); }, 5000))
        << "the source never owned the primary selection (or the server lacks X-Resource)";
    EXPECT_EQ(X11PrimarySelection::readText({}, source.processID(), 2.0), selectedPart);
    EXPECT_EQ(X11PrimarySelection::readText({}, QCoreApplication::applicationPid(), 2.0), std::nullopt);

    // Through the reader, with no accessible field to ask.
    FakeAccessibilityReader noFields;
    SelectedTextReader reader(QtScheduler::main(), probe, noFields, *keyboard, workspace);
    EXPECT_EQ(readSelection(reader, target, pasteboard), Outcome(std::optional<QString>(selectedPart)));
}

TEST_F(SelectionRead, TheCopyKeystrokeCopiesTheSelectionOntoTheClipboard)
{
    FakeAccessibilityReader noFields;
    ClipboardOnly clipboard(pasteboard);
    SelectedTextReader reader(QtScheduler::main(), probe, noFields, *keyboard, workspace);
    EXPECT_EQ(readSelection(reader, target, clipboard), Outcome(std::optional<QString>(selectedPart)));
    EXPECT_EQ(SelectedTextReader::pasteboardPlainText(pasteboard), selectedPart);
}

TEST_F(SelectionRead, TheAccessibilityBusGivesTheFieldsSelection)
{
    AtspiAccessibilityReader accessibility(QtScheduler::main());
    auto trusted = [&accessibility] {
        auto task = TaskHandle<bool>::spawn(QtScheduler::main(),
                                            [&accessibility](CancellationToken) { return accessibility.isTrusted(); });
        TestEnvironment::waitUntil([&] { return task.isFinished(); }, 5000);
        return task.isFinished() && task.finishedValue();
    };
    if (!TestEnvironment::waitUntil(trusted, 10000))
        GTEST_SKIP() << "needs the accessibility bus (run under scripts/test)";
    SelectedTextReader reader(QtScheduler::main(), probe, accessibility, *keyboard, workspace);
    // The application shows on the bus a little after it starts.
    Outcome outcome;
    TestEnvironment::waitUntil(
        [&] {
            outcome = readSelection(reader, target, pasteboard);
            return outcome == Outcome(std::optional<QString>(selectedPart));
        },
        8000);
    EXPECT_EQ(outcome, Outcome(std::optional<QString>(selectedPart)));
    // The selection came from the field itself, not the primary selection or a copy.
    auto task = TaskHandle<std::optional<AccessibleElement>>::spawn(
        QtScheduler::main(), [&](CancellationToken) { return accessibility.focusedElement(target.processID, 1.0); });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return task.isFinished(); }, 5000));
    ASSERT_TRUE(task.finishedValue().has_value());
    auto field = TaskHandle<AccessibleFieldReading>::spawn(QtScheduler::main(), [&](CancellationToken) {
        return accessibility.readField(*task.finishedValue(), AccessibilityReader::SelectedText, 1.0);
    });
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return field.isFinished(); }, 5000));
    EXPECT_EQ(field.finishedValue().selectedText, selectedPart);
}

} // namespace
