#pragma once

#include <vector>

class PldaProjector;

// Clustering of speaker embeddings into speakers: agglomerative (centroid linkage)
// initialisation on length-normalised embeddings, VBx over their PLDA projections, and
// centroids of the raw embeddings weighted by VBx's final responsibilities.
class SpeakerClustering {
public:
    struct Settings {
        // Where agglomeration stops: the Euclidean distance between centroids of
        // length-normalised embeddings.
        double threshold = 0.6;
        // VBx: the acoustic scaling, the speaker regularisation, the iteration cap, the
        // convergence step of its lower bound and the sharpening of the initial assignment.
        double fa = 0.07;
        double fb = 0.8;
        int maxIterations = 20;
        double epsilon = 1e-4;
        double initSmoothing = 7.0;
        // Speakers whose prior VBx drives below this are dropped.
        double minimumPrior = 1e-7;
        // > 0: exactly this many speakers (agglomeration runs down to it; VBx is skipped).
        int speakers = 0;
        // Centroids weighted by VBx's final responsibilities, or else by the agglomerative
        // clusters VBx started from (over the speakers VBx kept).
        bool centroidsFromFinalAssignment = true;
    };

    struct VbxResult {
        std::vector<double> gamma; // n x clusters responsibilities
        std::vector<double> pi;    // clusters priors
        int iterations = 0;
    };

    SpeakerClustering() = delete;

    // Cluster labels 0.. (numbered by first appearance) of `n` points of `dim` values.
    // Merges while the closest centroids are nearer than `threshold`, or, when `target` > 0,
    // until `target` clusters remain.
    static std::vector<int> agglomerate(const std::vector<double>& points, int n, int dim, double threshold, int target = 0);

    static VbxResult vbx(const std::vector<double>& features, int n, int dim, const std::vector<double>& phi,
                         const std::vector<int>& initialLabels, const Settings& settings);

    // Centroids (clusters x dim) of `n` raw embeddings; an empty result for no embeddings.
    static std::vector<double> centroids(const float* embeddings, int n, int dim, const PldaProjector& plda,
                                         const Settings& settings, int& clusters);

    // 1 - cosine distance ... in [-1, 1]; 0 against a zero vector.
    static double cosineSimilarity(const float* a, const double* b, int dim);
};
