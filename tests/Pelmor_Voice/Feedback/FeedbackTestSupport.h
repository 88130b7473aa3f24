#pragma once

#include "Pelmor_Voice/FeedbackError.h"
#include "Pelmor_Voice/ProductUpdatesError.h"
#include "Platform/NetworkError.h"
#include "Platform/QtScheduler.h"
#include "Platform/TaskHandle.h"
#include "support/TestEnvironment.h"

#include <QString>

#include <gtest/gtest.h>

#include <functional>

namespace FeedbackTestSupport {

// Runs `call` to its end on the real event loop and names how it ended: "ok", the error
// case ("emptyMessage", "consentRequired", ...), "NetworkError <reason>" or "other".
inline QString outcome(std::function<QCoro::Task<void>()> call)
{
    auto task = TaskHandle<void>::spawn(QtScheduler::main(), [call](CancellationToken) { return call(); });
    if (!TestEnvironment::waitUntil([&] { return task.isFinished(); }, 20000)) {
        ADD_FAILURE() << "the call did not end";
        return QStringLiteral("unfinished");
    }
    try {
        task.finishedValue();
        return QStringLiteral("ok");
    } catch (const FeedbackError& error) {
        return QString::fromLatin1(error.what());
    } catch (const ProductUpdatesError& error) {
        return QString::fromLatin1(error.what());
    } catch (const NetworkError& error) {
        return QStringLiteral("NetworkError %1").arg(error.reason());
    } catch (...) {
        return QStringLiteral("other");
    }
}

// `count` user-perceived characters that take far more UTF-16 units: precomposed and
// decomposed Hangul syllables and emoji with a skin-tone modifier, in turn.
inline QString clusters(int count)
{
    const QString pieces[] = {QStringLiteral("한"), QStringLiteral("\u1112\u1161\u11AB"),
                              QStringLiteral("\U0001F44D\U0001F3FD")};
    QString text;
    for (int index = 0; index < count; ++index)
        text += pieces[index % 3];
    return text;
}

} // namespace FeedbackTestSupport
