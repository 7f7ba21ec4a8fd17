#include "search/song_lists.h"

#include "search/byte_search.h"
#include "search/song_lists_blocks.h"

#include <roaring/roaring.h>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace td {

namespace {

// A list this many times longer than the other is searched number by
// number; closer, the two are walked side by side.
constexpr std::size_t farLonger = 16;

// Both lists walked side by side with no branch on which is ahead, which
// the processor could not foresee; from a and b on, out at n.
template <class T>
std::size_t mergeFrom(const T *a, std::size_t aCount, std::size_t i, const T *b, std::size_t bCount,
                      std::size_t j, std::uint32_t high, std::uint32_t *out, std::size_t n) {
    while (i < aCount && j < bCount) {
        const T x = a[i], y = b[j];
        out[n] = high | x;
        n += x == y;
        i += x <= y;
        j += y <= x;
    }
    return n;
}

// Each of the few found in the many by a search from the last one found.
template <class T>
std::size_t searchEach(const T *few, std::size_t fewCount, const T *many, std::size_t manyCount,
                       std::uint32_t high, std::uint32_t *out) {
    std::size_t n = 0;
    const T *at = many;
    const T *const end = many + manyCount;
    for (std::size_t i = 0; i < fewCount && at != end; ++i) {
        at = std::lower_bound(at, end, few[i]);
        if (at != end && *at == few[i]) out[n++] = high | few[i];
    }
    return n;
}

// The numbers of a block of a (lanes of them from i) whose bit is set in
// found, each high | it into out at n.
template <class T>
std::size_t emitFound(const T *a, std::size_t i, unsigned found, std::uint32_t high,
                      std::uint32_t *out, std::size_t n) {
    for (; found != 0; found &= found - 1)
        out[n++] = high | a[i + static_cast<std::size_t>(__builtin_ctz(found))];
    return n;
}

#if defined(__SSE2__)
// Four songs of each list compared all against all (the second list's
// block turned a place at a time); the block whose last song is smaller is
// passed, both when they end alike. The rest side by side.
std::size_t sse2Lists(const std::uint32_t *a, std::size_t aCount, const std::uint32_t *b,
                      std::size_t bCount, std::uint32_t *out) {
    std::size_t i = 0, j = 0, n = 0;
    while (i + 4 <= aCount && j + 4 <= bCount) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + j));
        const __m128i same = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi32(x, y), _mm_cmpeq_epi32(x, _mm_shuffle_epi32(y, 0x39))),
            _mm_or_si128(_mm_cmpeq_epi32(x, _mm_shuffle_epi32(y, 0x4E)),
                         _mm_cmpeq_epi32(x, _mm_shuffle_epi32(y, 0x93))));
        const auto found = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(same)));
        if (found != 0) n = emitFound(a, i, found, 0, out, n);
        const std::uint32_t lastA = a[i + 3], lastB = b[j + 3];
        i += lastA <= lastB ? 4 : 0;
        j += lastB <= lastA ? 4 : 0;
    }
    return mergeFrom(a, aCount, i, b, bCount, j, 0, out, n);
}

// The same for a container's 16-bit numbers, eight at a time.
std::size_t sse2Lows(const std::uint16_t *a, std::size_t aCount, const std::uint16_t *b,
                     std::size_t bCount, std::uint32_t high, std::uint32_t *out) {
    std::size_t i = 0, j = 0, n = 0;
    while (i + 8 <= aCount && j + 8 <= bCount) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + j));
        // Turned by one number; each of the two then by two, four and six.
        const __m128i z = _mm_or_si128(_mm_srli_si128(y, 2), _mm_slli_si128(y, 14));
        const __m128i same = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(x, y), _mm_cmpeq_epi16(x, z)),
                         _mm_or_si128(_mm_cmpeq_epi16(x, _mm_shuffle_epi32(y, 0x39)),
                                      _mm_cmpeq_epi16(x, _mm_shuffle_epi32(z, 0x39)))),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(x, _mm_shuffle_epi32(y, 0x4E)),
                                      _mm_cmpeq_epi16(x, _mm_shuffle_epi32(z, 0x4E))),
                         _mm_or_si128(_mm_cmpeq_epi16(x, _mm_shuffle_epi32(y, 0x93)),
                                      _mm_cmpeq_epi16(x, _mm_shuffle_epi32(z, 0x93)))));
        const auto found = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_packs_epi16(same, _mm_setzero_si128())) & 0xFF);
        if (found != 0) n = emitFound(a, i, found, high, out, n);
        const std::uint16_t lastA = a[i + 7], lastB = b[j + 7];
        i += lastA <= lastB ? 8 : 0;
        j += lastB <= lastA ? 8 : 0;
    }
    return mergeFrom(a, aCount, i, b, bCount, j, high, out, n);
}
#endif

