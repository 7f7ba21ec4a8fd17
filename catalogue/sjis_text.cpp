#include "catalogue/sjis_text.h"

#include "platform/codeset.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <new>
#include <sys/mman.h>
#include <vector>

namespace songlist {

void putUtf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string encode(std::u32string_view text) {
    std::string out;
    for (char32_t c : text)
        putUtf8(out, c);
    return out;
}

// The characters of UTF-8 text; false with the offset of the first byte
// that starts no character in bad.
bool decodeUtf8(std::string_view utf8, std::u32string &out, std::size_t &bad) {
    out.clear();
    const auto *bytes = reinterpret_cast<const unsigned char *>(utf8.data());
    for (std::size_t i = 0; i < utf8.size();) {
        if (bytes[i] < 0x80) {
            out += bytes[i++];
            continue;
        }
        char32_t c = 0;
        const std::size_t n = platform::decodeUtf8(bytes + i, utf8.size() - i, c);
        if (n == 0) {
            bad = i;
            return false;
        }
        out += c;
        i += n;
    }
    return true;
}

// The offset of the first byte of UTF-8 text that starts no character, or
// npos. A character cut short by the text's end counts as whole when cut.
std::size_t firstNotUtf8(std::string_view text, bool cut) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        char32_t c = 0;
        const std::size_t n = platform::decodeUtf8(bytes + i, text.size() - i, c);
        if (n == 0) return cut && text.size() - i < 4 ? std::string_view::npos : i;
        i += n;
    }
    return std::string_view::npos;
}

namespace {

// Half-width katakana U+FF61 to U+FF9F and the full-width character of each.
constexpr char32_t halfToFull[] = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9,
    0x30E3, 0x30E5, 0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB,
    0x30AD, 0x30AF, 0x30B1, 0x30B3, 0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1,
    0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC, 0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5,
    0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4, 0x30E6, 0x30E8, 0x30E9,
    0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C};
constexpr char32_t halfFirst = 0xFF61;
static_assert(sizeof halfToFull / sizeof halfToFull[0] == 0xFF9F - 0xFF61 + 1);

// Full-width katakana that half-width writes with another letter.
struct Extra {
    char32_t full;
    char32_t half;
    bool voiced;
};
constexpr Extra extraHalf[] = {{0x30EE, 0xFF9C, false}, {0x30F0, 0xFF72, false},
                               {0x30F1, 0xFF74, false}, {0x30F5, 0xFF76, false},
                               {0x30F6, 0xFF79, false}, {0x30F7, 0xFF9C, true},
                               {0x30F8, 0xFF72, true},  {0x30F9, 0xFF74, true},
                               {0x30FA, 0xFF66, true},  {0x30F4, 0xFF73, true}};

// The voiced (or semi-voiced) form of a full-width katakana, or 0.
char32_t voicedForm(char32_t base, bool semi) {
    if (base == 0x30A6) return semi ? 0 : 0x30F4; // ウ, ヴ
    const bool hagyo =
        base == 0x30CF || base == 0x30D2 || base == 0x30D5 || base == 0x30D8 || base == 0x30DB;
    if (semi) return hagyo ? base + 2 : 0;
    const bool voiceable = (base >= 0x30AB && base <= 0x30C2 && (base - 0x30AB) % 2 == 0) ||
                           base == 0x30C4 || base == 0x30C6 || base == 0x30C8 || hagyo;
    return voiceable ? base + 1 : 0;
}

} // namespace

// Half-width katakana made full-width, a voicing mark joined to its letter.
std::u32string fullWidthKana(std::u32string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (c < halfFirst || c > halfSemiVoiced) {
            out += c;
            continue;
        }
        const char32_t full = halfToFull[c - halfFirst];
        char32_t joined = 0;
        for (bool semi : {false, true})
            if (i + 1 < text.size() && text[i + 1] == (semi ? halfSemiVoiced : halfVoiced))
                joined = voicedForm(full, semi);
        if (joined) ++i;
        out += joined ? joined : full;
    }
    return out;
}

