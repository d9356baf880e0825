// Table lookups of eight 32-bit lanes (or four 64-bit ones) in two forms
// with the same results: the gather instructions, and single loads. For
// the loads the index vector is stored once and each lane is one scalar
// load of its index and one load of its entry, inserted into the vector.
// Which form is faster depends on the core (dispatch.h, kAvx2Loads); a
// kernel written over one of the two structs below runs either.
//
// Include only from *_avx2.cpp files; internal linkage, as for every AVX2
// copy of a function.
#pragma once

#ifndef __AVX2__
#error "lookup_avx2.h needs an AVX2 translation unit (*_avx2.cpp)"
#endif

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace zebapi {
namespace detail {
namespace {

// Eight 32-bit lanes, lane k the low lane of word(k) (a __m128), built as
// two halves of inserts, so that the loads behind word(k) all issue before
// the inserts chain on them.
template <class Word>
inline __m256 InsertEightLanes(Word word) {
    __m128 lo = word(0);
    __m128 hi = word(4);
    lo = _mm_insert_ps(lo, word(1), 0x10);
    hi = _mm_insert_ps(hi, word(5), 0x10);
    lo = _mm_insert_ps(lo, word(2), 0x20);
    hi = _mm_insert_ps(hi, word(6), 0x20);
    lo = _mm_insert_ps(lo, word(3), 0x30);
    hi = _mm_insert_ps(hi, word(7), 0x30);
    return _mm256_set_m128(hi, lo);
}

struct GatherLookups {
    // The 32-bit word at base + index * kScale bytes, per lane.
    template <int kScale>
    static __m256i Words(const void* base, __m256i index) {
        return _mm256_i32gather_epi32(static_cast<const int*>(base), index, kScale);
    }
    static __m256 Floats(const float* table, __m256i index) { return _mm256_i32gather_ps(table, index, 4); }
    // The 64-bit entries pairs[k] of four lanes.
    static __m256d Pairs(const double* pairs, __m128i k) {
        const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
        return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), pairs, k, all, 8);
    }
};

struct LoadLookups {
    template <int kScale>
    static __m256i Words(const void* base, __m256i index) {
        return _mm256_castps_si256(Lanes<kScale>(base, index));
    }
    static __m256 Floats(const float* table, __m256i index) { return Lanes<4>(table, index); }
    // The pairs may be only 4-byte aligned (two floats side by side), which
    // the gather does not mind: unaligned 64-bit loads here too.
    static __m256d Pairs(const double* pairs, __m128i k) {
        alignas(16) std::int32_t at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), k);
        auto pair = [&](int lane) { return _mm_loadu_si64(pairs + at[lane]); };
        const __m128i lo = _mm_unpacklo_epi64(pair(0), pair(1));
        const __m128i hi = _mm_unpacklo_epi64(pair(2), pair(3));
        return _mm256_castsi256_pd(_mm256_set_m128i(hi, lo));
    }

private:
    // One 32-bit load per lane, as a float lane (bits unchanged): loads and
    // inserts of floats keep the words in vector registers throughout.
    template <int kScale>
    static __m256 Lanes(const void* base, __m256i index) {
        alignas(32) std::int32_t at[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
        const char* b = static_cast<const char*>(base);
        return InsertEightLanes([&](int lane) {
            return _mm_castsi128_ps(_mm_loadu_si32(b + static_cast<std::ptrdiff_t>(at[lane]) * kScale));
        });
    }
};

}  // namespace
}  // namespace detail
}  // namespace zebapi
