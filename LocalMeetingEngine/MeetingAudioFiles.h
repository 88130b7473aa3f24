#pragma once

#include "LocalMeetingEngine/MeetingAudioSource.h"
#include "LocalMeetingEngine/MeetingChunk.h"
#include "LocalMeetingEngine/MeetingFileSystem.h"

#include <QString>

#include <functional>
#include <vector>

// The audio files of a recording after capture: the chunks of a capture folder found
// again, any audio file read as the engine's samples (16,000 Hz, one channel, 32-bit float),
// one track per source laid out on the recording's timeline, kept audio written as AAC,
// and an audio file from outside cut into chunks.
//
// Blocking file and CPU work: call from a worker thread, never the main thread.
class MeetingAudioFiles {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int keptAudioBitRate = 32000;
    // A gap of up to this many samples (0.25 s) between two chunks of a source is closed;
    // a longer one is filled with silence so the next chunk starts at its own time.
    static constexpr qint64 closedGapSamples = 4000;
    // Audio beyond this is refused instead of being held in memory: a whole track, one file
    // read whole, an import. Far beyond any meeting, and still within the machine's memory.
    static constexpr double defaultMaximumSeconds = 12 * 3600.0;

    explicit MeetingAudioFiles(MeetingFileSystem& files = MeetingFileSystem::standard(),
                               double maximumSeconds = defaultMaximumSeconds);

    // The chunks of a capture folder, every source, sorted by start (equal starts keep their
    // order): each sidecar that decodes and whose audio file is there, with its file taken
    // from this folder whatever the sidecar says; then each audio file that lost its sidecar,
    // placed after the chunks of its source found so far. Damaged entries are skipped.
    // Throws MeetingFileError when the folder cannot be listed: never an empty list then,
    // since callers remove folders that hold no chunks.
    std::vector<MeetingChunk> loadSessionChunks(const QString& captureFolder) const;

    // Chunk loading for the session store, which only adds the chunks it finds: a folder that
    // cannot be listed is logged and gives none.
    static std::function<std::vector<MeetingChunk>(const QString& captureFolder)> sessionChunkLoader(
        MeetingFileSystem& files = MeetingFileSystem::standard());

    // Any audio file as the engine's samples (possibly none). Throws MeetingFileError when it
    // cannot be opened or read, MeetingEngineError(invalidFile) when it holds no audio that
    // decodes, (audioFormat) when its audio cannot be converted, and (fileTooLong) beyond the
    // length limit.
    std::vector<float> readAudioFileSamples(const QString& path) const;

    struct SourceTrack {
        std::vector<float> samples;
        // Chunks of the source that could not be read, held no samples, or lay beyond the
        // length limit. Their time becomes silence.
        int unreadableChunks = 0;
    };
    // One source's chunks laid end to end in start order. Never throws for a chunk.
    SourceTrack buildSourceTrack(const std::vector<MeetingChunk>& chunks, MeetingAudioSource source) const;

    // Writes the track as AAC in MPEG-4 (16 kHz, one channel, 32 kbit/s, 0600), replacing
    // `destination` only once the new file is complete. An empty track gives a valid file
    // without audio. Throws MeetingFileError, or MeetingEngineError(audioFormat) when the
    // encoder cannot be made.
    void exportCompressedAudio(const std::vector<float>& track, const QString& destination) const;

    // Cuts an audio file into chunk files with sidecars in the capture folder, starting at
    // 0 s, each `chunkSeconds` long except the last; answers the audio's length in seconds.
    // The file is read block by block, never whole. Throws as readAudioFileSamples does,
    // MeetingEngineError(invalidFile) when it holds no audio, (fileTooLong) beyond the length
    // limit, and the chunk writer's errors. Chunks written before a failure stay, complete
    // with their sidecars. `chunkSeconds` must give at least one whole frame.
    double importAudioFileAsChunks(const QString& audioFile, const QString& captureFolder, MeetingAudioSource source,
                                   double chunkSeconds) const;

private:
    MeetingFileSystem& m_files;
    qint64 m_maximumSamples;
};
