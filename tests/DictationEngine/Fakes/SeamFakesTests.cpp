/*
 * Checks the fakes for the engine's seams: the recording paster, the access-token provider, the
 * local transcriber and the backend. Each fake is scripted before use with targets, results,
 * tokens, queued answers or failures. Each one records its calls, so tests can read back counts
 * and arguments. The async methods return QCoro tasks. The run helper spawns one on a
 * FakeScheduler, runs pending work and returns the task's value or rethrows its error. failureOf
 * turns such an error into a failure code string.
 */
#include "DictationEngine/Support/FailureCode.h"
#include "DictationEngine/fake/FakeAccessTokenProvider.h"
#include "DictationEngine/fake/FakeEngineBackend.h"
#include "DictationEngine/fake/FakeLocalTranscriber.h"
#include "DictationEngine/fake/RecordingPaster.h"
#include "Platform/CancellationError.h"
#include "Platform/TaskHandle.h"
#include "Platform/fake/FakeScheduler.h"

#include <gtest/gtest.h>

namespace {

// Runs a task to its end in virtual time and gives its value (or throws its error).
template<typename T>
T run(FakeScheduler& scheduler, std::function<QCoro::Task<T>()> body)
{
    // The body ignores the cancellation token. finishedValue rethrows a task's exception, so
    // callers can catch errors from the fake.
    auto task = TaskHandle<T>::spawn(scheduler, [body](CancellationToken) { return body(); });
    scheduler.runPending();
    // Only pending work is run, so a task that has not finished by then fails the test instead of
    // blocking.
    EXPECT_TRUE(task.isFinished());
    return task.finishedValue();
}

QString failureOf(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (...) {
        // Any exception type is mapped to its code by failureCode; an empty string means nothing
        // was thrown.
        return failureCode(std::current_exception());
    }
    return {};
}

} // namespace

TEST(RecordingPaster, AnswersAsScriptedAndSettlesOnce)
{
    FakeScheduler scheduler;
    RecordingPaster paster;
    const AccessibleElement field { QStringLiteral(":1.42"), QStringLiteral("/org/a11y/atspi/accessible/7") };
    const EnginePaster::Target target { RunningApplication { 4242, QStringLiteral("com.slack.Slack"),
                                                             QStringLiteral("Slack") },
                                        field };
    paster.setTarget(target);
    EXPECT_EQ(run<EnginePaster::Target>(scheduler, [&] { return paster.captureTarget(); }), target);

    // The scripted insertion says the text went into field at location 3 as " hi".
    paster.setInsertResult(EnginePaster::InsertResult::pasted(), EnginePaster::Insertion { field, 3, QStringLiteral(" hi") });
    QList<EnginePaster::Check> checks;
    const EnginePaster::Completion record = [&](EnginePaster::Check check) { checks.append(check); };
    const auto answer = run<EnginePaster::InsertResult>(scheduler, [&] { return paster.insert(QStringLiteral("hi"), target, record); });
    EXPECT_TRUE(answer.is<EnginePaster::InsertResult::Pasted>());
    EXPECT_EQ(paster.lastInsertion()->location, 3);
    // insert does not call the completion itself; settle does, later.
    EXPECT_TRUE(checks.isEmpty());
    // settle(index, check) completes insert number index only once. The first call returns true
    // and reports the check; a second call for the same index returns false and reports nothing.
    EXPECT_TRUE(paster.settle(0, EnginePaster::Check::confirmed));
    EXPECT_FALSE(paster.settle(0, EnginePaster::Check::failed));
    EXPECT_EQ(checks, (QList<EnginePaster::Check> { EnginePaster::Check::confirmed }));
    EXPECT_EQ(checkName(EnginePaster::Check::unconfirmed), QStringLiteral("unconfirmed"));

    // A refusal never completes and clears the last insertion.
    paster.setInsertResult(EnginePaster::InsertResult::refused(QStringLiteral("field_changed")));
    const auto refused = run<EnginePaster::InsertResult>(scheduler, [&] { return paster.insert(QStringLiteral("again"), target, record); });
    EXPECT_EQ(refused, EnginePaster::InsertResult::refused(QStringLiteral("field_changed")));
    // The refused insert, number 1, has no completion to settle.
    EXPECT_FALSE(paster.settle(1, EnginePaster::Check::confirmed));
    EXPECT_EQ(paster.lastInsertion(), std::nullopt);

    paster.setFieldValue(field, QStringLiteral("say hi"));
    EXPECT_EQ(run<std::optional<QString>>(scheduler, [&] { return paster.fieldValue(field, 0.5f); }),
              QStringLiteral("say hi"));
    const AccessibleElement other { QStringLiteral(":1.42"), QStringLiteral("/org/a11y/atspi/accessible/8") };
    // The same bus name with a different path is a different element, so no value is known for it.
    EXPECT_EQ(run<std::optional<QString>>(scheduler, [&] { return paster.fieldValue(other, 0.5f); }), std::nullopt);
    run<void>(scheduler, [&] { return paster.typeUnicode(QStringLiteral("typed")); });
    EXPECT_EQ(paster.typedTexts(), QStringList { QStringLiteral("typed") });
}

