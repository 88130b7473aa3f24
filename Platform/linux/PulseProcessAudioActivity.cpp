/*
 * Takes one snapshot of the sound server's uncorked streams for process attribution. snapshot()
 * holds the connection's lock and sends three list requests (sources, record streams, playback
 * streams) whose callbacks all fill one shared Round, then waits until each sent request has
 * reported its end or the timeout passes. Record streams whose source monitors a sink are dropped,
 * so recording an output does not count as input. The result lists the remaining record streams
 * first and the playback streams after them.
 */
#include "Platform/linux/PulseProcessAudioActivity.h"

#include "Platform/linux/PulseConnection.h"

#include <pulse/pulseaudio.h>

#include <QSet>

namespace {

// Shared state of one snapshot's requests, filled by callbacks on the loop's thread. pending
// counts sent requests not yet at their end. failed is set when a request could not be sent or
// ended in error. records keeps each stream's source index, so monitor recordings can be filtered
// once every list is complete.
struct Round {
    pa_threaded_mainloop* loop = nullptr;
    int pending = 0;
    bool failed = false;
    QSet<std::uint32_t> monitorSources;
    std::vector<std::pair<std::uint32_t, AudioStreamActivity>> records; // with their source
    std::vector<AudioStreamActivity> playbacks;
};

// Reads a property as a positive integer. Absent, unparsable, zero or negative text gives 0. For
// example " 1234 " gives 1234 after trimming, and "-5" gives 0.
qint64 propertyNumber(const pa_proplist* properties, const char* key)
{
    const char* text = pa_proplist_gets(properties, key);
    if (!text)
        return 0;
    bool ok = false;
    const qint64 value = QByteArray(text).trimmed().toLongLong(&ok);
    return ok && value > 0 ? value : 0;
}

AudioStreamActivity activityOf(const pa_proplist* properties)
{
    AudioStreamActivity activity;
    // PipeWire's pulse server fills this from the socket's credentials; a client cannot set it.
    activity.peerProcessID = propertyNumber(properties, "pipewire.sec.pid");
    // Unlike the peer id, this id and the binary below are read from the client's own properties.
    activity.claimedProcessID = propertyNumber(properties, PA_PROP_APPLICATION_PROCESS_ID);
    if (const char* binary = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_BINARY))
        activity.claimedBinary = QString::fromUtf8(binary);
    return activity;
}

// Shared end step of every list callback. endOfList 0 is one entry, positive is the end of the
// list and negative is an error. Only a nonzero value counts the request down and wakes
// snapshot(), so each request counts down once, at its end.
void finishOne(Round* round, int endOfList)
{
    if (endOfList < 0)
        round->failed = true;
    if (endOfList != 0) {
        --round->pending;
        pa_threaded_mainloop_signal(round->loop, 0);
    }
}

void onSource(pa_context*, const pa_source_info* info, int endOfList, void* userdata)
{
    auto* round = static_cast<Round*>(userdata);
    // Sources that monitor a sink are remembered so that recordings of them can be told apart from
    // real input later.
    if (endOfList == 0 && info && info->monitor_of_sink != PA_INVALID_INDEX)
        round->monitorSources.insert(info->index);
    finishOne(round, endOfList);
}

void onSourceOutput(pa_context*, const pa_source_output_info* info, int endOfList, void* userdata)
{
    auto* round = static_cast<Round*>(userdata);
    if (endOfList == 0 && info && !info->corked) {
        AudioStreamActivity activity = activityOf(info->proplist);
        activity.input = true;
        round->records.emplace_back(info->source, activity);
    }
    finishOne(round, endOfList);
}

void onSinkInput(pa_context*, const pa_sink_input_info* info, int endOfList, void* userdata)
{
    auto* round = static_cast<Round*>(userdata);
    if (endOfList == 0 && info && !info->corked) {
        AudioStreamActivity activity = activityOf(info->proplist);
        activity.output = true;
        round->playbacks.push_back(activity);
    }
    finishOne(round, endOfList);
}

} // namespace

PulseProcessAudioActivity::PulseProcessAudioActivity(QString serverAddress)
    : m_connection(std::make_unique<PulseConnection>(std::move(serverAddress), "pv-audio-procs"))
{
}

PulseProcessAudioActivity::~PulseProcessAudioActivity()
{
    m_connection->stopLoop();
}

std::optional<std::vector<AudioStreamActivity>> PulseProcessAudioActivity::snapshot()
{
    PulseConnection::Lock lock(*m_connection);
    QString error;
    if (m_connection->ensureConnected(&error) == PulseConnection::Outcome::failed)
        return std::nullopt;

    // The round's callbacks may still come after a timeout: the round then outlives this call.
    auto round = std::make_shared<Round>();
    round->loop = m_connection->loop();
    pa_context* context = m_connection->context();
    std::vector<pa_operation*> operations {
        pa_context_get_source_info_list(context, &onSource, round.get()),
        pa_context_get_source_output_info_list(context, &onSourceOutput, round.get()),
        pa_context_get_sink_input_info_list(context, &onSinkInput, round.get()),
    };
    // One request that could not be sent fails the snapshot, but the others still run, are waited
    // for and are released below.
    for (pa_operation* operation : operations) {
        if (operation)
            ++round->pending;
        else
            round->failed = true;
    }
    // Stops waiting once every sent request has ended. If none was sent, pending is already 0.
    const bool answered = m_connection->waitFor([&round] { return round->pending == 0; }, answerTimeoutSeconds);
    for (pa_operation* operation : operations) {
        if (!operation)
            continue;
        // A request still running after a timeout is cancelled before its reference is dropped.
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
    if (!answered || round->failed)
        return std::nullopt;

    std::vector<AudioStreamActivity> streams;
    // Filtering waits until all lists are in, because a record stream may be listed before its
    // source is.
    for (const auto& [source, activity] : round->records) {
        if (!round->monitorSources.contains(source))
            streams.push_back(activity);
    }
    streams.insert(streams.end(), round->playbacks.begin(), round->playbacks.end());
    return streams;
}
