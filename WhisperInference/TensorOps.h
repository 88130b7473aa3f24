#pragma once

#include <cstddef>
#include <vector>

class ThreadPool;
struct HalfLinear;

struct LayerNormWeights {
    std::vector<float> gamma;
    std::vector<float> beta;
};

// The numeric kernels of the transformer. Products with weights go to `HalfKernels`, split
// across the caller's pool (tall products by rows, short ones by outputs), so the thread
// count of a decode is exactly the size of its pool; the encoder's attention products go
// to BLAS, single-threaded per call. Elementwise kernels are compiled for AVX-512, AVX2 and
// plain x86-64 and picked at run time.
class TensorOps {
public:
    TensorOps() = delete;

    // Makes BLAS run every call on the calling thread; done once before the first product.
    static void configureBlas();

    // y = x W^T + b for a row-major batch x (rows x in); y is rows x out.
    static void linear(const float* x, int rows, const HalfLinear& w, float* y, ThreadPool& pool);
    static void layerNorm(const float* x, int rows, int width, const LayerNormWeights& w, float* y, ThreadPool& pool);
    // The same on the calling thread alone.
    static void layerNorm(const float* x, int rows, int width, const LayerNormWeights& w, float* y);
    static void gelu(float* x, std::size_t count, ThreadPool& pool);
    static void gelu(float* x, std::size_t count);
    static void add(float* y, const float* x, std::size_t count, ThreadPool& pool);
    // In-place softmax of one row; -infinity entries become 0.
    static void softmax(float* x, int count);
    // exp(x) to within a few ulp for the arguments softmax sees; 0 below -87.
    static void expInPlace(float* x, int count);
    static float dot(const float* a, const float* b, int count);
    // y += a * x
    static void axpy(float a, const float* x, float* y, int count);
    // y += x
    static void add(float* y, const float* x, std::size_t count);
};
