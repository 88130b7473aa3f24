/*
 * Turns audio samples into timed text segments by decoding the mel spectrogram one window at a
 * time. transcribe computes the spectrogram once. For each window it encodes the audio, fills the
 * cross-attention cache, picks or detects a language, and calls decodeWindow. decodeWindow repeats
 * attempt at rising temperatures until quality checks pass. attempt feeds initialTokens to the
 * model, then takes one token per step after filterLogits masks what the rules forbid. The kept
 * tokens are split at timestamp pairs into segments, and seek moves on to where the last complete
 * segment ended. Working buffers and caches come from the DecodeSlot and are reset or overwritten
 * for each window and attempt.
 */
#include "WhisperInference/WhisperDecoder.h"

#include "WhisperInference/MelSpectrogram.h"
#include "WhisperInference/TensorOps.h"
#include "WhisperInference/DecodeSlot.h"
#include "WhisperInference/ThreadPool.h"
#include "WhisperInference/WhisperError.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace {

constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
// Timestamp n marks n × 0.02 s, so it lies n × 2 mel frames into the window. For example,
// timestamp 150 is 300 frames, or 3 s.
constexpr int framesPerTimestamp = 2; // 0.02 s per timestamp, 0.01 s per mel frame

// Log-softmax of `logits` into `out` (float, with a double sum for accuracy).
void logSoftmax(const std::vector<float>& logits, std::vector<float>& out)
{
    // Subtracting the peak keeps exp from overflowing. A row whose peak is not finite, as when
    // every entry is masked to -inf, becomes all -inf instead of NaN.
    const float peak = *std::max_element(logits.begin(), logits.end());
    out.resize(logits.size());
    if (!std::isfinite(peak)) {
        std::fill(out.begin(), out.end(), negativeInfinity);
        return;
    }
    for (size_t i = 0; i < logits.size(); ++i)
        out[i] = logits[i] - peak;
    // The exponentials go into a copy because out must keep the shifted logits for the final
    // subtraction.
    std::vector<float> exps(out);
    TensorOps::expInPlace(exps.data(), int(exps.size()));
    const double sum = std::accumulate(exps.begin(), exps.end(), 0.0);
    const float logSum = float(std::log(sum));
    for (float& v : out)
        v -= logSum;
}

// Derives a separate 64-bit seed for each pair of window index and attempt number. A rerun with
// the same seed draws the same tokens, while each retry draws differently.
std::uint64_t mixSeed(std::uint64_t seed, std::uint64_t a, std::uint64_t b)
{
    std::uint64_t z = seed ^ (a * 0x9e3779b97f4a7c15ull) ^ (b * 0xc2b2ae3d27d4eb4full);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

} // namespace

WhisperDecoder::WhisperDecoder(std::shared_ptr<const WhisperModel> model, std::shared_ptr<const WhisperTokenizer> tokenizer,
                               const DecodingOptions& options, DecodeSlot& slot, CancellationToken cancel)
    : m_model(std::move(model))
    , m_tokenizer(std::move(tokenizer))
    , m_options(options)
    , m_slot(slot)
    , m_pool(slot.pool)
    , m_cancel(std::move(cancel))
{
    const int vocab = m_model->config().vocabSize;
    const WhisperSpecialTokens& s = m_tokenizer->specialTokens();
    // Builds a per-id mask of tokens no step may pick. It covers ids the tokenizer cannot map and
    // every special id above endOfText except timestamps; endOfText itself stays allowed.
    m_neverSampled.assign(size_t(vocab), false);
    for (int id = 0; id < vocab; ++id) {
        const bool known = id < m_tokenizer->size() && m_tokenizer->idToToken(id).has_value();
        const bool control = id > s.endOfText && !s.isTimestamp(id);
        m_neverSampled[size_t(id)] = !known || control;
    }
    // Suppress ids outside the vocabulary are ignored rather than rejected.
    for (int id : m_options.suppressTokens)
        if (id >= 0 && id < vocab)
            m_neverSampled[size_t(id)] = true;
    // Without timestamps the whole timestamp range is masked, clipped to the vocabulary size.
    if (m_options.withoutTimestamps)
        for (int id = s.timestampBegin; id < std::min(vocab, s.timestampBegin + WhisperSpecialTokens::timestampCount); ++id)
            m_neverSampled[size_t(id)] = true;

    // These checks run after the mask is built, so a throw here still leaves no decoder.
    if (m_options.sampleLength < 1)
        throw WhisperError(WhisperError::Kind::InvalidOptions, QStringLiteral("The sample length must be at least 1"));
    if (m_options.temperature < 0 || m_options.temperatureIncrementOnFallback < 0 || m_options.temperatureFallbackCount < 0)
        throw WhisperError(WhisperError::Kind::InvalidOptions, QStringLiteral("Temperatures and the fallback count must not be negative"));
    // A forced language must resolve here, so transcribe can dereference its token without
    // checking.
    if (m_options.language && !m_tokenizer->languageToken(*m_options.language))
        throw WhisperError(WhisperError::Kind::InvalidOptions,
                           QStringLiteral("The tokenizer has no language token for \"%1\"").arg(*m_options.language));
}

