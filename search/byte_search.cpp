#include "search/byte_search.h"

#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace td {

namespace {

// Each search comes in two forms: orZero also stops at the first zero byte.
// The needle holds none, so whichever of the two comes first is returned.

template <bool orZero>
const char *plainSearch(const char *from, const char *to, std::string_view needle) {
    if constexpr (orZero) {
        const char *zero = from < to ? static_cast<const char *>(std::memchr(
                                           from, 0, static_cast<std::size_t>(to - from)))
                                     : nullptr;
        const char *hit = plainSearch<false>(from, zero ? zero : to, needle);
        return hit ? hit : zero;
    }
    if (from >= to) return needle.empty() ? from : nullptr;
    return static_cast<const char *>(
        ::memmem(from, static_cast<std::size_t>(to - from), needle.data(), needle.size()));
}

#if defined(__x86_64__)

// The first of the places in mask (bit i: block + i) where the needle is
// whole, or a zero byte is.
template <bool orZero, typename Mask>
const char *firstFound(const char *block, Mask mask, std::string_view needle) {
    for (; mask; mask &= mask - 1) {
        const char *at = block + __builtin_ctzll(mask);
        if (orZero && *at == 0) return at;
        if (std::memcmp(at + 1, needle.data() + 1, needle.size() - 2) == 0) return at;
    }
    return nullptr;
}

// Blocks of bytes are tested at once for the needle's first byte at each
// place and its last byte where it would end; only places where both agree
// are compared whole. Most blocks of catalogue text have none.
template <bool orZero>
const char *sse2Search(const char *from, const char *to, std::string_view needle) {
    const std::size_t n = needle.size();
    const __m128i first = _mm_set1_epi8(needle.front());
    const __m128i last = _mm_set1_epi8(needle.back());
    const char *p = from;
    for (; to - p >= static_cast<std::ptrdiff_t>(n - 1 + 16); p += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n - 1));
        __m128i found = _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last));
        if (orZero) found = _mm_or_si128(found, _mm_cmpeq_epi8(a, _mm_setzero_si128()));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(found));
        if (const char *at = firstFound<orZero>(p, mask, needle)) return at;
    }
    return plainSearch<orZero>(p, to, needle);
}

template <bool orZero>
__attribute__((target("avx2"))) const char *avx2Search(const char *from, const char *to,
                                                       std::string_view needle) {
    const std::size_t n = needle.size();
    const __m256i first = _mm256_set1_epi8(needle.front());
    const __m256i last = _mm256_set1_epi8(needle.back());
    const char *p = from;
    for (; to - p >= static_cast<std::ptrdiff_t>(n - 1 + 32); p += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + n - 1));
        __m256i found = _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last));
        if (orZero) found = _mm256_or_si256(found, _mm256_cmpeq_epi8(a, _mm256_setzero_si256()));
        const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(found));
        if (const char *at = firstFound<orZero>(p, mask, needle)) return at;
    }
    return sse2Search<orZero>(p, to, needle);
}

// The place in the needle, between its ends, of a byte that most catalogue
// lines lack, tested too by the widest blocks: a first and last byte both
// common (the digits of a song number) pass in almost every line. Digits,
// commas, quotes, spaces, line ends and the lead bytes of kana and
// punctuation are in most lines. The middle when every byte is common; 0
// (the first byte again) when there is no middle.
std::size_t rareOffset(std::string_view needle) {
    const auto common = [](unsigned char c) {
        return (c >= '0' && c <= '9') || c == ',' || c == '"' || c == ' ' || c == '\r' ||
               c == '\n' || (c >= 0x81 && c <= 0x83);
    };
    for (std::size_t i = 1; i + 1 < needle.size(); ++i)
        if (!common(static_cast<unsigned char>(needle[i]))) return i;
    return needle.size() >= 3 ? needle.size() / 2 : 0;
}

