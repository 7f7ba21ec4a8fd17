// The search that finds a folded scan's candidate lines: the places where
// the first characters of a folded criterion follow each other in any of the
// forms that fold into them (コイ as コイ, こい, ｺｲ, こイ ...).
#pragma once

#include <cstddef>
#include <string_view>

namespace td {

struct FoldedNeedle {
    static constexpr int maxCharacters = 4; // more add work and hardly fewer lines
    static constexpr int maxForms = 6;      // a Latin letter has four: a A ａ Ａ
    static constexpr int maxBytes = 24;     // distinct byte values over every form
    struct Form {
        unsigned char length; // 1 or 2 bytes
        unsigned char first;  // the place in bytes of its first byte
        unsigned char last;   //   and of its last (the same for one byte)
    };
    int characters;               // how many characters are looked for; 0: none
    int formCount[maxCharacters]; // the forms of each
    Form forms[maxCharacters][maxForms];
    int byteCount;                 // distinct byte values in the forms
    unsigned char bytes[maxBytes]; //
    // The first two characters' forms as the widest blocks compare them: the
    // byte each form ends in, and each first byte of a two-byte form once, as
    // forms share them (the kana of both characters start with 82h or 83h).
    struct Plan {
        static constexpr int maxSingles = 2, maxPairs = 4, maxLeads = 4;
        unsigned char single[2][maxSingles]; // each character's one-byte forms
        int singleCount[2];                  //
        unsigned char last[2][maxPairs];     // the last bytes of its two-byte forms
        int pairCount[2];                    //
        unsigned char lead[maxLeads];        // their first bytes, each once
        int leadCount;                       //
    };
    Plan plan;    // made with the needle, once a search
    bool planned; // whether the forms fit the plan
};

// The needle for the first characters of folded, a criterion already folded:
// as many as have few enough forms, up to maxCharacters. None when its first
// character has too many.
void makeFoldedNeedle(std::string_view folded, FoldedNeedle &needle);

// The first place in [from, to) where the needle's characters end, one form
// of each after the other, or nullptr; with orZero, a zero byte found first
// is returned instead. The returned place is the last byte of the last form.
// A place found is only a candidate: forms may begin inside a character, and
// the half-width kana in one may be the start of a voiced pair.
const char *findFolded(const char *from, const char *to, const FoldedNeedle &needle, bool orZero);

} // namespace td