#if defined(__x86_64__)
// The widest blocks have a pairwise intersection on some processors alone.
const bool pairwiseAvailable =
    (__builtin_cpu_init(), __builtin_cpu_supports("avx512vp2intersect") &&
                               __builtin_cpu_supports("avx512vl") &&
                               __builtin_cpu_supports("avx512bw"));
#endif

template <class T>
std::size_t meet(const T *a, std::size_t aCount, const T *b, std::size_t bCount, std::uint32_t high,
                 std::uint32_t *out) {
    if (aCount > bCount) {
        std::swap(a, b);
        std::swap(aCount, bCount);
    }
    if (bCount > farLonger * aCount) return searchEach(a, aCount, b, bCount, high, out);
#if defined(__x86_64__)
    if (blocksInUse() == BlockWidth::avx512 && pairwiseAvailable && aCount > 0) {
        if constexpr (sizeof(T) == 4)
            return pairwiseLists(a, aCount, b, bCount, out);
        else
            return pairwiseLows(a, aCount, b, bCount, high, out);
    }
#endif
#if defined(__SSE2__)
    if (blocksInUse() != BlockWidth::none) {
        if constexpr (sizeof(T) == 4)
            return sse2Lists(a, aCount, b, bCount, out);
        else
            return sse2Lows(a, aCount, b, bCount, high, out);
    }
#endif
    return mergeFrom(a, aCount, 0, b, bCount, 0, high, out, 0);
}

// A bitmap's container, the one a shared one stands for.
struct Container {
    const void *held;  // the container
    std::uint8_t type; // how it keeps its numbers
};

Container containerAt(const roaring_array_t &ra, std::int32_t i) {
    Container c{ra.containers[i], ra.typecodes[i]};
    if (c.type == SHARED_CONTAINER_TYPE_CODE) {
        const auto *shared = static_cast<const shared_container_t *>(c.held);
        c = {shared->container, shared->typecode};
    }
    return c;
}

bool inBits(const std::uint64_t *words, std::uint32_t v) {
    return (words[v >> 6] >> (v & 63)) & 1u;
}

// The numbers from first to last (both in) that words holds.
std::size_t bitsBetween(const std::uint64_t *words, std::uint32_t first, std::uint32_t last,
                        std::uint32_t high, std::uint32_t *out) {
    std::size_t n = 0;
    for (std::uint32_t w = first >> 6; w <= last >> 6; ++w) {
        std::uint64_t word = words[w];
        if (w == first >> 6) word &= ~std::uint64_t{0} << (first & 63);
        if (w == last >> 6 && (last & 63) != 63)
            word &= (std::uint64_t{1} << ((last & 63) + 1)) - 1;
        for (; word != 0; word &= word - 1)
            out[n++] = high | (w << 6 | static_cast<std::uint32_t>(__builtin_ctzll(word)));
    }
    return n;
}

// The numbers of a list (16 bits each) that a bitset holds; written ahead
// only where the found cannot outgrow the smaller of the two.
std::size_t lowsInBits(const std::uint16_t *list, std::size_t count, const bitset_container_t &bits,
                       std::uint32_t high, std::uint32_t *out) {
    std::size_t n = 0;
    if (count <= static_cast<std::size_t>(bits.cardinality)) {
        for (std::size_t i = 0; i < count; ++i) {
            out[n] = high | list[i];
            n += inBits(bits.array, list[i]);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i)
            if (inBits(bits.array, list[i])) out[n++] = high | list[i];
    }
    return n;
}