int WhisperDecoder::encoderFrames(int audioFrames)
{
    // Rounds the audio length plus a margin up to a multiple of contextStepFrames. Anything above
    // shortContextLimitFrames uses the full window instead.
    const int wanted = (audioFrames + contextMarginFrames + contextStepFrames - 1) / contextStepFrames * contextStepFrames;
    return wanted > shortContextLimitFrames ? MelSpectrogram::windowFrames : wanted;
}

// Returns the text's UTF-8 length divided by its zlib-compressed length, so repetitive text scores
// high. Empty text or a compression failure gives 0, which no positive threshold rejects.
float WhisperDecoder::compressionRatio(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty())
        return 0.0f;
    uLongf size = compressBound(uLong(bytes.size()));
    std::vector<Bytef> compressed(size);
    if (compress2(compressed.data(), &size, reinterpret_cast<const Bytef*>(bytes.constData()), uLong(bytes.size()),
                  Z_DEFAULT_COMPRESSION)
        != Z_OK)
        return 0.0f;
    return float(double(bytes.size()) / double(size));
}

TranscriptionResult WhisperDecoder::transcribe(std::span<const float> samples)
{
    const WhisperConfig& config = m_model->config();
    const MelSpectrogram front(config.numMelBins);
    m_cancel.throwIfCancelled();
    const MelSpectrogram::Mel mel = front.compute(samples);
    // seek is bounded by the frames that samples actually fill, not by mel.frames.
    const int contentFrames = int(samples.size() / MelSpectrogram::hopLength);

    TranscriptionResult result;
    std::optional<int> languageToken;
    // Uses the forced language first, then English when detection is off. Otherwise languageToken
    // stays empty until the first window detects one, and that choice is reused for every later
    // window.
    if (m_options.language) {
        languageToken = *m_tokenizer->languageToken(*m_options.language);
        result.language = *m_options.language;
    } else if (!m_options.detectLanguage) {
        const auto english = m_tokenizer->languageToken(QStringLiteral("en"));
        if (!english)
            throw WhisperError(WhisperError::Kind::InvalidOptions, QStringLiteral("No language was given and the tokenizer has no English token"));
        languageToken = *english;
        result.language = QStringLiteral("en");
    }

    std::vector<float>& window = m_slot.window;
    int seek = 0;
    int windowIndex = 0;
    double previousEnd = 0;
    // Each pass decodes the window that starts at frame seek. seek grows by at least one frame per
    // pass, because an advance of 0 or less falls back to windowFrames.
    while (seek < contentFrames) {
        m_cancel.throwIfCancelled();
        const int windowFrames = std::min(MelSpectrogram::windowFrames, contentFrames - seek);
        const int contextFrames = m_options.fitEncoderToAudio ? encoderFrames(windowFrames) : MelSpectrogram::windowFrames;
        // The buffer is zero-filled to contextFrames, so a short final window is padded with zeros
        // after its audio.
        window.assign(size_t(config.numMelBins) * size_t(contextFrames), 0.0f);
        // mel.values is band-major with mel.frames values per band. Each band's frames starting at
        // seek are copied into that band's row of contextFrames.
        for (int b = 0; b < config.numMelBins; ++b)
            std::copy_n(&mel.values[size_t(b) * size_t(mel.frames) + size_t(seek)], windowFrames,
                        &window[size_t(b) * size_t(contextFrames)]);
        const std::span<const float> encoded = m_model->encode(window, contextFrames, m_pool, m_slot.encoder);
        // The encoder's key buffer is free once it is done: it holds the cross keys on the way.
        m_model->crossCache(encoded, m_pool, m_slot.cross, m_slot.encoder.k);
        const WhisperModel::CrossCache& cross = m_slot.cross;
        m_cancel.throwIfCancelled();
        if (!languageToken)
            languageToken = detectLanguage(cross, result);

        const std::vector<int> initial = initialTokens(*languageToken);
        // windowIndex only feeds the seed mix, so each window draws from its own random stream.
        const Attempt best = decodeWindow(cross, initial, windowFrames, windowIndex++, result.fallbacks);
        const double windowStart = seek * 0.01;
        const double windowEnd = windowStart + windowFrames * 0.01;

        // A window judged silent adds no segments and is skipped whole.
        if (isSilence(best)) {
            seek += windowFrames;
            continue;
        }

        const WhisperSpecialTokens& s = m_tokenizer->specialTokens();
        struct Piece {
            std::vector<int> tokens;
            double start;
            double end;
        };
        std::vector<Piece> pieces;
        int advance = windowFrames;
        const std::vector<int>& tokens = best.tokens;
        if (m_options.withoutTimestamps) {
            pieces.push_back({tokens, windowStart, windowEnd});
        } else {
            // Two timestamps in a row close one segment and open the next. For example, tokens
            // <0.00> a b <1.20> <1.20> c <2.40> give pairs [4]. The lone closing <2.40> appends 7,
            // yielding pieces <0.00> a b <1.20> and <1.20> c <2.40>.
            std::vector<size_t> pairs; // index of the second timestamp of each adjacent pair
            for (size_t i = 1; i < tokens.size(); ++i)
                if (s.isTimestamp(tokens[i]) && s.isTimestamp(tokens[i - 1]))
                    pairs.push_back(i);
            const size_t n = tokens.size();
            const bool endsOnLoneTimestamp = n >= 2 && s.isTimestamp(tokens[n - 1]) && !s.isTimestamp(tokens[n - 2]);
            if (!pairs.empty()) {
                if (endsOnLoneTimestamp)
                    pairs.push_back(n);
                size_t from = 0;
                for (size_t to : pairs) {
                    const std::vector<int> part(tokens.begin() + std::ptrdiff_t(from), tokens.begin() + std::ptrdiff_t(to));
                    pieces.push_back({part, windowStart + s.timestampSeconds(part.front()), windowStart + s.timestampSeconds(part.back())});
                    from = to;
                }
                // If the tokens stop inside an unfinished segment, the text after the last pair is
                // dropped. The next window starts at that pair's first timestamp. For example,
                // timestamp offset 600 (12 s) gives an advance of 1200 frames.
                if (!endsOnLoneTimestamp)
                    advance = (tokens[from - 1] - s.timestampBegin) * framesPerTimestamp;
            } else {
                // With no pair, the whole window becomes one piece. It ends at the last timestamp,
                // unless that timestamp is timestampBegin, in which case it runs to the window's
                // end.
                double end = windowEnd;
                for (auto it = tokens.rbegin(); it != tokens.rend(); ++it)
                    if (s.isTimestamp(*it)) {
                        if (*it != s.timestampBegin)
                            end = windowStart + s.timestampSeconds(*it);
                        break;
                    }
                pieces.push_back({tokens, windowStart, end});
            }
            // A full window with audio after it: a last segment that reaches into the final
            // clip time is decoded again together with the audio that follows.
            const bool moreAudio = seek + windowFrames < contentFrames;
            // advance is in mel frames, at 100 per second. A last piece starting 27.5 s into the
            // window gives 2750, so that audio is decoded again in the next window.
            if (moreAudio && windowFrames == MelSpectrogram::windowFrames && pieces.size() > 1
                && pieces.back().end > windowEnd - double(m_options.windowClipTime)) {
                advance = int(std::lround((pieces.back().start - windowStart) * 100.0));
                pieces.pop_back();
            }
        }

        // Text tokens are those below endOfText. A piece with none, such as bare timestamps, adds
        // no segment.
        for (const Piece& piece : pieces) {
            std::vector<int> textTokens;
            for (int id : piece.tokens)
                if (id < s.endOfText)
                    textTokens.push_back(id);
            if (textTokens.empty())
                continue;
            TranscriptionSegment segment;
            segment.text = m_tokenizer->decode(m_options.skipSpecialTokens ? textTokens : piece.tokens, m_options.skipSpecialTokens);
            segment.tokens = piece.tokens;
            // Starts are kept no earlier than the previous segment's end and inside the window,
            // and ends no earlier than their start. Segments therefore never overlap or run
            // backwards, even across windows.
            const double earliest = std::min(std::max(windowStart, previousEnd), windowEnd);
            segment.start = std::clamp(piece.start, earliest, windowEnd);
            segment.end = std::clamp(piece.end, segment.start, windowEnd);
            segment.averageLogProbability = best.averageLogProbability;
            segment.compressionRatio = best.compressionRatio;
            segment.noSpeechProbability = best.noSpeechProbability;
            segment.temperature = best.temperature;
            previousEnd = segment.end;
            result.segments.push_back(std::move(segment));
        }
        seek += advance > 0 ? advance : windowFrames;
    }
    return result;
}

