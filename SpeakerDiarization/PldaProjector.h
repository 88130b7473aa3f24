#pragma once

#include <vector>

class SpeakerModelBundle;

// The PLDA projection that prepares speaker embeddings for VBx clustering: centre, length-
// normalise, reduce with LDA, centre and length-normalise again, then rotate into the PLDA
// space where the within-speaker covariance is the identity and the across-speaker one is
// the diagonal `phi`. Immutable after loading; thread-safe.
class PldaProjector {
public:
    // Reads and checks the clusterer bundle; throws `SpeakerModelError`.
    explicit PldaProjector(SpeakerModelBundle& bundle);

    int embeddingDim() const { return m_embeddingDim; }
    int ldaDim() const { return m_ldaDim; }
    // The across-speaker variances in PLDA space (all positive).
    const std::vector<double>& phi() const { return m_phi; }

    // count embeddings (count x embeddingDim) -> count x ldaDim.
    std::vector<double> project(const float* embeddings, int count) const;

private:
    int m_embeddingDim = 256;
    int m_ldaDim = 128;
    std::vector<double> m_mean1;     // embeddingDim
    std::vector<double> m_lda;       // embeddingDim x ldaDim
    std::vector<double> m_mean2;     // ldaDim
    std::vector<double> m_pldaMean;  // ldaDim
    std::vector<double> m_transform; // ldaDim x ldaDim
    std::vector<double> m_phi;
};
