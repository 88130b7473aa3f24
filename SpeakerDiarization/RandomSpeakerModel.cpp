/*
 * Builds a speaker model folder of four bundles filled with pseudo-random but reproducible
 * weights. For each bundle, a writer collects named float tensors. Each tensor is drawn from its
 * own stream, derived from the bundle seed and the tensor name. The writer then saves a
 * config.json and, unless only a config is wanted, a weights file: a length-prefixed JSON header
 * followed by the raw little-endian floats. Any folder or file that cannot be written aborts with
 * a SpeakerModelError.
 */
#include "SpeakerDiarization/RandomSpeakerModel.h"

#include "SpeakerDiarization/SpeakerDiarizationPipeline.h"
#include "SpeakerDiarization/SpeakerModelError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QtEndian>

#include <cmath>
#include <functional>

namespace {

// Advances the caller's state by a fixed increment and scrambles the result with xor-shifts and
// multiplications. Repeated calls on one state therefore give a deterministic 64-bit sequence that
// depends only on its starting value.
std::uint64_t splitMix(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// The values are stored flat, and their count equals the product of the shape's dimensions.
struct Tensor {
    QString name;
    std::vector<std::int64_t> shape;
    std::vector<float> values;
};

class BundleWriter {
public:
    BundleWriter(std::uint64_t seed)
        : m_seed(seed)
    {
    }

    // Uniform values in [centre - bound, centre + bound), 24 random bits each.
    void uniform(const QString& name, std::vector<std::int64_t> shape, float bound, float centre = 0.0f)
    {
        // An empty shape gives count 1, a scalar; any zero dimension gives no values.
        std::int64_t count = 1;
        for (auto s : shape)
            count *= s;
        const QByteArray digest = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256);
        // Each tensor is seeded from the seed XOR the first 8 bytes of its name's SHA-256. Its
        // values therefore do not depend on how many tensors were drawn before it, so adding or
        // reordering calls leaves the other tensors unchanged.
        std::uint64_t state = m_seed ^ qFromLittleEndian<quint64>(digest.constData());
        Tensor t{name, std::move(shape), std::vector<float>(std::size_t(count))};
        for (float& v : t.values) {
            // The top 24 bits divided by 2^24 give a value in [0, 1) that a float holds exactly.
            // For example, bound 0.1 with centre 1.0 maps it to [0.9, 1.1), and bound 0 makes
            // every value equal the centre.
            const float unit = float(splitMix(state) >> 40) * (1.0f / 16777216.0f);
            v = centre + (unit * 2.0f - 1.0f) * bound;
        }
        m_tensors.push_back(std::move(t));
    }
    void add(Tensor t) { m_tensors.push_back(std::move(t)); }
    std::vector<Tensor>& tensors() { return m_tensors; }

    // Writes config.json first; with withWeights false, that is the only file. QSaveFile replaces
    // its target only on commit, so a failed write leaves any earlier file in place.
    void save(const QString& folder, const QJsonObject& config, bool withWeights) const
    {
        if (!QDir().mkpath(folder))
            fail(folder);
        QSaveFile configFile(QDir(folder).filePath(QStringLiteral("config.json")));
        if (!configFile.open(QIODevice::WriteOnly))
            fail(configFile.fileName());
        configFile.write(QJsonDocument(config).toJson());
        if (!configFile.commit())
            fail(configFile.fileName());
        if (!withWeights)
            return;
        QJsonObject header;
        std::int64_t offset = 0;
        // Each header entry gives the tensor's byte range in the data section. The ranges run back
        // to back in the same order as the data loop below. For example, a {1} tensor followed by
        // a {60} tensor gets [0, 4] and [4, 244], at 4 bytes per F32 value.
        for (const Tensor& t : m_tensors) {
            QJsonArray shape;
            for (auto s : t.shape)
                shape.append(qint64(s));
            const std::int64_t bytes = std::int64_t(t.values.size()) * 4;
            header.insert(t.name, QJsonObject{{QStringLiteral("dtype"), QStringLiteral("F32")},
                                              {QStringLiteral("shape"), shape},
                                              {QStringLiteral("data_offsets"), QJsonArray{qint64(offset), qint64(offset + bytes)}}});
            offset += bytes;
        }
        header.insert(QStringLiteral("__metadata__"), QJsonObject{{QStringLiteral("format"), QStringLiteral("pt")}});
        QByteArray headerBytes = QJsonDocument(header).toJson(QJsonDocument::Compact);
        // Space padding keeps the header valid JSON while making the data start at a multiple of 8
        // bytes after the 8-byte prefix.
        while (headerBytes.size() % 8 != 0)
            headerBytes.append(' ');
        QSaveFile weights(QDir(folder).filePath(QStringLiteral("model.safetensors")));
        if (!weights.open(QIODevice::WriteOnly))
            fail(weights.fileName());
        uchar length[8];
        // The little-endian length prefix counts the padded header, so a reader finds the data
        // directly after it.
        qToLittleEndian<quint64>(quint64(headerBytes.size()), length);
        weights.write(reinterpret_cast<const char*>(length), 8);
        weights.write(headerBytes);
        for (const Tensor& t : m_tensors) {
            // Converting into a copy makes the file little-endian on any host and leaves the
            // stored tensors untouched.
            std::vector<float> little(t.values.size());
            for (std::size_t i = 0; i < little.size(); ++i)
                little[i] = qToLittleEndian(t.values[i]);
            weights.write(reinterpret_cast<const char*>(little.data()), qint64(little.size() * 4));
        }
        if (!weights.commit())
            fail(weights.fileName());
    }

private:
    [[noreturn]] static void fail(const QString& path)
    {
        throw SpeakerModelError(SpeakerModelError::Kind::FileUnreadable, QStringLiteral("%1 cannot be written").arg(path));
    }

    std::uint64_t m_seed;
    std::vector<Tensor> m_tensors;
};

// Reciprocal square root of the fan-in: 128 gives about 0.088, and 256 gives 0.0625.
float fanInBound(std::int64_t fanIn)
{
    return float(1.0 / std::sqrt(double(fanIn)));
}

void writeSegmenter(const QString& folder, std::uint64_t seed)
{
    const QJsonObject config{
        {QStringLiteral("model_type"), QStringLiteral("pyannote-segmentation-3")},
        {QStringLiteral("sample_rate"), 16000},
        {QStringLiteral("window_samples"), 160000},
        {QStringLiteral("sincnet_filters"), 80},
        {QStringLiteral("sincnet_kernel_size"), 251},
        {QStringLiteral("sincnet_stride"), 10},
        {QStringLiteral("conv_channels"), 60},
        {QStringLiteral("conv_kernel_size"), 5},
        {QStringLiteral("pool_size"), 3},
        {QStringLiteral("lstm_hidden_size"), 128},
        {QStringLiteral("lstm_layers"), 4},
        {QStringLiteral("linear_hidden_size"), 128},
        {QStringLiteral("linear_layers"), 2},
        {QStringLiteral("num_speakers"), 3},
        {QStringLiteral("max_speakers_per_frame"), 2},
    };
    BundleWriter w(seed);
    w.uniform(QStringLiteral("sincnet.wav_norm.weight"), {1}, 0.1f, 1.0f);
    w.uniform(QStringLiteral("sincnet.wav_norm.bias"), {1}, 0.01f);
    // The filter-bank convolution gets no bias tensor; SegmentationModel reads biases only for
    // convolutions 1 and 2.
    w.uniform(QStringLiteral("sincnet.conv.0.weight"), {80, 1, 251}, fanInBound(251));
    // Fan-in 400 is 80 input channels times 5 taps, and 300 below is 60 times 5.
    w.uniform(QStringLiteral("sincnet.conv.1.weight"), {60, 80, 5}, fanInBound(400));
    w.uniform(QStringLiteral("sincnet.conv.1.bias"), {60}, fanInBound(400));
    w.uniform(QStringLiteral("sincnet.conv.2.weight"), {60, 60, 5}, fanInBound(300));
    w.uniform(QStringLiteral("sincnet.conv.2.bias"), {60}, fanInBound(300));
    for (int i = 0; i < 3; ++i) {
        const int channels = i == 0 ? 80 : 60;
        w.uniform(QStringLiteral("sincnet.norm.%1.weight").arg(i), {channels}, 0.1f, 1.0f);
        w.uniform(QStringLiteral("sincnet.norm.%1.bias").arg(i), {channels}, 0.1f);
    }
    for (int layer = 0; layer < 4; ++layer)
        for (const QString& suffix : {QString(), QStringLiteral("_reverse")}) {
            const QString s = QStringLiteral("_l%1%2").arg(layer).arg(suffix);
            // Three times PyTorch's default bound: smaller recurrent weights settle on one
            // state, and every frame would get the same class.
            const float bound = 3.0f * fanInBound(128);
            // The 512 rows are the four gates of 128 hidden units. Layers after the first read
            // both directions' outputs, which are 2 × 128 = 256 wide.
            w.uniform(QStringLiteral("lstm.weight_ih") + s, {512, layer == 0 ? 60 : 256}, bound);
            w.uniform(QStringLiteral("lstm.weight_hh") + s, {512, 128}, bound);
            w.uniform(QStringLiteral("lstm.bias_ih") + s, {512}, bound);
            w.uniform(QStringLiteral("lstm.bias_hh") + s, {512}, bound);
        }
    w.uniform(QStringLiteral("linear.0.weight"), {128, 256}, 3.0f * fanInBound(256));
    w.uniform(QStringLiteral("linear.0.bias"), {128}, fanInBound(256));
    w.uniform(QStringLiteral("linear.1.weight"), {128, 128}, 3.0f * fanInBound(128));
    w.uniform(QStringLiteral("linear.1.bias"), {128}, fanInBound(128));
    // A larger classifier without bias spreads the powerset classes, so audio yields turns.
    w.uniform(QStringLiteral("classifier.weight"), {7, 128}, 4.0f * fanInBound(128));
    // A zero bound makes every bias exactly 0. The 7 classes are every set of at most 2 of the 3
    // speakers: 1 + 3 + 3.
    w.uniform(QStringLiteral("classifier.bias"), {7}, 0.0f);
    w.save(folder, config, true);
}

void writeEmbedder(const QString& folder, std::uint64_t seed)
{
    const QJsonObject config{
        {QStringLiteral("model_type"), QStringLiteral("wespeaker-resnet34")},
        {QStringLiteral("feature_dim"), 80},
        {QStringLiteral("base_channels"), 32},
        {QStringLiteral("num_blocks"), QJsonArray{3, 4, 6, 3}},
        {QStringLiteral("embedding_dim"), 256},
    };
    BundleWriter w(seed);
    // Weights use fan-in in × kernel², widened 1.5 times, while biases stay within ±0.05.
    auto conv = [&](const QString& name, int out, int in, int kernel) {
        const std::int64_t fanIn = std::int64_t(in) * kernel * kernel;
        w.uniform(name + QStringLiteral(".weight"), {out, in, kernel, kernel}, 1.5f * fanInBound(fanIn));
        w.uniform(name + QStringLiteral(".bias"), {out}, 0.05f);
    };
    conv(QStringLiteral("resnet.conv1"), 32, 1, 3);
    const int blocks[4] = {3, 4, 6, 3};
    int channels = 32;
    for (int stage = 0; stage < 4; ++stage) {
        const int out = 32 << stage;
        for (int b = 0; b < blocks[stage]; ++b) {
            const QString prefix = QStringLiteral("resnet.layer%1.%2.").arg(stage + 1).arg(b);
            conv(prefix + QStringLiteral("conv1"), out, channels, 3);
            conv(prefix + QStringLiteral("conv2"), out, out, 3);
            // A 1×1 shortcut is drawn only for the first block of stages 2 to 4, where the width
            // doubles. Stage 1 already receives 32 channels.
            if (b == 0 && (stage > 0 || channels != out))
                conv(prefix + QStringLiteral("shortcut"), out, channels, 1);
            channels = out;
        }
    }
    w.uniform(QStringLiteral("resnet.seg_1.weight"), {256, 5120}, fanInBound(5120));
    w.uniform(QStringLiteral("resnet.seg_1.bias"), {256}, fanInBound(5120));
    w.save(folder, config, true);
}

void writePreprocessor(const QString& folder)
{
    const QJsonObject config{
        {QStringLiteral("sample_rate"), 16000},
        {QStringLiteral("num_mel_bins"), 80},
        {QStringLiteral("frame_length"), 400},
        {QStringLiteral("frame_shift"), 160},
        {QStringLiteral("window_type"), QStringLiteral("hamming")},
        {QStringLiteral("preemphasis_coefficient"), 0.97},
        {QStringLiteral("remove_dc_offset"), true},
        {QStringLiteral("waveform_scale"), 32768.0},
        {QStringLiteral("low_freq"), 20.0},
        {QStringLiteral("high_freq"), 0.0},
    };
    // No tensors and no weights file are written here, so the seed never affects the output.
    BundleWriter(0).save(folder, config, false);
}

void writePlda(const QString& folder, std::uint64_t seed)
{
    const QJsonObject config{
        {QStringLiteral("model_type"), QStringLiteral("vbx-plda")},
        {QStringLiteral("embedding_dim"), 256},
        {QStringLiteral("lda_dim"), 128},
    };
    BundleWriter w(seed);
    w.uniform(QStringLiteral("mean1"), {256}, 0.1f);
    // A uniform bound b has variance b²/3, so sqrt(3/256) gives each entry variance 1/256 and each
    // 256-long column an expected squared norm of 1.
    w.uniform(QStringLiteral("lda"), {256, 128}, float(std::sqrt(3.0 / 256.0)));
    w.uniform(QStringLiteral("mean2"), {128}, 0.1f);
    w.uniform(QStringLiteral("plda_mu"), {128}, 0.1f);
    w.uniform(QStringLiteral("plda_tr"), {128, 128}, 0.05f);
    // At this point back() is plda_tr, and index i × 129 = i × 128 + i is its diagonal entry (i,
    // i). The transform becomes the identity plus ±0.05 noise.
    for (int i = 0; i < 128; ++i)
        w.tensors().back().values[std::size_t(i) * 129] += 1.0f;
    // Centre 2.75 with bound 2.25 keeps every variance in [0.5, 5.0), so all of them are positive.
    w.uniform(QStringLiteral("plda_psi"), {128}, 2.25f, 2.75f);
    w.save(folder, config, true);
}

} // namespace

// Seeded bundles get seed, seed + 1 and seed + 2, so tensors with the same name in different
// bundles still differ. Bundles are written in sequence, so a failure throws before the later ones
// are written.
void RandomSpeakerModel::write(const QString& speakerModelFolder, std::uint64_t seed)
{
    const QDir folder(speakerModelFolder);
    writeSegmenter(folder.filePath(SpeakerDiarizationPipeline::segmenterBundle()), seed);
    writeEmbedder(folder.filePath(SpeakerDiarizationPipeline::embedderBundle()), seed + 1);
    writePreprocessor(folder.filePath(SpeakerDiarizationPipeline::preprocessorBundle()));
    writePlda(folder.filePath(SpeakerDiarizationPipeline::pldaBundle()), seed + 2);
}