int WhisperDecoder::detectLanguage(const WhisperModel::CrossCache& cross, TranscriptionResult& result)
{
    std::vector<std::pair<QString, int>> candidates;
    // An empty list means every language the tokenizer knows. Listed codes without a token are
    // dropped silently.
    if (m_options.detectionLanguages.isEmpty()) {
        for (const auto& [code, id] : m_tokenizer->languageTokens())
            candidates.emplace_back(code, id);
    } else {
        for (const QString& code : m_options.detectionLanguages)
            if (const auto id = m_tokenizer->languageToken(code))
                candidates.emplace_back(code, *id);
    }
    // Ids past the model's vocabulary would index outside the logits.
    std::erase_if(candidates, [&](const auto& c) { return c.second >= m_model->config().vocabSize; });
    if (candidates.empty())
        throw WhisperError(WhisperError::Kind::InvalidOptions, QStringLiteral("None of the detection languages has a language token"));

    WhisperModel::SelfCache& cache = m_slot.self;
    cache.reset();
    const int sot = m_tokenizer->specialTokens().startOfTranscript;
    const int row = 0;
    // Runs one decoder step on startOfTranscript alone, and compares the language tokens' logits
    // at that step.
    const std::vector<float> logits = m_model->decode(std::span<const int>(&sot, 1), cache, cross, std::span<const int>(&row, 1), m_pool);

    // Softmax over the candidates only, so their probabilities sum to one among themselves. For
    // example, logits 2 and 0 give about 0.88 and 0.12.
    float peak = negativeInfinity;
    for (const auto& c : candidates)
        peak = std::max(peak, logits[size_t(c.second)]);
    double sum = 0;
    for (const auto& c : candidates)
        sum += std::exp(double(logits[size_t(c.second)] - peak));
    size_t best = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        result.languageProbabilities[candidates[i].first] = float(std::exp(double(logits[size_t(candidates[i].second)] - peak)) / sum);
        // The strict comparison keeps the earliest candidate when logits tie.
        if (logits[size_t(candidates[i].second)] > logits[size_t(candidates[best].second)])
            best = i;
    }
    result.language = candidates[best].first;
    return candidates[best].second;
}

