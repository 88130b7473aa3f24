/*
 * Pins down MeetingEngineError. Each kind has its own user-facing sentence and a fixed retry rule.
 * Stream interruption codes map to retryability and to text. Errors compare by kind and code.
 * from() turns any captured exception, or none, into an engine error.
 */
#include "support/QStringPrinter.h"

#include "LocalMeetingEngine/CaptureStreamError.h"
#include "LocalMeetingEngine/MeetingEngineError.h"
#include "LocalMeetingEngine/MeetingFileError.h"
#include "LocalMeetingEngine/MeetingTexts.h"

#include <gtest/gtest.h>

#include <set>

using Kind = MeetingEngineError::Kind;

TEST(MeetingEngineError, DescriptionsAndRetryRule)
{
    // The expected sentence and retry rule for each kind; a null sentence is not compared word for
    // word but still takes part in the uniqueness check.
    struct Case {
        Kind kind;
        const char* description; // nullptr: the Linux wording from MeetingTexts
        bool retryable;
    };
    const Case cases[] = {
        {Kind::busy, "A meeting operation is already in progress.", false},
        {Kind::modelMissing, "Set up the local speech model to transcribe your saved recordings.", false},
        {Kind::invalidModel, "The local model files are incomplete. Run model setup again.", false},
        {Kind::unsupportedOS, nullptr, false},
        {Kind::noDisplay, "No display is available for system audio capture.", false},
        {Kind::microphoneDenied, nullptr, false},
        {Kind::audioFormat, "The audio device changed to an unsupported format. Your partial transcript has been kept.", true},
        {Kind::captureFailed, "Audio capture stopped. Your partial transcript has been kept.", true},
        {Kind::backlogFull,
         "The recording could not be written fast enough. Recording stopped and the saved audio was kept.", false},
        {Kind::fileTooLong, "The audio file is too long to import.", false},
        {Kind::invalidFile, "The audio file could not be read.", false},
        {Kind::modelDownload, "The local model download did not finish. Run setup again when connected.", false},
        {Kind::saveFailed, "The meeting could not be saved. Captured audio remains in the local recovery folder.", false},
        {Kind::transcriptionFailed,
         "The recording is saved, but the transcript could not be written. It will be tried again.", false},
        {Kind::captureStalled, "Audio stopped arriving from a recording source.", true},
        {Kind::captureStoppedByUser, nullptr, false},
    };
    std::set<QString> descriptions;
    for (const Case& c : cases) {
        // Only audioFormat, captureFailed and captureStalled are expected to be retryable.
        const MeetingEngineError error(c.kind);
        SCOPED_TRACE(error.what());
        if (c.description) {
            EXPECT_EQ(error.description(), QString::fromUtf8(c.description));
        }
        EXPECT_FALSE(error.description().contains(QStringLiteral("Mac")));
        EXPECT_EQ(error.isRetryable(), c.retryable);
        // what() must be the UTF-8 form of description().
        EXPECT_EQ(QString::fromUtf8(error.what()), error.description());
        descriptions.insert(error.description());
    }
    // Sixteen kinds must give sixteen distinct sentences, so no two kinds share a description.
    EXPECT_EQ(descriptions.size(), std::size(cases)) << "every case has its own sentence";
    // The user-stop kind reuses the system-stop wording from MeetingTexts.
    EXPECT_EQ(MeetingEngineError(Kind::captureStoppedByUser).description(), MeetingTexts::captureStoppedBySystem());
}

TEST(MeetingEngineError, StreamInterruptionCodes)
{
    // Of the 36 codes from -3830 to -3795, exactly these nine are retryable; every other code in
    // the range is not, and neither is 0.
    const std::set<qint64> retryable{-3802, -3804, -3805, -3811, -3814, -3815, -3818, -3820, -3821};
    for (qint64 code = -3830; code <= -3795; ++code)
        EXPECT_EQ(MeetingEngineError::streamInterrupted(code).isRetryable(), retryable.count(code) == 1) << code;
    EXPECT_FALSE(MeetingEngineError::streamInterrupted(0).isRetryable());

    // The text is the shared opening, then the code, then ")."; for -3818 that is the opening
    // followed by "-3818).".
    EXPECT_EQ(MeetingEngineError::streamInterrupted(-3818).description(),
              MeetingTexts::captureInterruptedOpening() + QStringLiteral("-3818)."));
    // A code outside that range, such as 7, is worded the same way.
    EXPECT_EQ(MeetingEngineError::streamInterrupted(7).description(), MeetingTexts::captureInterruptedOpening() + QStringLiteral("7)."));
}

TEST(MeetingEngineError, Equality)
{
    // Interruptions compare by code, so -3805 and -3804 differ.
    EXPECT_EQ(MeetingEngineError::streamInterrupted(-3805), MeetingEngineError::streamInterrupted(-3805));
    EXPECT_NE(MeetingEngineError::streamInterrupted(-3805), MeetingEngineError::streamInterrupted(-3804));
    EXPECT_EQ(MeetingEngineError(Kind::busy), MeetingEngineError(Kind::busy));
    EXPECT_NE(MeetingEngineError(Kind::busy), MeetingEngineError(Kind::captureFailed));
    // A kind-only error never equals an interruption, even one with code 0.
    EXPECT_NE(MeetingEngineError(Kind::busy), MeetingEngineError::streamInterrupted(0));
}

TEST(MeetingEngineError, MappingFromAnyError)
{
    const MeetingEngineError stalled(Kind::captureStalled);
    // An engine error passes through from() unchanged.
    EXPECT_EQ(MeetingEngineError::from(std::make_exception_ptr(stalled)), stalled);

    // Capture code -3817 becomes the user-stop kind, which is not retryable.
    const MeetingEngineError stopped =
        MeetingEngineError::from(std::make_exception_ptr(CaptureStreamError(-3817, QStringLiteral("stopped"))));
    EXPECT_EQ(stopped, MeetingEngineError(Kind::captureStoppedByUser));
    EXPECT_FALSE(stopped.isRetryable());

    // Other capture codes become interruptions with the same code.
    EXPECT_EQ(MeetingEngineError::from(std::make_exception_ptr(CaptureStreamError(-3821, QStringLiteral("gone")))),
              MeetingEngineError::streamInterrupted(-3821));

    // A file error becomes captureFailed, which is retryable.
    const MeetingEngineError fromFile =
        MeetingEngineError::from(std::make_exception_ptr(MeetingFileError(QStringLiteral("disk"), 5)));
    EXPECT_EQ(fromFile, MeetingEngineError(Kind::captureFailed));
    EXPECT_TRUE(fromFile.isRetryable());
    // Anything else, even a thrown int or a null exception pointer, also becomes captureFailed.
    EXPECT_EQ(MeetingEngineError::from(std::make_exception_ptr(42)), MeetingEngineError(Kind::captureFailed));
    EXPECT_EQ(MeetingEngineError::from(nullptr), MeetingEngineError(Kind::captureFailed));
}
