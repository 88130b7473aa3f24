#pragma once

#include <cstddef>
#include <vector>

class ThreadPool;

// y = x W^T + b for a row-major batch x (rows x in) and W (out x in).
struct LinearWeights {
    int in = 0;
    int out = 0;
    std::vector<float> weight; // out x in
    std::vector<float> bias;   // out, or empty
};

struct LayerNormWeights {
    std::vector<float> gamma;
    std::vector<float> beta;
};

// The numeric kernels of the transformer. Matrix products go to BLAS (the encoder's tall
// products to our blocked AVX-512 kernel where the processor has it), single-threaded per
// call, and are split across the caller's pool, so the thread count of a decode is exactly
// the size of its pool. Elementwise kernels are compiled for AVX-512, AVX2 and plain x86-64
// and picked at run time.
class TensorOps {
public:
    TensorOps() = delete;

    // Makes BLAS run every call on the calling thread; done once before the first product.
    static void configureBlas();

    static void linear(const float* x, int rows, const LinearWeights& w, float* y, ThreadPool& pool);
    static void layerNorm(const float* x, int rows, int width, const LayerNormWeights& w, float* y, ThreadPool& pool);
    static void gelu(float* x, std::size_t count, ThreadPool& pool);
    static void add(float* y, const float* x, std::size_t count, ThreadPool& pool);
    // In-place softmax of one row; -infinity entries become 0.
    static void softmax(float* x, int count);
    // exp(x) to within a few ulp for the arguments softmax sees; 0 below -87.
    static void expInPlace(float* x, int count);
    static float dot(const float* a, const float* b, int count);
    // y += a * x
    static void axpy(float a, const float* x, float* y, int count);
};
