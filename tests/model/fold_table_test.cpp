// The fold table held to the Unicode library over every Shift-JIS code: each
// code is decoded as the finder's iconv reads it (CP932), folded by ICU (NFKC
// for the full-width ASCII block, the ideographic space and the half-width
// katakana block only; then the Hiragana-Katakana transliteration; then case
// folding of Latin letters), and encoded back. A character whose fold is not
// one Shift-JIS character folds into itself. On a difference the rules the
// library gives are printed in the table's own form.
#include "model/fold_table.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::optional<std::string> convert(const char *to, const char *from, const std::string &text) {
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    char out[64];
    char *in = const_cast<char *>(text.data());
    std::size_t inLeft = text.size(), outLeft = sizeof out;
    char *o = out;
    const std::size_t done = ::iconv(cd, &in, &inLeft, &o, &outLeft);
    ::iconv_close(cd);
    if (done == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
    return std::string(out, static_cast<std::size_t>(o - out));
}

std::string bytesOf(td::SjisCode code) {
    return code > 0xFF ? std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)}
                       : std::string(1, static_cast<char>(code));
}

td::SjisCode codeOf(const std::string &bytes) {
    return bytes.size() == 1 ? static_cast<unsigned char>(bytes[0])
                             : static_cast<td::SjisCode>(static_cast<unsigned char>(bytes[0]) << 8 |
                                                         static_cast<unsigned char>(bytes[1]));
}

bool lead(unsigned c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

class Library {
  public:
    Library() {
        UErrorCode error = U_ZERO_ERROR;
        nfkc = icu::Normalizer2::getNFKCInstance(error);
        kana.reset(icu::Transliterator::createInstance("Hiragana-Katakana", UTRANS_FORWARD, error));
        if (U_FAILURE(error)) ADD_FAILURE() << u_errorName(error);
    }

    // What the Shift-JIS text folds into as one character; nullopt when it
    // does not decode, the fold leaves it as it is, or its fold is not one
    // Shift-JIS character.
    std::optional<td::SjisCode> fold(const std::string &sjis) const {
        const std::optional<std::string> utf8 = convert("UTF-8", "CP932", sjis);
        if (!utf8) return std::nullopt;
        const icu::UnicodeString decoded = icu::UnicodeString::fromUTF8(*utf8);
        icu::UnicodeString text = decoded;
        const UChar32 first = text.char32At(0);
        if (first == 0x3000 || (first >= 0xFF01 && first <= 0xFF5E) ||
            (first >= 0xFF61 && first <= 0xFF9F)) {
            UErrorCode error = U_ZERO_ERROR;
            text = nfkc->normalize(text, error);
        }
        kana->transliterate(text);
        if (text.countChar32() != 1) return std::nullopt;
        UChar32 c = text.char32At(0);
        UErrorCode error = U_ZERO_ERROR;
        if (u_isalpha(c) && uscript_getScript(c, &error) == USCRIPT_LATIN)
            c = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        // Unchanged: encoded back it could be the other code of a character
        // Shift-JIS has twice.
        if (icu::UnicodeString(c) == decoded) return std::nullopt;
        std::string folded;
        icu::UnicodeString(c).toUTF8String(folded);
        const std::optional<std::string> back = convert("CP932", "UTF-8", folded);
        if (!back || back->empty() || back->size() > 2) return std::nullopt;
        return codeOf(*back);
    }

  private:
    const icu::Normalizer2 *nfkc = nullptr;
    std::unique_ptr<icu::Transliterator> kana;
};

// Every Shift-JIS code: the single bytes that are no lead byte, every lead with every trail.
std::vector<td::SjisCode> everyCode() {
    std::vector<td::SjisCode> codes;
    for (unsigned b = 0; b < 0x100; ++b)
        if (!lead(b)) codes.push_back(static_cast<td::SjisCode>(b));
    for (unsigned l = 0x81; l <= 0xFC; ++l)
        for (unsigned t = 0x40; t <= 0xFC; ++t)
            if (lead(l) && t != 0x7F) codes.push_back(static_cast<td::SjisCode>(l << 8 | t));
    return codes;
}

std::string hex(unsigned v) {
    char s[8];
    std::snprintf(s, sizeof s, "0x%X", v);
    return s;
}

} // namespace

TEST(FoldTable, EveryCodeFoldsAsTheLibrarySays) {
    const Library library;
    std::ostringstream derived;
    bool same = true;
    for (const td::SjisCode code : everyCode()) {
        const td::SjisCode expected = library.fold(bytesOf(code)).value_or(code);
        if (expected != code) derived << "{" << hex(code) << ", " << hex(expected) << "},\n";
        if (td::foldedCode(code) != expected) {
            same = false;
            ADD_FAILURE() << hex(code) << " folds into " << hex(td::foldedCode(code))
                          << ", the library says " << hex(expected);
        }
    }
    if (!same) std::printf("The rules the library gives:\n%s", derived.str().c_str());
}

TEST(FoldTable, HalfWidthKanaWithAMarkFoldAsTheLibrarySays) {
    const Library library;
    std::ostringstream derived;
    bool same = true;
    for (unsigned kana = 0xA1; kana <= 0xDF; ++kana)
        for (const unsigned mark : {0xDEu, 0xDFu}) {
            const std::string pair{static_cast<char>(kana), static_cast<char>(mark)};
            const td::SjisCode expected = library.fold(pair).value_or(0);
            if (expected != 0)
                derived << "{" << hex(kana) << ", " << hex(mark) << ", " << hex(expected) << "},\n";
            const td::SjisCode actual = td::foldedKanaWithMark(static_cast<unsigned char>(kana),
                                                               static_cast<unsigned char>(mark));
            if (actual != expected) {
                same = false;
                ADD_FAILURE() << hex(kana) << " " << hex(mark) << " fold into " << hex(actual)
                              << ", the library says " << hex(expected);
            }
        }
    if (!same) std::printf("The mark rules the library gives:\n%s", derived.str().c_str());
}

// The folded search looks for a folded character in every form that folds
// into it, itself among them: what a rule folds into folds into itself.
TEST(FoldTable, FoldsAreSettled) {
    for (std::size_t r = 0; r < td::foldRuleCount; ++r)
        EXPECT_EQ(td::foldedCode(td::foldRules[r].to), td::foldRules[r].to)
            << hex(td::foldRules[r].from);
    for (std::size_t r = 0; r < td::markRuleCount; ++r)
        EXPECT_EQ(td::foldedCode(td::markRules[r].to), td::markRules[r].to);
}
