/*
 * Checks that a `FailureCode` compares by its code text and reports that text. It then checks how
 * `failureCode` turns any thrown value into a short code, from codes, network errors,
 * cancellation, library and local types, to a plain int or no exception at all. Finally it checks
 * that each `EngineLog` logger writes under its own category. Its message is joined with key=value
 * pairs, and every record carries the same subsystem.
 */
#include "DictationEngine/Support/EngineLog.h"
#include "DictationEngine/Support/FailureCode.h"
#include "Platform/CancellationError.h"
#include "Platform/NetworkError.h"
#include "Platform/fake/TestLogSink.h"

#include <gtest/gtest.h>

namespace {
namespace tidy {
// A type in a nested namespace; its code comes out as the bare type name.
struct TidyError : std::exception {};
}
// A nested template type; its code drops both the enclosing class and the template argument.
struct Outer {
    template<typename T>
    struct Nested : std::exception {};
};

// Throws the value and catches it as an exception pointer, the same form in which `failureCode`
// receives errors elsewhere.
template<typename Error>
QString codeOfThrown(Error error)
{
    try {
        throw error;
    } catch (...) {
        return failureCode(std::current_exception());
    }
}
} // namespace

// Equality goes by the code text, so a code assembled by concatenation equals a literal one, and a
// different code does not.
TEST(FailureCode, EqualityAndDescription)
{
    const FailureCode a(QStringLiteral("stt_final_timeout"));
    const FailureCode b(QString::fromLatin1("stt_final_") + QStringLiteral("timeout"));
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a == FailureCode::timeout());
    EXPECT_EQ(a.description(), QStringLiteral("stt_final_timeout"));
    EXPECT_STREQ(a.what(), "stt_final_timeout");
}

// Network errors become "network_" followed by their numeric code. Other types give their
// unqualified name, an int gives "int", and an empty exception pointer gives "unknown".
TEST(FailureCode, CodeOfAnyError)
{
    EXPECT_EQ(codeOfThrown(FailureCode::timeout()), QStringLiteral("timeout"));
    EXPECT_EQ(codeOfThrown(NetworkError(NetworkError::NotConnectedToInternet)), QStringLiteral("network_-1009"));
    EXPECT_EQ(codeOfThrown(NetworkError(NetworkError::TimedOut)), QStringLiteral("network_-1001"));
    EXPECT_EQ(codeOfThrown(CancellationError()), QStringLiteral("CancellationError"));
    EXPECT_EQ(codeOfThrown(tidy::TidyError()), QStringLiteral("TidyError"));
    EXPECT_EQ(codeOfThrown(Outer::Nested<int>()), QStringLiteral("Nested"));
    EXPECT_EQ(codeOfThrown(std::runtime_error("x")), QStringLiteral("runtime_error"));
    EXPECT_EQ(codeOfThrown(7), QStringLiteral("int"));
    EXPECT_EQ(failureCode(std::exception_ptr()), QStringLiteral("unknown"));
}

// Pairs are appended to the message as space-separated key=value. An empty message leaves just the
// pairs. Doubles are printed to one decimal, so 12.34 becomes 12.3 and 3.06 becomes 3.1.
TEST(EngineLog, LoggersUseTheirCategoriesAndTheSharedSubsystem)
{
    auto sink = TestLogSink::install();
    EngineLog::engine().error(QStringLiteral("dictation_error"), {{"code", QStringLiteral("connection_lost")}});
    EngineLog::paste().notice(QStringLiteral("paste_held reason=secure_field"));
    EngineLog::input().notice(QStringLiteral("tap_reenabled"));
    EngineLog::engine().info(QString(), {{"press_to_listening_ms", 12.34}, {"begin_to_listening_ms", 3.06}});

    const auto records = sink->records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].category, QStringLiteral("engine"));
    EXPECT_EQ(records[0].level, LogLevel::Error);
    EXPECT_EQ(records[0].line, QStringLiteral("dictation_error code=connection_lost"));
    EXPECT_EQ(records[1].category, QStringLiteral("paste"));
    EXPECT_EQ(records[1].line, QStringLiteral("paste_held reason=secure_field"));
    EXPECT_EQ(records[2].line, QStringLiteral("tap_reenabled"));
    EXPECT_EQ(records[3].line, QStringLiteral("press_to_listening_ms=12.3 begin_to_listening_ms=3.1"));
    for (const auto& record : records)
        EXPECT_EQ(record.subsystem, QStringLiteral("ca.pelmorable.pelmor-voice"));
}