// The numbers of a sorted list (16 bits each) within a container of runs.
std::size_t lowsInRuns(const std::uint16_t *list, std::size_t count, const run_container_t &runs,
                       std::uint32_t high, std::uint32_t *out) {
    std::size_t n = 0;
    std::int32_t r = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t v = list[i];
        while (r < runs.n_runs &&
               static_cast<std::uint32_t>(runs.runs[r].value) + runs.runs[r].length < v)
            ++r;
        if (r == runs.n_runs) break;
        if (v >= runs.runs[r].value) out[n++] = high | v;
    }
    return n;
}

std::size_t meetContainers(Container a, Container b, std::uint32_t high, std::uint32_t *out) {
    // In the order array, bitset, run: the first is never after the second.
    auto order = [](std::uint8_t type) {
        return type == ARRAY_CONTAINER_TYPE_CODE ? 0 : type == BITSET_CONTAINER_TYPE_CODE ? 1 : 2;
    };
    if (order(a.type) > order(b.type)) std::swap(a, b);
    if (a.type == ARRAY_CONTAINER_TYPE_CODE) {
        const auto &x = *static_cast<const array_container_t *>(a.held);
        const auto count = static_cast<std::size_t>(x.cardinality);
        if (b.type == ARRAY_CONTAINER_TYPE_CODE) {
            const auto &y = *static_cast<const array_container_t *>(b.held);
            return meet(x.array, count, y.array, static_cast<std::size_t>(y.cardinality), high,
                        out);
        }
        if (b.type == BITSET_CONTAINER_TYPE_CODE) {
            const auto &bits = *static_cast<const bitset_container_t *>(b.held);
            return lowsInBits(x.array, count, bits, high, out);
        }
        return lowsInRuns(x.array, count, *static_cast<const run_container_t *>(b.held), high, out);
    }
    if (a.type == BITSET_CONTAINER_TYPE_CODE) {
        const std::uint64_t *words = static_cast<const bitset_container_t *>(a.held)->array;
        if (b.type == BITSET_CONTAINER_TYPE_CODE) {
            const std::uint64_t *other = static_cast<const bitset_container_t *>(b.held)->array;
            std::size_t n = 0;
            for (std::uint32_t w = 0; w < (1u << 16) / 64; ++w)
                for (std::uint64_t word = words[w] & other[w]; word != 0; word &= word - 1)
                    out[n++] = high | (w << 6 | static_cast<std::uint32_t>(__builtin_ctzll(word)));
            return n;
        }
        const auto &runs = *static_cast<const run_container_t *>(b.held);
        std::size_t n = 0;
        for (std::int32_t r = 0; r < runs.n_runs; ++r)
            n += bitsBetween(words, runs.runs[r].value,
                             static_cast<std::uint32_t>(runs.runs[r].value) + runs.runs[r].length,
                             high, out + n);
        return n;
    }
    // Two containers of runs: each stretch both cover.
    const auto &x = *static_cast<const run_container_t *>(a.held);
    const auto &y = *static_cast<const run_container_t *>(b.held);
    std::size_t n = 0;
    std::int32_t i = 0, j = 0;
    while (i < x.n_runs && j < y.n_runs) {
        const std::uint32_t xFirst = x.runs[i].value, xLast = xFirst + x.runs[i].length;
        const std::uint32_t yFirst = y.runs[j].value, yLast = yFirst + y.runs[j].length;
        for (std::uint32_t v = std::max(xFirst, yFirst); v <= std::min(xLast, yLast); ++v)
            out[n++] = high | v;
        i += xLast <= yLast;
        j += yLast <= xLast;
    }
    return n;
}

