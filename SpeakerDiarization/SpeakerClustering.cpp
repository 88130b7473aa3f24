/*
 * Clusters speaker embeddings into speakers in up to three stages. agglomerate merges points by
 * centroid linkage over squared Euclidean distances and returns flat labels. vbx starts from such
 * labels and refines them by variational Bayes into soft responsibilities and speaker priors.
 * centroids ties the two together: it length-normalises the embeddings for agglomeration, adds vbx
 * over PLDA projections unless a speaker count is fixed, and then averages the raw embeddings with
 * the resulting weights. cosineSimilarity scores a raw embedding against one of those centroids,
 * and no state is shared between calls.
 */
#include "SpeakerDiarization/SpeakerClustering.h"

#include "SpeakerDiarization/PldaProjector.h"
#include "SpeakerDiarization/SpeakerMath.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

// Each live cluster caches its nearest live neighbour. A merge takes the globally smallest cached
// distance, keeps the lower index and retires the higher one, and then repairs only the caches the
// merge touched, so each merge costs O(n) scans of rows instead of a full O(n^2) search.
std::vector<int> SpeakerClustering::agglomerate(const std::vector<double>& points, int n, int dim, double threshold,
                                                int target)
{
    // An empty vector for n == 0, a single 0 for n == 1.
    std::vector<int> labels(std::size_t(n), 0);
    if (n <= 1)
        return labels;
    // Squared distances between clusters, updated by the Lance-Williams rule for centroid
    // linkage; stored as floats to keep an hour of embeddings in memory.
    const std::size_t size = std::size_t(n);
    std::vector<float> distance(size * size);
    {
        // |a - b|^2 = |a|^2 + |b|^2 - 2 a.b, the dot products as one product.
        std::vector<float> rows(points.begin(), points.end());
        // The product first leaves the Gram matrix of dot products in `distance`; its diagonal
        // holds the squared norms read below.
        SpeakerMath::gemm(n, n, dim, rows.data(), dim, rows.data(), dim, true, distance.data(), n, false);
        std::vector<float> squares(size);
        for (std::size_t i = 0; i < size; ++i)
            squares[i] = distance[i * size + i];
        for (std::size_t i = 0; i < size; ++i)
            for (std::size_t j = 0; j < size; ++j)
                distance[i * size + j] = i == j ? 0.0f : std::max(0.0f, squares[i] + squares[j] - 2.0f * distance[i * size + j]);
        // Mirroring the upper triangle makes the matrix exactly symmetric, so a row scan in rescan
        // sees the same values that the merge updates write to both halves.
        for (std::size_t i = 0; i < size; ++i)
            for (std::size_t j = i + 1; j < size; ++j)
                distance[j * size + i] = distance[i * size + j];
    }
    // Point counts per cluster, the ni and nj weights of the linkage update.
    std::vector<int> members(size, 1);
    // A retired cluster points at the cluster it merged into, which always has a lower index;
    // roots are the clusters still alive.
    std::vector<int> parent(size);
    for (int i = 0; i < n; ++i)
        parent[std::size_t(i)] = i;
    std::vector<bool> alive(size, true);
    std::vector<int> nearest(size, -1);
    std::vector<float> nearestDistance(size, std::numeric_limits<float>::infinity());
    // Strict < keeps the lowest index among equal distances; a cluster with no other live cluster
    // is left at -1 and infinity.
    auto rescan = [&](int i) {
        nearest[std::size_t(i)] = -1;
        nearestDistance[std::size_t(i)] = std::numeric_limits<float>::infinity();
        const float* row = distance.data() + std::size_t(i) * size;
        for (int j = 0; j < n; ++j)
            if (j != i && alive[std::size_t(j)] && row[j] < nearestDistance[std::size_t(i)]) {
                nearestDistance[std::size_t(i)] = row[j];
                nearest[std::size_t(i)] = j;
            }
    };
    for (int i = 0; i < n; ++i)
        rescan(i);
    // The distances are squared, so the threshold is squared too: 0.6 becomes 0.36.
    const double limit = threshold * threshold;
    int clusters = n;
    while (clusters > 1 && (target <= 0 || clusters > target)) {
        int a = -1;
        // The live cluster with the smallest cached neighbour distance, the lowest index on ties.
        for (int i = 0; i < n; ++i)
            if (alive[std::size_t(i)] && nearest[std::size_t(i)] >= 0
                && (a < 0 || nearestDistance[std::size_t(i)] < nearestDistance[std::size_t(a)]))
                a = i;
        if (a < 0)
            break;
        const int b = nearest[std::size_t(a)];
        const double dab = nearestDistance[std::size_t(a)];
        // With a target the threshold is ignored and merging continues until the target count is
        // reached.
        if (target <= 0 && dab > limit)
            break;
        const int i = std::min(a, b);
        const int j = std::max(a, b);
        const double ni = members[std::size_t(i)];
        const double nj = members[std::size_t(j)];
        const double total = ni + nj;
        alive[std::size_t(j)] = false;
        parent[std::size_t(j)] = i;
        members[std::size_t(i)] += members[std::size_t(j)];
        --clusters;
        for (int k = 0; k < n; ++k) {
            if (!alive[std::size_t(k)] || k == i)
                continue;
            const double dki = distance[std::size_t(k) * size + std::size_t(i)];
            const double dkj = distance[std::size_t(k) * size + std::size_t(j)];
            // Lance-Williams for centroid linkage gives the squared distance from k to the merged
            // centroid. For single points with dki = dkj = dab = 1 (an equilateral triangle of
            // side 1): (1 + 1)/2 - 1/4 = 0.75, which is the square of sqrt(3)/2, the distance from
            // k to the midpoint.
            const float merged = float(std::max(0.0, (ni * dki + nj * dkj) / total - ni * nj * dab / (total * total)));
            distance[std::size_t(k) * size + std::size_t(i)] = merged;
            distance[std::size_t(i) * size + std::size_t(k)] = merged;
        }
        // Row i changed throughout, so its neighbour is found from scratch.
        rescan(i);
        // Clusters whose cached neighbour was i or j must rescan, because that distance changed or
        // j is gone; any other cluster only needs to check whether the new distance to i beats its
        // cache.
        for (int k = 0; k < n; ++k) {
            if (!alive[std::size_t(k)] || k == i)
                continue;
            if (nearest[std::size_t(k)] == i || nearest[std::size_t(k)] == j)
                rescan(k);
            else if (distance[std::size_t(k) * size + std::size_t(i)] < nearestDistance[std::size_t(k)]) {
                nearestDistance[std::size_t(k)] = distance[std::size_t(k) * size + std::size_t(i)];
                nearest[std::size_t(k)] = i;
            }
        }
    }
    // Roots are numbered in order of their first point: parents [0, 0, 2, 0] give labels [0, 0, 1,
    // 0].
    std::vector<int> numberOfRoot(size, -1);
    int next = 0;
    for (int i = 0; i < n; ++i) {
        int root = i;
        while (parent[std::size_t(root)] != root)
            root = parent[std::size_t(root)];
        if (numberOfRoot[std::size_t(root)] < 0)
            numberOfRoot[std::size_t(root)] = next++;
        labels[std::size_t(i)] = numberOfRoot[std::size_t(root)];
    }
    return labels;
}