TEST(FakeAccessTokenProvider, RefreshesAfterInvalidationAndFailsWhenOut)
{
    FakeScheduler scheduler;
    FakeAccessTokenProvider tokens({ QStringLiteral("first"), QStringLiteral("second") });
    // The first token is handed out until it is invalidated.
    EXPECT_EQ(run<QString>(scheduler, [&] { return tokens.accessToken(); }), QStringLiteral("first"));
    // Invalidating a token that is not current is recorded but changes nothing.
    run<void>(scheduler, [&] { return tokens.invalidate(QStringLiteral("stale")); });
    EXPECT_EQ(run<QString>(scheduler, [&] { return tokens.accessToken(); }), QStringLiteral("first"));
    run<void>(scheduler, [&] { return tokens.invalidate(QStringLiteral("first")); });
    EXPECT_EQ(run<QString>(scheduler, [&] { return tokens.accessToken(); }), QStringLiteral("second"));
    run<void>(scheduler, [&] { return tokens.invalidate(QStringLiteral("second")); });
    // Once the list is used up, accessToken fails with not_signed_in.
    EXPECT_EQ(failureOf([&] { run<QString>(scheduler, [&] { return tokens.accessToken(); }); }),
              QStringLiteral("not_signed_in"));

    run<void>(scheduler, [&] { return tokens.markConsentRequired(); });
    run<void>(scheduler, [&] { return tokens.reportDiagnostic(QStringLiteral("line")); });
    EXPECT_EQ(tokens.consentRequiredCount(), 1);
    EXPECT_EQ(tokens.invalidated(), (QStringList { "stale", "first", "second" }));
    // Four calls are counted, the failed one included.
    EXPECT_EQ(tokens.accessTokenCount(), 4);

    FakeAccessTokenProvider failing;
    // setError makes accessToken throw this error.
    failing.setError(std::make_exception_ptr(FailureCode(QStringLiteral("refresh_refused"))));
    EXPECT_EQ(failureOf([&] { run<QString>(scheduler, [&] { return failing.accessToken(); }); }),
              QStringLiteral("refresh_refused"));
}

TEST(FakeLocalTranscriber, AnswersInOrderAndRecordsCalls)
{
    FakeScheduler scheduler;
    FakeLocalTranscriber transcriber;
    transcriber.queueText(QStringLiteral("첫 번째"));
    transcriber.queueError(std::make_exception_ptr(LocalDictationError::failed(QStringLiteral("model crashed"))));
    // Builds a body for run that passes the given token to transcribe, so each call can use its
    // own token.
    auto transcribe = [&](CancellationToken token) {
        return [&transcriber, token] {
            return transcriber.transcribe(QByteArray(4'800, 'a'), DictationMode::bilingual,
                                          { QStringLiteral("Pelmor") }, token);
        };
    };
    EXPECT_EQ(run<QString>(scheduler, transcribe(CancellationToken())), QStringLiteral("첫 번째"));
    try {
        run<QString>(scheduler, transcribe(CancellationToken()));
        ADD_FAILURE() << "the second answer is an error";
    } catch (const LocalDictationError& error) {
        EXPECT_EQ(error, LocalDictationError::failed(QStringLiteral("model crashed")));
        EXPECT_NE(error, LocalDictationError::failed(QStringLiteral("other")));
    }
    // With the queue empty, the answer is an empty string.
    EXPECT_EQ(run<QString>(scheduler, transcribe(CancellationToken())), QString());
    CancellationToken cancelled;
    cancelled.cancel();
    // A cancelled token makes transcribe throw CancellationError.
    EXPECT_THROW(run<QString>(scheduler, transcribe(cancelled)), CancellationError);

    // All four calls were recorded, the cancelled one included.
    ASSERT_EQ(transcriber.calls().size(), 4);
    EXPECT_EQ(transcriber.calls()[0].promptTerms, QStringList { QStringLiteral("Pelmor") });
    EXPECT_EQ(transcriber.calls()[0].audio.size(), 4'800);
    run<void>(scheduler, [&] { return transcriber.prewarm(); });
    run<void>(scheduler, [&] { return transcriber.unload(); });
    EXPECT_EQ(transcriber.prewarmCount(), 1);
    EXPECT_EQ(transcriber.unloadCount(), 1);
}

TEST(FakeEngineBackend, RecordsReportsAndFailsAdditionsOnRequest)
{
    FakeScheduler scheduler;
    FakeEngineBackend backend;
    run<void>(scheduler, [&] { return backend.prewarm(); });
    run<void>(scheduler, [&] { return backend.reportUsage(3.25, 1); });
    run<void>(scheduler, [&] { return backend.reportEdit(QStringLiteral("T1"), QStringLiteral("fixed text")); });
    run<void>(scheduler, [&] { return backend.addVocabulary({ QStringLiteral("Pelmor") }); });
    backend.setVocabularyFailure(QStringLiteral("http_500"));
    // The failing addition is still recorded, so two additions are counted.
    EXPECT_EQ(failureOf([&] { run<void>(scheduler, [&] { return backend.addVocabulary({ QStringLiteral("x") }); }); }),
              QStringLiteral("http_500"));

    EXPECT_EQ(backend.prewarmCount(), 1);
    EXPECT_EQ(backend.usageReports(), (QList<std::pair<double, int>> { { 3.25, 1 } }));
    EXPECT_EQ(backend.edits().value(0).second, QStringLiteral("fixed text"));
    EXPECT_EQ(backend.vocabularyAdditions().size(), 2);
    // The base URL uses the reserved .invalid domain, which never resolves.
    EXPECT_EQ(backend.baseURL().host(), QStringLiteral("backend.invalid"));
}
