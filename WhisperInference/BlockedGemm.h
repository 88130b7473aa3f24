#pragma once

// A cache-blocked single-precision product for AVX-512 processors: C = A * W^T with A
// (rows x k, row stride lda), W (n x k, rows of k contiguous) and C (rows x n, stride ldc).
//
// Used for the tall products of the encoder, where it outruns the generic BLAS kernels that
// older BLAS builds choose for newer processors. W is packed into 32-column panels per
// block of k, a 12 x 32 tile of C stays in registers, and A is read in place.
// Single-threaded; callers split the rows across their threads.
class BlockedGemm {
public:
    BlockedGemm() = delete;

    // True when the processor has AVX-512F (checked once).
    static bool available();
    static void multiply(const float* a, int rows, int lda, const float* w, int n, int k, float* c, int ldc);
};
