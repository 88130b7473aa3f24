#pragma once

// What the resilient capture tells its owner about an interruption of the recording.
enum class MeetingCaptureRecovery {
    interrupted, // audio stopped arriving; the capture is being brought back
    resumed,     // a reopened capture runs again
};