const HalfForms &halfForms() {
    static const HalfForms forms = [] {
        HalfForms f{};
        for (const Extra &e : extraHalf)
            f.of[e.full - 0x3000] = {e.half, e.voiced ? halfVoiced : 0};
        for (char32_t h = halfFirst; h <= halfSemiVoiced; ++h) {
            const char32_t full = halfToFull[h - halfFirst];
            const std::pair<char32_t, char32_t> variants[] = {
                {full, 0},
                {voicedForm(full, false), halfVoiced},
                {voicedForm(full, true), halfSemiVoiced}};
            for (auto [c, mark] : variants)
                if (c >= 0x3000 && c <= 0x30FF && f.of[c - 0x3000][0] == 0)
                    f.of[c - 0x3000] = {h, mark};
        }
        f.of[0] = {U' ', 0};
        return f;
    }();
    return forms;
}

// ---- Shift-JIS, as iconv converts it -------------------------------------------
//
// Each code is asked of iconv the first time it is met, and kept: the same
// characters as one iconv call per character, at the cost of a table look-up.
// The tables are pages the system gives as zeros and takes only once written
// to, so a zero is "not asked yet" and a list pays for the pages of the
// characters it holds (a UTF-8 list of Japanese titles, a fifth of them).

namespace {

constexpr char32_t characterStored = 0x80000000; // a character is kept as c ^ this

// A table of count zeros of T, taken from the system page by page as written.
template <typename T> T *zeroPages(std::size_t count) {
    void *p = ::mmap(nullptr, count * sizeof(T), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T *>(p);
}

struct SjisTables {
    iconv_t toSjis = ::iconv_open("CP932", "UTF-8");
    iconv_t toUtf8 = ::iconv_open("UTF-8", "CP932");
    char32_t *character = zeroPages<char32_t>(0x10000);      // of each code, ^ characterStored
    std::uint16_t *code = zeroPages<std::uint16_t>(0x10000); // of each BMP character, ^ codeStored
    SjisTables() = default;
    SjisTables(const SjisTables &) = delete;
    SjisTables &operator=(const SjisTables &) = delete;
    ~SjisTables() {
        ::iconv_close(toSjis);
        ::iconv_close(toUtf8);
        ::munmap(character, 0x10000 * sizeof *character);
        ::munmap(code, 0x10000 * sizeof *code);
    }
};

SjisTables &sjisTables() {
    static SjisTables tables;
    return tables;
}

// One conversion by iconv, from its initial state.
bool convertOnce(iconv_t cd, std::string_view in, std::string &out) {
    char buffer[16];
    char *from = const_cast<char *>(in.data());
    std::size_t fromLeft = in.size();
    char *to = buffer;
    std::size_t toLeft = sizeof buffer;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (::iconv(cd, &from, &fromLeft, &to, &toLeft) == static_cast<std::size_t>(-1) ||
        fromLeft != 0)
        return false;
    out.assign(buffer, sizeof buffer - toLeft);
    return true;
}

} // namespace

char32_t characterOfSjis(unsigned code) {
    if (code > 0xFFFF || (code > 0xFF && code < 0x8100)) return noCharacter;
    SjisTables &t = sjisTables();
    char32_t &kept = t.character[code];
    if (kept == 0) {
        const char bytes[2] = {static_cast<char>(code > 0xFF ? code >> 8 : code),
                               static_cast<char>(code & 0xFF)};
        std::string utf8;
        char32_t c = noCharacter;
        char32_t got = 0;
        if (convertOnce(t.toUtf8, std::string_view(bytes, code > 0xFF ? 2 : 1), utf8) &&
            !utf8.empty() &&
            platform::decodeUtf8(reinterpret_cast<const unsigned char *>(utf8.data()), utf8.size(),
                                 got) == utf8.size())
            c = got;
        kept = c ^ characterStored;
    }
    return kept ^ characterStored;
}

int sjisOfCharacter(char32_t character) {
    if (character > 0xFFFF || (character >= 0xD800 && character <= 0xDFFF)) return -1;
    SjisTables &t = sjisTables();
    std::uint16_t &kept = t.code[character];
    if (kept == 0) {
        std::string utf8, sjis;
        putUtf8(utf8, character);
        std::uint16_t code = noCode;
        if (convertOnce(t.toSjis, utf8, sjis) && (sjis.size() == 1 || sjis.size() == 2))
            code = static_cast<std::uint16_t>(sjis.size() == 1
                                                  ? static_cast<unsigned char>(sjis[0])
                                                  : static_cast<unsigned char>(sjis[0]) << 8 |
                                                        static_cast<unsigned char>(sjis[1]));
        kept = code ^ codeStored;
    }
    const std::uint16_t code = kept ^ codeStored;
    return code == noCode ? -1 : code;
}

const std::uint16_t *sjisCodeTable() {
    return sjisTables().code;
}

// The characters of Shift-JIS text; false with the offset of the first
// byte that starts no character in bad.
bool decodeSjis(std::string_view sjis, std::u32string &out, std::size_t &bad) {
    out.clear();
    const auto *bytes = reinterpret_cast<const unsigned char *>(sjis.data());
    for (std::size_t i = 0; i < sjis.size();) {
        if (bytes[i] < 0x80) {
            out += bytes[i++];
            continue;
        }
        const bool pair = platform::isSjisLead(bytes[i]) && i + 1 < sjis.size() &&
                          platform::isSjisTrail(bytes[i + 1]);
        const char32_t c =
            characterOfSjis(pair ? static_cast<unsigned>(bytes[i] << 8 | bytes[i + 1]) : bytes[i]);
        if (c == noCharacter) {
            bad = i;
            return false;
        }
        out += c;
        i += pair ? 2 : 1;
    }
    return true;
}

// Whether text is Shift-JIS throughout; a lead byte cut off by its end counts
// as whole when cut.
bool isSjisText(std::string_view text, bool cut) {
    std::u32string chars;
    std::size_t bad = 0;
    if (decodeSjis(text, chars, bad)) return true;
    return cut && bad + 1 == text.size() &&
           platform::isSjisLead(static_cast<unsigned char>(text[bad]));
}

namespace {

// The UTF-8 of each Shift-JIS code, made from its character when first met.
struct Utf8Form {
    char bytes[4];        // the UTF-8, U+FFFD's for a code with no character
    unsigned char length; // bytes in use; 0 while not made
    bool none;            // the code has no character
};

const Utf8Form &utf8Form(unsigned code) {
    static std::vector<Utf8Form> forms(0x10000, Utf8Form{{}, 0, false});
    Utf8Form &f = forms[code];
    if (f.length == 0) {
        const char32_t c = characterOfSjis(code);
        f.none = c == noCharacter;
        std::string utf8;
        putUtf8(utf8, f.none ? 0xFFFD : c);
        std::memcpy(f.bytes, utf8.data(), utf8.size());
        f.length = static_cast<unsigned char>(utf8.size());
    }
    return f;
}

} // namespace

// UTF-8 of Shift-JIS bytes; a byte that starts no character becomes U+FFFD.
void utf8OfSjis(std::string_view sjis, std::string &out, bool &replaced) {
    // Written through a pointer into room for the longest outcome (three
    // bytes of UTF-8 for each byte, and one more for a form's four bytes
    // copied whole), then cut to size: an append a character, with its check
    // of the capacity, cost the export a tenth.
    out.resize(3 * sjis.size() + 1);
    char *to = out.data();
    const auto *p = reinterpret_cast<const unsigned char *>(sjis.data());
    const auto *const end = p + sjis.size();
    while (p < end) {
        if (*p < 0x80 && *p != 0x5C && *p != 0x7E) {
            *to++ = static_cast<char>(*p++);
            continue;
        }
        const bool pair = platform::isSjisLead(*p) && end - p >= 2 && platform::isSjisTrail(p[1]);
        const Utf8Form &f = utf8Form(pair ? static_cast<unsigned>(*p << 8 | p[1]) : *p);
        std::memcpy(to, f.bytes, 4);
        to += f.length;
        replaced = replaced || f.none;
        p += pair ? 2 : 1;
    }
    out.resize(static_cast<std::size_t>(to - out.data()));
}

std::string codeName(char32_t c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
    return buffer;
}

// The first bytes of sjis, at most limit, ending on a character boundary.
std::size_t cutLength(std::string_view sjis, std::size_t limit) {
    std::size_t end = 0;
    while (end < sjis.size()) {
        const std::size_t width =
            platform::isSjisLead(static_cast<unsigned char>(sjis[end])) ? 2 : 1;
        if (end + width > limit) break;
        end += width;
    }
    return end;
}

} // namespace songlist