// gamma is n x s row-major and pi has s entries. Each iteration builds every speaker's diagonal
// Gaussian posterior (inverse precision invL, mean alpha) from the current gamma. It then resets
// gamma to a softmax of per-speaker log-likelihoods plus log priors and sets pi to the mean
// responsibility. The loop stops at maxIterations or when the lower bound gains less than epsilon.
SpeakerClustering::VbxResult SpeakerClustering::vbx(const std::vector<double>& x, int n, int dim,
                                                    const std::vector<double>& phi, const std::vector<int>& initialLabels,
                                                    const Settings& settings)
{
    // The speaker count is one past the largest label, so a label that no point carries still gets
    // a speaker of its own.
    int s = 0;
    for (int label : initialLabels)
        s = std::max(s, label + 1);
    VbxResult result;
    result.gamma.assign(std::size_t(n) * std::size_t(s), 0.0);
    // The initial responsibilities: a softmax over one-hot labels scaled by the smoothing.
    const double high = std::exp(settings.initSmoothing);
    for (int i = 0; i < n; ++i) {
        const double norm = high + (s - 1);
        for (int k = 0; k < s; ++k)
            result.gamma[std::size_t(i) * std::size_t(s) + std::size_t(k)] =
                (k == initialLabels[std::size_t(i)] ? high : 1.0) / norm;
    }
    result.pi.assign(std::size_t(s), 1.0 / s);
    const double faOverFb = settings.fa / settings.fb;

    // g is each point's log standard-normal density, the speaker-independent part of its
    // log-likelihood; rho scales every dimension by the square root of phi.
    std::vector<double> g(static_cast<std::size_t>(n));
    std::vector<double> rho(std::size_t(n) * std::size_t(dim));
    for (int i = 0; i < n; ++i) {
        double squares = 0;
        for (int d = 0; d < dim; ++d) {
            const double v = x[std::size_t(i) * std::size_t(dim) + std::size_t(d)];
            squares += v * v;
            rho[std::size_t(i) * std::size_t(dim) + std::size_t(d)] = v * std::sqrt(phi[std::size_t(d)]);
        }
        g[std::size_t(i)] = -0.5 * (squares + dim * std::log(2 * std::numbers::pi));
    }
    std::vector<double> invL(std::size_t(s) * std::size_t(dim));
    std::vector<double> alpha(std::size_t(s) * std::size_t(dim));
    std::vector<double> logP(static_cast<std::size_t>(s));
    double previousBound = -std::numeric_limits<double>::infinity();
    for (int iteration = 0; iteration < settings.maxIterations; ++iteration) {
        // Counts the iteration that triggers the convergence break too.
        result.iterations = iteration + 1;
        for (int k = 0; k < s; ++k) {
            // weight is speaker k's soft point count. More points shrink il, the posterior's
            // variance per dimension, while alpha is its mean, scaled by fa/fb.
            double weight = 0;
            for (int i = 0; i < n; ++i)
                weight += result.gamma[std::size_t(i) * std::size_t(s) + std::size_t(k)];
            for (int d = 0; d < dim; ++d) {
                const double il = 1.0 / (1.0 + faOverFb * weight * phi[std::size_t(d)]);
                double sum = 0;
                for (int i = 0; i < n; ++i)
                    sum += result.gamma[std::size_t(i) * std::size_t(s) + std::size_t(k)]
                        * rho[std::size_t(i) * std::size_t(dim) + std::size_t(d)];
                invL[std::size_t(k) * std::size_t(dim) + std::size_t(d)] = il;
                alpha[std::size_t(k) * std::size_t(dim) + std::size_t(d)] = faOverFb * il * sum;
            }
        }
        std::vector<double> constant(static_cast<std::size_t>(s));
        for (int k = 0; k < s; ++k) {
            double c = 0;
            for (int d = 0; d < dim; ++d) {
                const double a = alpha[std::size_t(k) * std::size_t(dim) + std::size_t(d)];
                c += (invL[std::size_t(k) * std::size_t(dim) + std::size_t(d)] + a * a) * phi[std::size_t(d)];
            }
            // Half the expected weighted squared norm of speaker k's latent vector, subtracted
            // from every point's score.
            constant[std::size_t(k)] = 0.5 * c;
        }
        double bound = 0;
        std::vector<double> logPrior(static_cast<std::size_t>(s));
        for (int k = 0; k < s; ++k)
            logPrior[std::size_t(k)] = std::log(result.pi[std::size_t(k)] + 1e-8);
        std::vector<double> newPi(std::size_t(s), 0.0);
        for (int i = 0; i < n; ++i) {
            double top = -std::numeric_limits<double>::infinity();
            for (int k = 0; k < s; ++k) {
                double dot = 0;
                for (int d = 0; d < dim; ++d)
                    dot += rho[std::size_t(i) * std::size_t(dim) + std::size_t(d)]
                        * alpha[std::size_t(k) * std::size_t(dim) + std::size_t(d)];
                logP[std::size_t(k)] = settings.fa * (dot - constant[std::size_t(k)] + g[std::size_t(i)]) + logPrior[std::size_t(k)];
                // The largest log score is subtracted before exponentiating (log-sum-exp), so exp
                // cannot overflow; the log normaliser of each point adds to the bound.
                top = std::max(top, logP[std::size_t(k)]);
            }
            double sum = 0;
            for (int k = 0; k < s; ++k)
                sum += std::exp(logP[std::size_t(k)] - top);
            const double logSum = top + std::log(sum);
            bound += logSum;
            for (int k = 0; k < s; ++k) {
                const double gamma = std::exp(logP[std::size_t(k)] - logSum);
                result.gamma[std::size_t(i) * std::size_t(s) + std::size_t(k)] = gamma;
                newPi[std::size_t(k)] += gamma;
            }
        }
        // Every gamma row sums to 1, so piSum is n and pi becomes the average responsibility.
        double piSum = 0;
        for (double v : newPi)
            piSum += v;
        for (int k = 0; k < s; ++k)
            result.pi[std::size_t(k)] = newPi[std::size_t(k)] / piSum;
        // A divergence term over all s x dim posterior dimensions, scaled by fb/2.
        double regulariser = 0;
        for (std::size_t j = 0; j < invL.size(); ++j)
            regulariser += std::log(invL[j]) - invL[j] - alpha[j] * alpha[j] + 1;
        bound += settings.fb * 0.5 * regulariser;
        // The first iteration always continues; after that a gain below epsilon, or a drop in the
        // bound, ends the loop.
        if (iteration > 0 && bound - previousBound < settings.epsilon)
            break;
        previousBound = bound;
    }
    return result;
}

