#include "search/byte_search.h"

#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace td {

namespace {

const char *plainSearch(const char *from, const char *to, std::string_view needle) {
    if (from >= to) return needle.empty() ? from : nullptr;
    return static_cast<const char *>(
        ::memmem(from, static_cast<std::size_t>(to - from), needle.data(), needle.size()));
}

#if defined(__x86_64__)

// Blocks of bytes are tested at once for the needle's first byte at each
// place and its last byte where it would end; only places where both agree
// are compared whole. Most blocks of catalogue text have none.
const char *sse2Search(const char *from, const char *to, std::string_view needle) {
    const std::size_t n = needle.size();
    const __m128i first = _mm_set1_epi8(needle.front());
    const __m128i last = _mm_set1_epi8(needle.back());
    const char *p = from;
    for (; to - p >= static_cast<std::ptrdiff_t>(n - 1 + 16); p += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n - 1));
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        while (mask) {
            const char *at = p + __builtin_ctz(mask);
            if (std::memcmp(at + 1, needle.data() + 1, n - 2) == 0) return at;
            mask &= mask - 1;
        }
    }
    return plainSearch(p, to, needle);
}

__attribute__((target("avx2"))) const char *avx2Search(const char *from, const char *to,
                                                       std::string_view needle) {
    const std::size_t n = needle.size();
    const __m256i first = _mm256_set1_epi8(needle.front());
    const __m256i last = _mm256_set1_epi8(needle.back());
    const char *p = from;
    for (; to - p >= static_cast<std::ptrdiff_t>(n - 1 + 32); p += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + n - 1));
        unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
        while (mask) {
            const char *at = p + __builtin_ctz(mask);
            if (std::memcmp(at + 1, needle.data() + 1, n - 2) == 0) return at;
            mask &= mask - 1;
        }
    }
    return sse2Search(p, to, needle);
}

// Places in the 64 bytes from at where the needle's first byte is and its
// last byte is n - 1 bytes further.
__attribute__((target("avx512f,avx512bw"))) inline std::uint64_t
candidates64(const char *at, std::size_t n, __m512i first, __m512i last) {
    return _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(at), first),
                                       _mm512_loadu_si512(at + n - 1), last);
}

// The same over two blocks of 64 bytes at a time, tested together.
__attribute__((target("avx512f,avx512bw"))) const char *
avx512Search(const char *from, const char *to, std::string_view needle) {
    const std::size_t n = needle.size();
    const __m512i first = _mm512_set1_epi8(needle.front());
    const __m512i last = _mm512_set1_epi8(needle.back());
    const char *p = from;
    for (; to - p >= static_cast<std::ptrdiff_t>(n - 1 + 128); p += 128) {
        const std::uint64_t low = candidates64(p, n, first, last);
        const std::uint64_t high = candidates64(p + 64, n, first, last);
        if ((low | high) == 0) continue;
        for (const auto &[block, found] : {std::pair{p, low}, std::pair{p + 64, high}}) {
            for (std::uint64_t mask = found; mask; mask &= mask - 1) {
                const char *at = block + __builtin_ctzll(mask);
                if (std::memcmp(at + 1, needle.data() + 1, n - 2) == 0) return at;
            }
        }
    }
    return avx2Search(p, to, needle);
}

const bool haveAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
const bool haveAvx512 = __builtin_cpu_supports("avx512bw");

#endif

} // namespace

const char *findBytes(const char *from, const char *to, std::string_view needle) {
    if (needle.size() < 2) {
        if (needle.empty()) return from;
        return from < to ? static_cast<const char *>(
                               std::memchr(from, needle[0], static_cast<std::size_t>(to - from)))
                         : nullptr;
    }
#if defined(__x86_64__)
    if (haveAvx512) return avx512Search(from, to, needle);
    return haveAvx2 ? avx2Search(from, to, needle) : sse2Search(from, to, needle);
#else
    return plainSearch(from, to, needle);
#endif
}

} // namespace td