// The needle's bytes the widest blocks test at each place.
struct Anchors {
    __m512i first, middle, last; // each byte in every lane
    std::size_t m;               // the middle one's place in the needle
};

// The places in the 64 bytes from at where the needle's first byte is, its
// middle and last bytes as far on as in the needle, or a zero byte is.
template <bool orZero>
__attribute__((target("avx512f,avx512bw"))) inline std::uint64_t
candidates64(const char *at, std::size_t n, const Anchors &k) {
    const __m512i a = _mm512_loadu_si512(at);
    const std::uint64_t found = _mm512_mask_cmpeq_epi8_mask(
        _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(a, k.first),
                                    _mm512_loadu_si512(at + k.m), k.middle),
        _mm512_loadu_si512(at + n - 1), k.last);
    return orZero ? found | _mm512_testn_epi8_mask(a, a) : found;
}

// The low count bits, count up to 64.
inline std::uint64_t lowBits(std::size_t count) {
    return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// The same over two blocks of 64 bytes at a time, tested together, for a
// middle byte too (rareOffset), from p on. The tail, short of two blocks,
// goes 64 places at a time with loads masked to the bytes that are there: a
// search over a short range (a line, a page after its first line) costs a
// block or two, not a cascade of narrower searches down to memmem.
template <bool orZero>
__attribute__((target("avx512f,avx512bw"))) const char *
avx512Blocks(const char *p, const char *to, std::string_view needle, const Anchors &k) {
    const std::size_t n = needle.size();
    const std::size_t m = k.m;
    const char *start = p;
    for (; to - p >= static_cast<std::ptrdiff_t>(n - 1 + 128); p += 128) {
        const std::uint64_t low = candidates64<orZero>(p, n, k);
        const std::uint64_t high = candidates64<orZero>(p + 64, n, k);
        if ((low | high) == 0) continue;
        if (const char *at = firstFound<orZero>(p, low, needle)) return at;
        if (const char *at = firstFound<orZero>(p + 64, high, needle)) return at;
    }
    // Masked loads cost more: a whole block more where there is one, and a
    // last one that ends at to, its first places searched already (from
    // start on, nothing was found there), when the range is long enough.
    if (to - p >= static_cast<std::ptrdiff_t>(n - 1 + 64)) {
        if (const char *at = firstFound<orZero>(p, candidates64<orZero>(p, n, k), needle))
            return at;
        p += 64;
    }
    if (p < to && n <= 64 && to - start >= static_cast<std::ptrdiff_t>(n - 1 + 64)) {
        const char *last = to - (n - 1) - 64;
        if (const char *at = firstFound<orZero>(last, candidates64<orZero>(last, n, k), needle))
            return at;
        if (!orZero) return nullptr;
        // The last n - 1 bytes, where no needle starts, may hold a zero byte.
        const __m512i end = _mm512_loadu_si512(to - 64);
        const std::uint64_t zero = _mm512_testn_epi8_mask(end, end) & ~lowBits(64 - (n - 1));
        return zero ? to - 64 + __builtin_ctzll(zero) : nullptr;
    }
    for (; p < to; p += 64) {
        const auto left = static_cast<std::size_t>(to - p);
        // Places from p where the whole needle still fits before to.
        const std::size_t places = left >= n ? left - (n - 1) : 0;
        if (!orZero && places == 0) break;
        const __mmask64 bytes = lowBits(left), starts = lowBits(places);
        const __m512i a = _mm512_maskz_loadu_epi8(bytes, p);
        const __m512i b = _mm512_maskz_loadu_epi8(starts, places ? p + n - 1 : p);
        const __m512i c = _mm512_maskz_loadu_epi8(starts, places ? p + m : p);
        std::uint64_t found = _mm512_mask_cmpeq_epi8_mask(
            _mm512_mask_cmpeq_epi8_mask(_mm512_mask_cmpeq_epi8_mask(starts, a, k.first), c,
                                        k.middle),
            b, k.last);
        if (orZero) found |= _mm512_mask_testn_epi8_mask(bytes, a, a);
        if (const char *at = firstFound<orZero>(p, found, needle)) return at;
    }
    return nullptr;
}

template <bool orZero>
__attribute__((target("avx512f,avx512bw"))) const char *
avx512Search(const char *from, const char *to, std::string_view needle) {
    const std::size_t n = needle.size();
    const std::size_t m = rareOffset(needle);
    const Anchors k{_mm512_set1_epi8(needle.front()), _mm512_set1_epi8(needle[m]),
                    _mm512_set1_epi8(needle.back()), m};
    if (!orZero) return avx512Blocks<false>(from, to, needle, k);
    // A zero byte is rare (one ends a page's text): the blocks are searched
    // for the needle alone, the least of their bytes kept, and searched again
    // with zero bytes tested only from the last place known to have none
    // (clean) when that least is zero. It saves a test a block.
    const char *p = from;
    const char *clean = from;
    __m512i least = _mm512_set1_epi8(-1);
    const auto zeroSeen = [&]() __attribute__((target("avx512f,avx512bw"))) {
        return _mm512_testn_epi8_mask(least, least) != 0;
    };
    // 4 KB at a time, each settled at its end, so that a zero byte in a long
    // range is searched for again over at most that.
    for (std::ptrdiff_t steps; (steps = (to - p - static_cast<std::ptrdiff_t>(n - 1)) / 128) > 0;) {
        for (const char *end = p + 128 * (steps < 32 ? steps : 32); p < end; p += 128) {
            least = _mm512_min_epu8(
                least, _mm512_min_epu8(_mm512_loadu_si512(p), _mm512_loadu_si512(p + 64)));
            const std::uint64_t low = candidates64<false>(p, n, k);
            const std::uint64_t high = candidates64<false>(p + 64, n, k);
            if ((low | high) == 0) continue;
            if (zeroSeen()) return avx512Blocks<true>(clean, to, needle, k);
            if (const char *at = firstFound<false>(p, low, needle)) return at;
            if (const char *at = firstFound<false>(p + 64, high, needle)) return at;
        }
        if (zeroSeen()) return avx512Blocks<true>(clean, to, needle, k);
        clean = p;
    }
    return avx512Blocks<true>(zeroSeen() ? clean : p, to, needle, k);
}

const BlockWidth blocksAvailable = (__builtin_cpu_init(), __builtin_cpu_supports("avx512bw"))
                                       ? BlockWidth::avx512
                                   : __builtin_cpu_supports("avx2") ? BlockWidth::avx2
                                                                    : BlockWidth::sse2;
#else
const BlockWidth blocksAvailable = BlockWidth::none;
#endif

BlockWidth blocksUsed = blocksAvailable;

template <bool orZero>
const char *search(const char *from, const char *to, std::string_view needle) {
#if defined(__x86_64__)
    if (needle.size() >= 2) {
        switch (blocksUsed) {
        case BlockWidth::avx512:
            return avx512Search<orZero>(from, to, needle);
        case BlockWidth::avx2:
            return avx2Search<orZero>(from, to, needle);
        case BlockWidth::sse2:
            return sse2Search<orZero>(from, to, needle);
        case BlockWidth::none:
            break;
        }
    }
#endif
    return plainSearch<orZero>(from, to, needle);
}

} // namespace

const char *findBytes(const char *from, const char *to, std::string_view needle) {
    return search<false>(from, to, needle);
}

const char *findBytesOrZero(const char *from, const char *to, std::string_view needle) {
    return search<true>(from, to, needle);
}

BlockWidth widestBlocks() {
    return blocksAvailable;
}

void useBlocksUpTo(BlockWidth widest) {
    blocksUsed = widest < blocksAvailable ? widest : blocksAvailable;
}

BlockWidth blocksInUse() {
    return blocksUsed;
}

} // namespace td