// Sets `clusters` and returns clusters x dim centroids. One embedding gives one cluster. A fixed
// speaker count uses hard agglomerative clusters, and otherwise vbx refines threshold-based
// agglomeration.
std::vector<double> SpeakerClustering::centroids(const float* embeddings, int n, int dim, const PldaProjector& plda,
                                                 const Settings& settings, int& clusters)
{
    clusters = 0;
    if (n <= 0)
        return {};
    // The normalised copy feeds only agglomeration; the PLDA projection and the centroid means use
    // the raw embeddings.
    std::vector<double> normalised(std::size_t(n) * std::size_t(dim));
    for (int i = 0; i < n; ++i) {
        double* row = normalised.data() + std::size_t(i) * std::size_t(dim);
        for (int d = 0; d < dim; ++d)
            row[d] = embeddings[std::size_t(i) * std::size_t(dim) + std::size_t(d)];
        SpeakerMath::normalize(row, dim, 1.0);
    }
    std::vector<double> weights; // n x clusters
    if (n < 2) {
        clusters = 1;
        weights.assign(std::size_t(n), 1.0);
    } else if (settings.speakers > 0) {
        const std::vector<int> labels = agglomerate(normalised, n, dim, settings.threshold, settings.speakers);
        // Labels are numbered densely from 0, so the largest plus one is the cluster count.
        clusters = *std::max_element(labels.begin(), labels.end()) + 1;
        weights.assign(std::size_t(n) * std::size_t(clusters), 0.0);
        for (int i = 0; i < n; ++i)
            weights[std::size_t(i) * std::size_t(clusters) + std::size_t(labels[std::size_t(i)])] = 1.0;
    } else {
        const std::vector<int> labels = agglomerate(normalised, n, dim, settings.threshold);
        const std::vector<double> features = plda.project(embeddings, n);
        const VbxResult result = vbx(features, n, plda.ldaDim(), plda.phi(), labels, settings);
        const int s = int(result.pi.size());
        std::vector<int> kept;
        // kept maps each output cluster c to VBx speaker k, in ascending k.
        for (int k = 0; k < s; ++k)
            if (result.pi[std::size_t(k)] > settings.minimumPrior)
                kept.push_back(k);
        clusters = int(kept.size());
        weights.assign(std::size_t(n) * std::size_t(clusters), 0.0);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < clusters; ++c) {
                const int k = kept[std::size_t(c)];
                // Soft weights from VBx's final responsibilities, or a one-hot on the
                // agglomerative label when it equals the kept speaker.
                weights[std::size_t(i) * std::size_t(clusters) + std::size_t(c)] = settings.centroidsFromFinalAssignment
                    ? result.gamma[std::size_t(i) * std::size_t(s) + std::size_t(k)]
                    : (labels[std::size_t(i)] == k ? 1.0 : 0.0);
            }
    }
    // Weighted means of the raw embeddings; a cluster with zero total weight stays a zero vector.
    std::vector<double> out(std::size_t(clusters) * std::size_t(dim), 0.0);
    for (int c = 0; c < clusters; ++c) {
        double total = 0;
        double* centroid = out.data() + std::size_t(c) * std::size_t(dim);
        for (int i = 0; i < n; ++i) {
            const double w = weights[std::size_t(i) * std::size_t(clusters) + std::size_t(c)];
            total += w;
            for (int d = 0; d < dim; ++d)
                centroid[d] += w * embeddings[std::size_t(i) * std::size_t(dim) + std::size_t(d)];
        }
        if (total > 0)
            for (int d = 0; d < dim; ++d)
                centroid[d] /= total;
    }
    return out;
}

double SpeakerClustering::cosineSimilarity(const float* a, const double* b, int dim)
{
    double dot = 0, na = 0, nb = 0;
    for (int d = 0; d < dim; ++d) {
        dot += double(a[d]) * b[d];
        na += double(a[d]) * a[d];
        nb += b[d] * b[d];
    }
    // Returns 0 instead of dividing by zero when either vector has zero length.
    if (na <= 0 || nb <= 0)
        return 0;
    return dot / std::sqrt(na * nb);
}