std::vector<int> WhisperDecoder::prefixTokens() const
{
    const WhisperSpecialTokens& s = m_tokenizer->specialTokens();
    std::vector<int> prefix;
    // Keeps only text ids, plus timestamps when they are allowed. Negative ids and other specials
    // are dropped.
    for (int id : m_options.prefixTokens)
        if (id >= 0 && (id < s.endOfText || (!m_options.withoutTimestamps && s.isTimestamp(id))))
            prefix.push_back(id);
    return prefix;
}

std::vector<int> WhisperDecoder::initialTokens(int languageToken) const
{
    const WhisperSpecialTokens& s = m_tokenizer->specialTokens();
    std::vector<int> tokens;
    std::vector<int> prompt;
    for (int id : m_options.promptTokens)
        if (id >= 0 && id < s.endOfText)
            prompt.push_back(id);
    // The prompt is capped at half the context minus one and keeps its latest tokens. For example,
    // context 448 allows 223 prompt tokens, and the oldest ones of a longer prompt are cut.
    const size_t maxPrompt = size_t(m_model->config().maxTargetPositions / 2 - 1);
    if (!prompt.empty()) {
        tokens.push_back(s.startOfPrevious);
        const size_t skip = prompt.size() > maxPrompt ? prompt.size() - maxPrompt : 0;
        tokens.insert(tokens.end(), prompt.begin() + std::ptrdiff_t(skip), prompt.end());
    }
    // The full order is startOfPrevious and prompt, startOfTranscript, language, task, optional
    // noTimestamps, then the prefix.
    tokens.push_back(s.startOfTranscript);
    tokens.push_back(languageToken);
    tokens.push_back(m_options.task == WhisperTask::Translate ? s.translate : s.transcribe);
    if (m_options.withoutTimestamps)
        tokens.push_back(s.noTimestamps);
    const std::vector<int> prefix = prefixTokens();
    tokens.insert(tokens.end(), prefix.begin(), prefix.end());
    // At least one position must stay free, so the sampling budget in attempt is always at least
    // 1.
    if (int(tokens.size()) >= m_model->config().maxTargetPositions)
        throw WhisperError(WhisperError::Kind::InvalidOptions, QStringLiteral("The prompt leaves no room in the decoder's context"));
    return tokens;
}

