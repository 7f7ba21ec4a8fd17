// The folded searches' forms for AVX2 blocks. This file alone is compiled
// for AVX2; they are called only where the processor has it.
#include "search/folded_blocks.h"
#include "search/number_blocks.h"

#if defined(__x86_64__)
#include "search/lanes.h"

namespace td {

const char *avx2PlannedFolded(const char *from, const char *to, const FoldedNeedle &needle,
                              bool orZero) {
    return narrowPlanned<Avx2Lanes>(from, to, needle, orZero);
}

const char *avx2Number(const char *from, const char *to, const NumberNeedle &needle, bool orZero) {
    return narrowNumber<Avx2Lanes>(from, to, needle, orZero);
}

} // namespace td

#endif
