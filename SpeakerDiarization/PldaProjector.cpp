/*
 * Loads the PLDA clusterer's tensors in double precision and projects embeddings into PLDA space.
 * The constructor checks the model type and sizes, reads the two means, the LDA matrix, the PLDA
 * mean and transform, and the across-speaker variances, rejecting any variance that is not
 * positive. project handles each embedding on its own. It subtracts mean1, normalises with
 * sqrt(embeddingDim) as the target, applies LDA and subtracts mean2, then normalises with
 * sqrt(ldaDim) as the target. Last, it subtracts the PLDA mean and multiplies by the transform.
 */
#include "SpeakerDiarization/PldaProjector.h"

#include "SpeakerDiarization/SpeakerMath.h"
#include "SpeakerDiarization/SpeakerModelBundle.h"
#include "SpeakerDiarization/SpeakerModelError.h"

#include <cmath>

namespace {

std::vector<double> widen(const std::vector<float>& v)
{
    return std::vector<double>(v.begin(), v.end());
}

} // namespace

PldaProjector::PldaProjector(SpeakerModelBundle& bundle)
{
    bundle.requireString(QStringLiteral("model_type"), QStringLiteral("vbx-plda"));
    m_embeddingDim = bundle.requireInt(QStringLiteral("embedding_dim"), 1, 4096);
    // The LDA dimension may be at most the embedding dimension, so LDA never widens the vector.
    m_ldaDim = bundle.requireInt(QStringLiteral("lda_dim"), 1, m_embeddingDim);
    const std::int64_t e = m_embeddingDim;
    const std::int64_t l = m_ldaDim;
    m_mean1 = widen(bundle.tensor(QStringLiteral("mean1"), {e}));
    m_lda = widen(bundle.tensor(QStringLiteral("lda"), {e, l}));
    m_mean2 = widen(bundle.tensor(QStringLiteral("mean2"), {l}));
    m_pldaMean = widen(bundle.tensor(QStringLiteral("plda_mu"), {l}));
    m_transform = widen(bundle.tensor(QStringLiteral("plda_tr"), {l, l}));
    m_phi = widen(bundle.tensor(QStringLiteral("plda_psi"), {l}));
    // Written as !(v > 0) so that NaN is rejected along with zero and negative values.
    for (double v : m_phi)
        if (!(v > 0))
            throw SpeakerModelError(SpeakerModelError::Kind::InvalidWeights,
                                    QStringLiteral("%1: plda_psi holds a variance that is not positive").arg(bundle.folder()));
}

std::vector<double> PldaProjector::project(const float* embeddings, int count) const
{
    const int e = m_embeddingDim;
    const int l = m_ldaDim;
    std::vector<double> out(std::size_t(count) * std::size_t(l));
    // Scratch vectors are allocated once and reused for every embedding.
    std::vector<double> centred(static_cast<std::size_t>(e));
    std::vector<double> reduced(static_cast<std::size_t>(l));
    for (int n = 0; n < count; ++n) {
        const float* x = embeddings + std::size_t(n) * std::size_t(e);
        for (int i = 0; i < e; ++i)
            centred[std::size_t(i)] = x[i] - m_mean1[std::size_t(i)];
        SpeakerMath::normalize(centred.data(), e, std::sqrt(double(e)));
        for (int j = 0; j < l; ++j)
            reduced[std::size_t(j)] = 0;
        // The LDA matrix is stored embeddingDim x ldaDim, so reduced is the row vector centred
        // times lda. It is accumulated one input row at a time to read each row contiguously.
        for (int i = 0; i < e; ++i) {
            const double v = centred[std::size_t(i)];
            const double* row = m_lda.data() + std::size_t(i) * std::size_t(l);
            for (int j = 0; j < l; ++j)
                reduced[std::size_t(j)] += v * row[j];
        }
        for (int j = 0; j < l; ++j)
            reduced[std::size_t(j)] -= m_mean2[std::size_t(j)];
        SpeakerMath::normalize(reduced.data(), l, std::sqrt(double(l)));
        for (int j = 0; j < l; ++j)
            reduced[std::size_t(j)] -= m_pldaMean[std::size_t(j)];
        double* y = out.data() + std::size_t(n) * std::size_t(l);
        // The transform is applied row by row: y[r] is the dot product of transform row r with the
        // reduced vector.
        for (int r = 0; r < l; ++r) {
            const double* row = m_transform.data() + std::size_t(r) * std::size_t(l);
            double sum = 0;
            for (int j = 0; j < l; ++j)
                sum += row[j] * reduced[std::size_t(j)];
            y[r] = sum;
        }
    }
    return out;
}