bool WhisperDecoder::isSilence(const Attempt& a) const
{
    // A window is silent only when its no-speech probability exceeds the threshold. If a
    // log-probability threshold is also set, the average must fall below it too. A NaN probability
    // never counts as silent.
    if (!m_options.noSpeechThreshold || !(a.noSpeechProbability > *m_options.noSpeechThreshold))
        return false;
    return !m_options.logProbThreshold || a.averageLogProbability < *m_options.logProbThreshold;
}

WhisperDecoder::Attempt WhisperDecoder::decodeWindow(const WhisperModel::CrossCache& cross, const std::vector<int>& initial,
                                                     int windowFrames, int windowIndex, int& fallbacks)
{
    Attempt last;
    for (int i = 0; i <= m_options.temperatureFallbackCount; ++i) {
        // Attempt i uses temperature + i × increment. For example, 0 and 0.2 with 5 fallbacks try
        // 0, 0.2, and so on up to 1.0. A zero increment stops after the first attempt, and only
        // real retries are counted in fallbacks.
        const float temperature = m_options.temperature + float(i) * m_options.temperatureIncrementOnFallback;
        if (i > 0) {
            if (m_options.temperatureIncrementOnFallback <= 0)
                break;
            ++fallbacks;
        }
        last = attempt(cross, initial, windowFrames, temperature, mixSeed(m_options.seed, std::uint64_t(windowIndex), std::uint64_t(i)));
        bool retry = false;
        if (m_options.compressionRatioThreshold && last.compressionRatio > *m_options.compressionRatioThreshold)
            retry = true;
        if (m_options.logProbThreshold && last.averageLogProbability < *m_options.logProbThreshold)
            retry = true;
        if (m_options.firstTokenLogProbThreshold && last.firstTokenLogProbability < *m_options.firstTokenLogProbThreshold)
            retry = true;
        // A silent result is accepted without a retry, and transcribe then skips it.
        if (isSilence(last))
            retry = false;
        if (!retry)
            break;
    }
    // When every retry fails the checks, the last attempt is returned, whatever its scores.
    return last;
}

