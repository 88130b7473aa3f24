// The meeting engine's files: transcript documents, pending recordings, chunk sidecars
// and recording metadata. Each is read or refused with a RecordCodingError; a record
// that was read and can be written is read again from what was written.
#include "FuzzSupport.h"

#include "LocalMeetingEngine/MeetingChunk.h"
#include "LocalMeetingEngine/MeetingDocument.h"
#include "LocalMeetingEngine/MeetingJson.h"
#include "LocalMeetingEngine/PendingRecording.h"
#include "LocalMeetingEngine/RecordCodingError.h"
#include "LocalMeetingEngine/RecordingMetadata.h"

#include <optional>

namespace {

// Reads, writes back and reads again; a record accepted once must stay readable.
template<typename Record, typename Read, typename Write>
void roundTrip(const QByteArray& bytes, Read read, Write write)
{
    std::optional<Record> record;
    try {
        record.emplace(read(bytes));
    } catch (const RecordCodingError&) {
        return;
    }
    QByteArray written;
    try {
        written = write(*record);
    } catch (const RecordCodingError&) {
        return;
    }
    try {
        read(written);
    } catch (const RecordCodingError&) {
        __builtin_trap(); // written in a form its own reader refuses
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzSupport::bytes(data, size);
    roundTrip<MeetingDocument>(
        bytes, [](const QByteArray& b) { return MeetingDocument::fromFile(b); },
        [](const MeetingDocument& r) { return r.fileBytes(); });
    roundTrip<PendingRecording>(
        bytes, [](const QByteArray& b) { return PendingRecording::fromFile(b); },
        [](const PendingRecording& r) { return r.fileBytes(); });
    roundTrip<MeetingChunk>(
        bytes, [](const QByteArray& b) { return MeetingChunk::fromSidecar(b); },
        [](const MeetingChunk& r) { return r.sidecarBytes(); });
    roundTrip<RecordingMetadata>(
        bytes, [](const QByteArray& b) { return RecordingMetadata::fromFile(b); },
        [](const RecordingMetadata& r) { return r.fileBytes(); });

    // Dates on their own: every accepted one is written in a form that reads back.
    if (size <= 64) {
        const QString text = QString::fromUtf8(bytes);
        for (bool fraction : {false, true}) {
            if (const auto date = MeetingJson::parseInternetDateTime(text, fraction)) {
                if (!MeetingJson::parseIsoSeconds(MeetingJson::isoSecondsText(*date)))
                    __builtin_trap();
            }
        }
    }
    return 0;
}
