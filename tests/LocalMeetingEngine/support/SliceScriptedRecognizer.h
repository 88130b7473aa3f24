#pragma once

#include "WhisperInference/WhisperRecognizer.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// A recogniser for tracks whose samples hold their own index (sample i is i, exact up to
// 2^24): each slice tells where in its track it starts, so the script answers per region.
// Records every decode; decodes can be held until released or cancelled. Any thread.
class SliceScriptedRecognizer final : public WhisperRecognizer, public std::enable_shared_from_this<SliceScriptedRecognizer> {
public:
    struct Slice {
        double startSeconds = 0; // in the track
        double lengthSeconds = 0;
        DecodingOptions options;
    };
    // The answer for a slice: nothing for an absent entry.
    using Script = std::function<std::optional<TranscriptionResult>(const Slice&)>;

    explicit SliceScriptedRecognizer(Script script);

    // Decodes (those `which` picks, else all) wait until `release()` or their cancellation.
    void hold(std::function<bool(const Slice&)> which = {});
    void release();

    std::vector<Slice> started() const;
    int endedCount() const;
    int maxConcurrent() const;
    int loadCount() const;
    bool isLoaded() const override;

    void load(const QString& modelFolder, std::shared_ptr<const WhisperTokenizer> tokenizer) override;
    void unload() override;
    std::shared_ptr<const WhisperRecognizer> snapshot() const override { return shared_from_this(); }
    TranscriptionResult transcribe(std::span<const float> samples, const DecodingOptions& options,
                                   const CancellationToken& cancel = CancellationToken()) const override;
    std::vector<std::optional<TranscriptionResult>> transcribe(const std::vector<std::span<const float>>& slices,
                                                               const DecodingOptions& options,
                                                               const CancellationToken& cancel = CancellationToken()) const override;

    // Track samples that name their own index.
    static std::vector<float> indexedSamples(size_t count);
    // A result in `language` with one segment per (start, end, text) of the slice.
    struct Piece {
        double start = 0;
        double end = 0;
        QString text;
    };
    static TranscriptionResult result(const QString& language, const std::vector<Piece>& pieces);

private:
    Script m_script;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    mutable std::vector<Slice> m_started;
    mutable int m_running = 0;
    mutable int m_maxRunning = 0;
    mutable int m_ended = 0;
    bool m_held = false;
    std::function<bool(const Slice&)> m_holdWhich;
    bool m_loaded = false;
    int m_loads = 0;
};