WhisperDecoder::Attempt WhisperDecoder::attempt(const WhisperModel::CrossCache& cross, const std::vector<int>& initial,
                                                int windowFrames, float temperature, std::uint64_t seed)
{
    const WhisperSpecialTokens& s = m_tokenizer->specialTokens();
    const int vocab = m_model->config().vocabSize;
    const int context = m_model->config().maxTargetPositions;
    WhisperModel::SelfCache& cache = m_slot.self;
    cache.reset();

    // Logits are requested for two rows: the startOfTranscript row gives the no-speech
    // probability, and the last row gives the first token to choose. first holds vocab floats per
    // row, in that order.
    const int sotRow = int(std::find(initial.begin(), initial.end(), s.startOfTranscript) - initial.begin());
    const int lastRow = int(initial.size()) - 1;
    const std::vector<int> rows{sotRow, lastRow};
    const std::vector<float> first = m_model->decode(initial, cache, cross, rows, m_pool);

    Attempt a;
    a.temperature = temperature;
    {
        std::vector<float> sotLogits(first.begin(), first.begin() + vocab);
        std::vector<float> logProbs;
        logSoftmax(sotLogits, logProbs);
        // A noSpeech id outside the vocabulary gives probability 0.
        a.noSpeechProbability = s.noSpeech < vocab ? std::exp(logProbs[size_t(s.noSpeech)]) : 0.0f;
    }
    std::vector<float> logits(first.begin() + vocab, first.end());

    // Forced prefix tokens are part of the output.
    std::vector<int> sampled = prefixTokens();

    std::mt19937_64 random(seed);
    std::vector<float> logProbs;
    double sum = 0;
    int counted = 0;
    // Caps the steps so that the initial tokens plus the new ones never exceed maxTargetPositions.
    // The budget is at least 1, because initialTokens leaves room.
    const int budget = std::min(m_options.sampleLength, context - int(initial.size()));
    for (int step = 0; step < budget; ++step) {
        m_cancel.throwIfCancelled();
        filterLogits(logits, sampled, windowFrames);
        if (!std::isfinite(*std::max_element(logits.begin(), logits.end())))
            break; // the rules leave nothing to sample: the window ends here
        logSoftmax(logits, logProbs);

        int token = 0;
        // Temperature 0 is greedy: it takes the highest filtered logit, and the lowest id on ties.
        if (temperature <= 0) {
            token = int(std::max_element(logits.begin(), logits.end()) - logits.begin());
        } else {
            // Otherwise samples among the topK highest logits, or all of them when topK is 0 or
            // less. Each weight is exp((logit − top) / temperature), and masked tokens get weight
            // 0.
            std::vector<int> order(static_cast<size_t>(vocab));
            std::iota(order.begin(), order.end(), 0);
            const int k = m_options.topK > 0 ? std::min(m_options.topK, vocab) : vocab;
            std::partial_sort(order.begin(), order.begin() + k, order.end(),
                              [&](int x, int y) { return logits[size_t(x)] > logits[size_t(y)]; });
            std::vector<double> weights(static_cast<size_t>(k));
            for (int i = 0; i < k; ++i)
                weights[size_t(i)] = std::isfinite(logits[size_t(order[size_t(i)])])
                    ? std::exp(double(logits[size_t(order[size_t(i)])] - logits[size_t(order[0])]) / temperature)
                    : 0.0;
            std::discrete_distribution<int> pick(weights.begin(), weights.end());
            token = order[size_t(pick(random))];
        }
        // The log-probability comes from the untempered filtered logits, whatever the temperature.
        const float logProb = logProbs[size_t(token)];
        if (counted == 0)
            a.firstTokenLogProbability = logProb;
        sum += logProb;
        ++counted;
        // endOfText counts toward the average log-probability but is not kept in the tokens.
        if (token == s.endOfText)
            break;
        sampled.push_back(token);
        // No decode runs after the final step, since its logits would go unused.
        if (step + 1 == budget)
            break;
        const int row = 0;
        // Only the new token is fed to the model; earlier ones are held in the self-attention
        // cache.
        logits = m_model->decode(std::span<const int>(&token, 1), cache, cross, std::span<const int>(&row, 1), m_pool);
    }
    a.tokens = std::move(sampled);
    // If filtering leaves nothing on the first step, no token is counted and the average is 0.
    a.averageLogProbability = counted > 0 ? float(sum / counted) : 0.0f;
    std::vector<int> textTokens;
    for (int id : a.tokens)
        if (id < s.endOfText)
            textTokens.push_back(id);
    // The text for the compression check excludes specials, so timestamps do not affect the ratio.
    a.text = m_tokenizer->decode(textTokens);
    a.compressionRatio = compressionRatio(a.text);
    return a;
}

