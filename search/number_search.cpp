#include "search/number_search.h"

#include "model/fold_table.h"
#include "search/byte_search.h"
#include "search/number_blocks.h"

#if defined(__x86_64__)
#include "search/lanes.h"
#endif

namespace td {

namespace {

// Whether the fold table folds into digits and hyphens only what the blocks
// take as them: full-width digits, and hyphens whose bytes are all skipped
// and whose last is not a full-width digit's lead (the blocks read the byte
// after that lead as a full-width digit's trail).
bool foldsAsTaken() {
    for (std::size_t r = 0; r < foldRuleCount; ++r) {
        const SjisCode to = foldRules[r].to, from = foldRules[r].from;
        if (to >= '0' && to <= '9' && from != (fullWidthLead << 8 | (fullWidthZero + to - '0')))
            return false;
        const auto lead = static_cast<unsigned char>(from >> 8);
        const auto last = static_cast<unsigned char>(from & 0xFF);
        if (to == hyphen && !(skipped(lead) && skipped(last) && last != fullWidthLead))
            return false;
    }
    return true;
}

const bool foldTableAsTaken = foldsAsTaken();

// Where the chained digits end when the needle's digits follow from at
// (from: the range's start, before which nothing is read), or nullptr.
const char *endAt(const NumberNeedle &needle, const char *from, const char *at, const char *to) {
    const auto *p = reinterpret_cast<const unsigned char *>(at);
    const auto *end = reinterpret_cast<const unsigned char *>(to);
    const bool ascii = *p == needle.digit[0];
    const bool fullWidth = *p == needle.digit[0] + trailToAscii && at > from &&
                           static_cast<unsigned char>(at[-1]) == fullWidthLead;
    if (!ascii && !fullWidth) return nullptr;
    const int chained = needle.digits < chainedDigits ? needle.digits : chainedDigits;
    const unsigned char *last = p;
    ++p;
    for (int k = 1; k < chained; ++k) {
        while (p < end && skipped(*p))
            ++p;
        if (p >= end) return nullptr;
        if (*p != needle.digit[k] &&
            !(*p == needle.digit[k] + trailToAscii && p[-1] == fullWidthLead))
            return nullptr;
        last = p++;
    }
    if (!restOfNumber(needle, chained, p, end)) return nullptr;
    return reinterpret_cast<const char *>(last);
}

const char *scalarNumber(const char *from, const char *to, const NumberNeedle &needle,
                         bool orZero) {
    for (const char *p = from; p < to; ++p) {
        if (orZero && *p == 0) return p;
        if (const char *end = endAt(needle, from, p, to)) return end;
    }
    return nullptr;
}

} // namespace

#if defined(__x86_64__)
const char *sse2Number(const char *from, const char *to, const NumberNeedle &needle, bool orZero) {
    return narrowNumber<Sse2Lanes>(from, to, needle, orZero);
}
#endif

void makeNumberNeedle(std::string_view number, NumberNeedle &needle) {
    needle = {};
    if (!foldTableAsTaken) return;
    for (const char c : number)
        if (c < '0' || c > '9') return;
    for (const char c : number.substr(0, NumberNeedle::maxDigits))
        needle.digit[needle.digits++] = static_cast<unsigned char>(c);
}

const char *findNumber(const char *from, const char *to, const NumberNeedle &needle, bool orZero) {
#if defined(__x86_64__)
    switch (blocksInUse()) {
    case BlockWidth::avx512:
        return avx512Number(from, to, needle, orZero);
    case BlockWidth::avx2:
        return avx2Number(from, to, needle, orZero);
    case BlockWidth::sse2:
        return sse2Number(from, to, needle, orZero);
    case BlockWidth::none:
        break;
    }
#endif
    return scalarNumber(from, to, needle, orZero);
}

} // namespace td