// The songs of a list (all in one container's range) that a container holds.
std::size_t keepInContainer(const std::uint32_t *list, std::size_t count, Container c,
                            std::uint32_t *out) {
    std::size_t n = 0;
    if (c.type == BITSET_CONTAINER_TYPE_CODE) {
        const auto &bits = *static_cast<const bitset_container_t *>(c.held);
        // Written ahead only where the found cannot outgrow the smaller.
        if (count <= static_cast<std::size_t>(bits.cardinality)) {
            for (std::size_t i = 0; i < count; ++i) {
                out[n] = list[i];
                n += inBits(bits.array, list[i] & 0xFFFF);
            }
        } else {
            for (std::size_t i = 0; i < count; ++i)
                if (inBits(bits.array, list[i] & 0xFFFF)) out[n++] = list[i];
        }
        return n;
    }
    if (c.type == ARRAY_CONTAINER_TYPE_CODE) {
        const auto &x = *static_cast<const array_container_t *>(c.held);
        const auto held = static_cast<std::size_t>(x.cardinality);
        std::size_t j = 0;
        if (held > farLonger * count) {
            const std::uint16_t *at = x.array;
            const std::uint16_t *const end = x.array + held;
            for (std::size_t i = 0; i < count && at != end; ++i) {
                const auto low = static_cast<std::uint16_t>(list[i]);
                at = std::lower_bound(at, end, low);
                if (at != end && *at == low) out[n++] = list[i];
            }
            return n;
        }
        for (std::size_t i = 0; i < count && j < held;) {
            const std::uint32_t v = list[i] & 0xFFFF, w = x.array[j];
            out[n] = list[i];
            n += v == w;
            i += v <= w;
            j += w <= v;
        }
        return n;
    }
    const auto &runs = *static_cast<const run_container_t *>(c.held);
    std::int32_t r = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t v = list[i] & 0xFFFF;
        while (r < runs.n_runs &&
               static_cast<std::uint32_t>(runs.runs[r].value) + runs.runs[r].length < v)
            ++r;
        if (r == runs.n_runs) break;
        if (v >= runs.runs[r].value) out[n++] = list[i];
    }
    return n;
}

} // namespace

std::size_t meetLists(const std::uint32_t *a, std::size_t aCount, const std::uint32_t *b,
                      std::size_t bCount, std::uint32_t *out) {
    return meet(a, aCount, b, bCount, 0, out);
}

std::size_t meetLows(const std::uint16_t *a, std::size_t aCount, const std::uint16_t *b,
                     std::size_t bCount, std::uint32_t high, std::uint32_t *out) {
    return meet(a, aCount, b, bCount, high, out);
}

std::size_t keepInBitmap(const std::uint32_t *list, std::size_t count, const roaring_bitmap_s *bits,
                         std::uint32_t *out) {
    const roaring_array_t &ra = bits->high_low_container;
    std::size_t i = 0, n = 0;
    std::int32_t k = 0;
    while (i < count && k < ra.size) {
        const std::uint32_t high = list[i] >> 16;
        std::size_t end = i + 1;
        while (end < count && list[end] >> 16 == high)
            ++end;
        while (k < ra.size && ra.keys[k] < high)
            ++k;
        if (k < ra.size && ra.keys[k] == high)
            n += keepInContainer(list + i, end - i, containerAt(ra, k), out + n);
        i = end;
    }
    return n;
}

std::size_t meetBitmaps(const roaring_bitmap_s *a, const roaring_bitmap_s *b, std::uint32_t *out) {
    const roaring_array_t &x = a->high_low_container;
    const roaring_array_t &y = b->high_low_container;
    std::size_t n = 0;
    std::int32_t i = 0, j = 0;
    while (i < x.size && j < y.size) {
        const std::uint16_t kx = x.keys[i], ky = y.keys[j];
        if (kx == ky)
            n += meetContainers(containerAt(x, i), containerAt(y, j),
                                static_cast<std::uint32_t>(kx) << 16, out + n);
        i += kx <= ky;
        j += ky <= kx;
    }
    return n;
}

} // namespace td