void WhisperDecoder::filterLogits(std::vector<float>& logits, const std::vector<int>& sampled, int windowFrames) const
{
    const WhisperSpecialTokens& s = m_tokenizer->specialTokens();
    const int vocab = int(logits.size());
    for (int id = 0; id < vocab; ++id)
        if (m_neverSampled[size_t(id)])
            logits[size_t(id)] = negativeInfinity;
    const size_t generated = sampled.size();
    // With suppressBlank, the first token may be neither endOfText nor any token that encodes a
    // single space.
    if (m_options.suppressBlank && generated == 0) {
        logits[size_t(s.endOfText)] = negativeInfinity;
        for (int id : m_tokenizer->encode(QStringLiteral(" ")))
            if (id < vocab)
                logits[size_t(id)] = negativeInfinity;
    }
    if (m_options.withoutTimestamps)
        return;

    const int first = s.timestampBegin;
    const int last = std::min(vocab, s.timestampBegin + WhisperSpecialTokens::timestampCount);
    auto suppressText = [&] { std::fill(logits.begin(), logits.begin() + std::min(vocab, s.endOfText), negativeInfinity); };
    auto suppressTimestampsBelow = [&](int id) {
        for (int t = first; t < std::min(id, last); ++t)
            logits[size_t(t)] = negativeInfinity;
    };

    // None past the audio of the window.
    const int lastInWindow = first + windowFrames / framesPerTimestamp;
    // lastInWindow is the timestamp at the window's end. For example, 1000 frames allows
    // timestamps up to timestampBegin + 500, or 10 s.
    for (int t = lastInWindow + 1; t < last; ++t)
        logits[size_t(t)] = negativeInfinity;

    // The first token must be a timestamp, so text and endOfText are masked.
    if (generated == 0) {
        suppressText();
        logits[size_t(s.endOfText)] = negativeInfinity;
        if (m_options.maxInitialTimestamp) {
            // maxInitialTimestamp is given in seconds and rounded to a timestamp id. For example,
            // 1.0 s allows timestamps up to timestampBegin + 50.
            const int latest = first + int(std::lround(*m_options.maxInitialTimestamp / WhisperSpecialTokens::secondsPerTimestamp));
            for (int t = latest + 1; t < last; ++t)
                logits[size_t(t)] = negativeInfinity;
        }
    } else {
        const bool lastWasTimestamp = s.isTimestamp(sampled[generated - 1]);
        // With one token sampled, the missing one before it counts as a timestamp. A lone opening
        // timestamp is thus treated like a closed pair, and text must follow it.
        const bool penultimateWasTimestamp = generated < 2 || s.isTimestamp(sampled[generated - 2]);
        if (lastWasTimestamp) {
            if (penultimateWasTimestamp)
                suppressTimestampsBelow(last); // a pair is closed: text or the end follows
            else
                suppressText(); // an open segment: its closing timestamp or the end follows
        }
        for (auto it = sampled.rbegin(); it != sampled.rend(); ++it)
            if (s.isTimestamp(*it)) {
                // A segment may end where it starts; the next one starts after the last end.
                const int floor = lastWasTimestamp && !penultimateWasTimestamp ? *it : *it + 1;
                suppressTimestampsBelow(floor);
                break;
            }
    }

    // Timestamps together likelier than any single text token: take a timestamp.
    std::vector<float> logProbs;
    // Compares the total probability of all timestamps with the best single text token, in log
    // space.
    logSoftmax(logits, logProbs);
    double timestampMass = 0;
    for (int t = first; t < last; ++t)
        timestampMass += std::exp(double(logProbs[size_t(t)]));
    float bestText = negativeInfinity;
    for (int id = 0; id < std::min(vocab, s.endOfText); ++id)
        bestText = std::max(bestText, logProbs[size_t(id)]);
    // For example, timestamps sharing 0.6 against a best text token of 0.3 force a timestamp to be
    // taken.
    if (timestampMass > 0 && std::log(timestampMass) > double(bestText))
        suppressText();
}
