// An audio file to import: decoded to samples, or refused with a clear error.
#include "FuzzSupport.h"

#include "LocalMeetingEngine/AudioFileDecoder.h"
#include "LocalMeetingEngine/MeetingEngineError.h"
#include "LocalMeetingEngine/MeetingFileError.h"

#include <vector>

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // FFmpeg's complaints about damaged input are expected by the thousand here.
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = FuzzSupport::writeScratchFile(QStringLiteral("import.audio"), FuzzSupport::bytes(data, size));
    try {
        AudioFileDecoder decoder(path);
        std::vector<float> samples;
        // A few seconds are enough to go through every decoding path.
        while (samples.size() < 16'000 * 30 && decoder.read(samples)) {
        }
    } catch (const MeetingFileError&) {
    } catch (const MeetingEngineError&) {
    }
    return 0;
}
