// The search that finds the candidate lines of a song number under the
// folded rule, which compares a number folded with its hyphens left out:
// the places where the number's digits follow one another, each as an ASCII
// or a full-width digit, with any hyphens (- or －) between them.
#pragma once

#include "model/catalogue_format.h"

#include <cstddef>
#include <string_view>

namespace td {

struct NumberNeedle {
    static constexpr int maxDigits = 16; // more than a number column holds
    int digits;                          // how many are looked for; 0: none can be
    unsigned char digit[maxDigits];      // each, as ASCII
};

// The most bytes a number that folds into a needle spans: a number column's
// (a longer one is no number).
constexpr std::size_t numberSpan = numberColumnKept;

// The needle for number, folded with its hyphens left out (as box 8 is
// compared under the folded rule): its first maxDigits digits. None when it
// holds anything but digits, or when the fold table does not fold digits and
// hyphens as this search takes them: every line is then a candidate.
void makeNumberNeedle(std::string_view number, NumberNeedle &needle);

// The first place in [from, to) where the needle's digits follow one
// another, or nullptr; with orZero, a zero byte found first is returned
// instead. The place is the last byte of the second digit (of the first,
// when there is one). It is only a candidate: the digits may be read inside
// other characters, and bytes that are no hyphen may stand between them;
// but every number of up to numberSpan bytes that folds into the needle is
// found. The needle must have digits.
const char *findNumber(const char *from, const char *to, const NumberNeedle &needle, bool orZero);

} // namespace td
