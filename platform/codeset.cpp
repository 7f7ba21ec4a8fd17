/*
 * Sorts a locale's codeset name into one of three encodings, measures the screen cells a character
 * takes and decodes UTF-8 one character at a time. The only state is the locale used for widths,
 * opened at the first measurement and kept for the rest of the run.
 */
#include "platform/codeset.h"

#include <cstring>
#include <initializer_list>
#include <locale.h>
#include <strings.h>
#include <wchar.h>

namespace platform {

namespace {

bool oneOf(const char *name, std::initializer_list<const char *> names) {
    for (const char *n : names)
        if (::strcasecmp(name, n) == 0) return true;
    return false;
}

locale_t widthLocale() {
    // A dedicated locale, so that widths do not depend on the process locale.
    static locale_t locale = [] {
        // The first name the system knows wins; with none, the null result sends cellWidth to
        // fallbackWidth.
        for (const char *name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
            if (locale_t l = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0))) return l;
        return static_cast<locale_t>(0);
    }();
    return locale;
}

// Without any UTF-8 locale: the usual narrow blocks, everything else wide.
int fallbackWidth(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return -1;
    if (c < 0x1100) return 1;
    if (c >= 0x2000 && c < 0x2E80) return 1;
    // Half-width forms: U+FF71 gives 1, while U+3042 falls through to 2.
    if (c >= 0xFF61 && c <= 0xFFDC) return 1;
    return 2;
}

} // namespace

Codeset codesetFor(const char *localeCodeset) {
    Codeset c{Encoding::utf8, "UTF-8"};
    // The length test also guarantees that the strcpy of the name below fits.
    if (!localeCodeset || !*localeCodeset || std::strlen(localeCodeset) >= sizeof c.name) return c;
    // ASCII is a subset of UTF-8, so its names need no encoding of their own.
    if (oneOf(localeCodeset, {"UTF-8", "UTF8", "ANSI_X3.4-1968", "ASCII", "US-ASCII", "646"}))
        return c;
    if (oneOf(localeCodeset, {"SHIFT_JIS", "SHIFT-JIS", "SJIS", "CP932", "WINDOWS-31J", "MS_KANJI",
                              "CSSHIFTJIS", "IBM-943", "IBM943", "SJIS-WIN", "SJIS-OPEN"})) {
        c.encoding = Encoding::shiftJis;
        std::strcpy(c.name, "CP932");
        return c;
    }
    c.encoding = Encoding::other;
    std::strcpy(c.name, localeCodeset);
    return c;
}

int cellWidth(char32_t character) {
    locale_t l = widthLocale();
    if (!l) return fallbackWidth(character);
    // uselocale switches the calling thread only, and the old locale must be put back before
    // returning.
    locale_t old = ::uselocale(l);
    int w = ::wcwidth(static_cast<wchar_t>(character));
    ::uselocale(old);
    return w;
}

// Returns the bytes used, or 0 for empty, cut-off or malformed input, leaving character untouched.
// E3 81 82 goes 3, C1h, 3042h and returns 3.
std::size_t decodeUtf8(const unsigned char *text, std::size_t length, char32_t &character) {
    if (length == 0) return 0;
    unsigned char c = text[0];
    std::size_t n;
    char32_t value, least;
    if (c < 0x80) {
        character = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        n = 2, value = c & 0x1F, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, value = c & 0x0F, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, value = c & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (length < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((text[i] & 0xC0) != 0x80) return 0;
        value = value << 6 | (text[i] & 0x3F);
    }
    // least refuses overlong forms: E0 80 80 decodes to 0, below 800h. Surrogates and values past
    // 10FFFFh are refused too.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    character = value;
    return n;
}

} // namespace platform
