/*
 * Converts a song list in CSV into the catalogue the finder loads, and a catalogue back into CSV.
 * On import, bytes gather until their encoding can be chosen, become text, are split into records,
 * and each record becomes one Shift-JIS line. On export, the reading pass calls back for each file
 * line, and what the parser makes of it becomes a CSV row. An import keeps its state between
 * calls: importStart comes first, then importFeed as often as needed, then importFinish. Both
 * directions share character tables that fill as codes are met.
 */
#include "catalogue/song_list.h"

#include "catalogue/catalogue_read.h"
#include "model/catalogue_format.h"
#include "model/tables.h"
#include "platform/codeset.h"
#include "search/parser.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <memory>
#include <unistd.h>

namespace songlist {

// ---- CSV ------------------------------------------------------------------

CsvReader csvReader(std::string_view input) {
    // The mark would otherwise become part of the first column's name. substr copes with an input
    // shorter than three bytes.
    if (input.substr(0, 3) == "\xEF\xBB\xBF") input.remove_prefix(3);
    // The separator is judged once, from the first line: a tab anywhere in it, even inside quotes,
    // makes the list tab-separated, otherwise it is a comma.
    const std::string_view first = input.substr(0, input.find('\n'));
    return CsvReader{input, 0, first.find('\t') != std::string_view::npos ? '\t' : ',', 1};
}

// Reads one record from r.position and leaves position and line just after it, so a caller can
// save both and put them back to read the record again. startLine is left alone when nothing
// remains.
CsvRead readCsvRecord(CsvReader &r, std::vector<CsvField> &fields, long &startLine) {
    // The fields' strings are kept from record to record, so that their
    // memory is taken once.
    std::size_t count = 0;
    // Every way out passes here, because fields may still hold more entries from a longer record
    // before this one.
    const auto done = [&](CsvRead how) {
        fields.resize(count);
        return how;
    };
    const std::string_view in = r.input;
    std::size_t &at = r.position;
    if (at >= in.size()) return done(CsvRead::end);
    startLine = r.line;
    for (;;) {
        // The vector grows only past its longest record so far. The reference is taken after the
        // push_back, which may move the fields.
        if (count == fields.size()) fields.push_back(CsvField{{}, false});
        CsvField &field = fields[count++];
        field.text.clear();
        field.quoted = false;
        // A quote opens a quoted field only as the field's first byte; a quote met later in
        // unquoted text is kept as text.
        if (at < in.size() && in[at] == '"') {
            field.quoted = true;
            ++at;
            for (;;) {
                const std::size_t quote = in.find('"', at);
                if (quote == std::string_view::npos) {
                    // Line feeds inside quotes do not end the record but still count as lines, so
                    // that messages name the right line after a multi-line field.
                    r.line += std::count(in.begin() + static_cast<long>(at), in.end(), '\n');
                    at = in.size();
                    return done(CsvRead::unterminated);
                }
                const std::string_view part = in.substr(at, quote - at);
                r.line += std::count(part.begin(), part.end(), '\n');
                field.text += part;
                at = quote + 1;
                if (at < in.size() && in[at] == '"') { // a doubled quote
                    // For "a""b" the first pass takes a and adds one quote, the next takes b and
                    // finds the closing quote, giving a"b.
                    field.text += '"';
                    ++at;
                    continue;
                }
                break;
            }
        }
        // Unquoted text, or what follows a closing quote, up to the field's end.
        std::size_t end = at;
        // A CR ends the field only when a line feed follows. A lone CR, or one that is the input's
        // last byte, stays in the text.
        while (end < in.size() && in[end] != r.separator && in[end] != '\n' &&
               !(in[end] == '\r' && end + 1 < in.size() && in[end + 1] == '\n'))
            ++end;
        field.text += in.substr(at, end - at);
        at = end;
        // Input that ends without a line break still gives its last record. After a trailing
        // separator the loop comes round once more, so "a," gives two fields, the second empty.
        if (at >= in.size()) return done(CsvRead::record);
        if (in[at] == r.separator) {
            ++at;
            continue;
        }
        // The scan stops at a CR only when a line feed follows it, so stepping over two bytes
        // stays inside the input.
        at += in[at] == '\r' ? 2 : 1;
        ++r.line;
        return done(CsvRead::record);
    }
}

void writeCsvField(std::string &out, std::string_view text, char separator, bool quoted) {
    // Quotes are forced when the text holds a quote, a line break or the separator, whatever the
    // caller asked, since it could not be read back otherwise.
    quoted = quoted ||
             text.find_first_of(std::string{'"', '\r', '\n', separator}) != std::string_view::npos;
    if (!quoted) {
        out += text;
        return;
    }
    out += '"';
    for (std::size_t at = 0;;) {
        const std::size_t quote = text.find('"', at);
        if (quote == std::string_view::npos) {
            out += text.substr(at);
            break;
        }
        // Copies up to and including the quote, and the next line adds its double: a"b is written
        // as "a""b".
        out += text.substr(at, quote + 1 - at);
        out += '"'; // doubled
        at = quote + 1;
    }
    out += '"';
}

// Spreadsheets may run a cell that begins with one of these characters as a formula. The
// apostrophe is in the set because it is the guard itself: a text that already begins with one
// gets a second, so that taking one off restores it.
bool needsFormulaGuard(std::string_view cell) {
    return !cell.empty() && std::string_view("=+-@\t\r'").find(cell[0]) != std::string_view::npos;
}

std::string_view withoutFormulaGuard(std::string_view cell) {
    // An apostrophe goes only when what follows would have needed the guard: '=1 becomes =1 and
    // ''abc becomes 'abc, while 'abc stays as typed.
    if (cell.size() >= 2 && cell[0] == '\'' && needsFormulaGuard(cell.substr(1)))
        cell.remove_prefix(1);
    return cell;
}

namespace {

// ---- characters -------------------------------------------------------------

void putUtf8(std::string &out, char32_t c) {
    // Each further byte carries six bits: U+30A2 gives E3 82 A2. The value is not checked here, so
    // a caller must pass a real character and no surrogate.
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
    // On failure out keeps the characters before the bad byte; normalName and shownText use that
    // part and ignore the result.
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
        // A character has at most four bytes, so with fewer than four left the failure may come
        // from the cut alone. When cut is set, those last bytes are therefore not held against the
        // text.
        if (n == 0) return cut && text.size() - i < 4 ? std::string_view::npos : i;
        i += n;
    }
    return std::string_view::npos;
}

// Half-width katakana U+FF61 to U+FF9F and the full-width character of each.
constexpr char32_t halfToFull[] = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9,
    0x30E3, 0x30E5, 0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB,
    0x30AD, 0x30AF, 0x30B1, 0x30B3, 0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1,
    0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC, 0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5,
    0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4, 0x30E6, 0x30E8, 0x30E9,
    0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C};
// The two voicing marks are the last entries of the table, so the range from halfFirst to
// halfSemiVoiced covers it all and c - halfFirst is the index.
constexpr char32_t halfFirst = 0xFF61, halfVoiced = 0xFF9E, halfSemiVoiced = 0xFF9F;
// A missing or extra entry would shift every letter after it or let the index run past the end; 63
// entries are needed.
static_assert(sizeof halfToFull / sizeof halfToFull[0] == 0xFF9F - 0xFF61 + 1);

// Full-width katakana that half-width writes with another letter.
struct Extra {
    // voiced means that the half-width voicing mark follows the letter: U+30F4 is written as
    // U+FF73 and U+FF9E.
    char32_t full;
    char32_t half;
    bool voiced;
};
// These have no half-width letter of their own, so the small or old letter is written with the
// plain one: U+30EE with U+FF9C, the letter of U+30EF.
constexpr Extra extraHalf[] = {{0x30EE, 0xFF9C, false}, {0x30F0, 0xFF72, false},
                               {0x30F1, 0xFF74, false}, {0x30F5, 0xFF76, false},
                               {0x30F6, 0xFF79, false}, {0x30F7, 0xFF9C, true},
                               {0x30F8, 0xFF72, true},  {0x30F9, 0xFF74, true},
                               {0x30FA, 0xFF66, true},  {0x30F4, 0xFF73, true}};

// The voiced (or semi-voiced) form of a full-width katakana, or 0.
char32_t voicedForm(char32_t base, bool semi) {
    // This letter's voiced form lies far from it in Unicode, so the steps of one and two below do
    // not fit.
    if (base == 0x30A6) return semi ? 0 : 0x30F4; // ウ, ヴ
    // Letters of this row stand in threes, plain, voiced, semi-voiced: U+30CF, U+30D0, U+30D1.
    // Hence base + 1 and base + 2.
    const bool hagyo =
        base == 0x30CF || base == 0x30D2 || base == 0x30D5 || base == 0x30D8 || base == 0x30DB;
    if (semi) return hagyo ? base + 2 : 0;
    // From U+30AB to U+30C2 plain and voiced letters alternate, so an even distance marks a plain
    // one. The small letter U+30C3 breaks the pattern, which is why the three after it are named
    // singly.
    const bool voiceable = (base >= 0x30AB && base <= 0x30C2 && (base - 0x30AB) % 2 == 0) ||
                           base == 0x30C4 || base == 0x30C6 || base == 0x30C8 || hagyo;
    return voiceable ? base + 1 : 0;
}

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
        // A mark joins only when the letter has such a form: U+FF76 U+FF9E becomes U+30AC and the
        // mark is skipped. Otherwise joined stays 0 and the mark is converted by itself on the
        // next round.
        for (bool semi : {false, true})
            if (i + 1 < text.size() && text[i + 1] == (semi ? halfSemiVoiced : halfVoiced))
                joined = voicedForm(full, semi);
        if (joined) ++i;
        out += joined ? joined : full;
    }
    return out;
}

// The half-width forms of U+3000 to U+30FF, made once: kana and marks.
struct HalfForms {
    std::array<std::array<char32_t, 2>, 0x100> of; // up to two half-width characters, 0 for none
};

// The extra letters go in first and the loop fills only empty places, so an entry made earlier is
// never replaced. A letter without a voiced form gives 0, which falls outside the range and is
// passed over.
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
        // The ideographic space is not in the kana table, so it is set by hand to an ASCII blank
        // without a mark.
        f.of[0] = {U' ', 0};
        return f;
    }();
    return forms;
}

// A column name as the list writes it, for comparing: trimmed, full-width
// letters and digits half-width, half-width kana full-width, hiragana as
// katakana, lower case.
std::string normalName(std::string_view utf8) {
    // Text that is not UTF-8 is compared by the part before its first bad byte, as the result of
    // decodeUtf8 is not looked at.
    std::u32string decoded;
    std::size_t bad = 0;
    decodeUtf8(utf8, decoded, bad);
    std::u32string out;
    for (char32_t c : fullWidthKana(decoded)) {
        // The order matters: a full-width capital becomes ASCII first and is then made lower case
        // by the next step, so U+FF34 turns into T and then t.
        if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        // Katakana lies 0x60 above hiragana, so よみ and ヨミ compare equal and the table of names
        // needs one spelling.
        if ((c >= 0x3041 && c <= 0x3096) || c == 0x309D || c == 0x309E) c += 0x60;
        out += c;
    }
    // The ideographic space lies outside the full-width range shifted above, so it needs its own
    // test. Blanks inside a name are kept and do count in the comparison.
    auto blank = [](char32_t c) { return c == ' ' || c == '\t' || c == 0x3000; };
    while (!out.empty() && blank(out.back()))
        out.pop_back();
    std::size_t first = 0;
    while (first < out.size() && blank(out[first]))
        ++first;
    return encode(std::u32string_view(out).substr(first));
}

// ---- Shift-JIS, as iconv converts it -------------------------------------------
//
// Each code is asked of iconv the first time it is met, and kept: the same
// characters as one iconv call per character, at the cost of a table look-up.

constexpr char32_t notAsked = 0xFFFFFFFE;
// Both marks lie above U+10FFFF, so no real character can be taken for one.
constexpr char32_t noCharacter = 0xFFFFFFFF;
// noCode is the lower of the two, so the single test code < noCode tells a known code from both of
// them.
constexpr std::uint16_t codeNotAsked = 0xFFFF, noCode = 0xFFFE; // no Shift-JIS code is either

// Owns its two iconv descriptors and closes them when the program ends. A copy would close them a
// second time, so copying is deleted. The vectors keep their size for life, which lets callers
// hold references and pointers into them.
struct SjisTables {
    iconv_t toSjis = ::iconv_open("CP932", "UTF-8");
    iconv_t toUtf8 = ::iconv_open("UTF-8", "CP932");
    std::vector<char32_t> character = std::vector<char32_t>(0x10000, notAsked); // of each code
    std::vector<std::uint16_t> code =
        std::vector<std::uint16_t>(0x10000, codeNotAsked); // of each BMP character
    SjisTables() = default;
    SjisTables(const SjisTables &) = delete;
    SjisTables &operator=(const SjisTables &) = delete;
    ~SjisTables() {
        ::iconv_close(toSjis);
        ::iconv_close(toUtf8);
    }
};

// The language guards the construction against several threads, but the later filling of entries
// has no lock, so conversions must not run at the same time in different threads.
SjisTables &sjisTables() {
    static SjisTables tables;
    return tables;
}

// One conversion by iconv, from its initial state.
bool convertOnce(iconv_t cd, std::string_view in, std::string &out) {
    // Room for the single character each caller asks about. iconv is set back to its initial state
    // first, so an earlier failed conversion cannot affect this one.
    char buffer[16];
    char *from = const_cast<char *>(in.data());
    std::size_t fromLeft = in.size();
    char *to = buffer;
    std::size_t toLeft = sizeof buffer;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Input left over counts as failure. A positive result, iconv's count of irreversible
    // conversions, counts as success. out is written only on success.
    if (::iconv(cd, &from, &fromLeft, &to, &toLeft) == static_cast<std::size_t>(-1) ||
        fromLeft != 0)
        return false;
    out.assign(buffer, sizeof buffer - toLeft);
    return true;
}

} // namespace

char32_t characterOfSjis(unsigned code) {
    // A code is one byte, or lead << 8 | trail with a lead of 0x81 or more. What lies between is
    // neither, and anything above 0xFFFF would index past the table.
    if (code > 0xFFFF || (code > 0xFF && code < 0x8100)) return noCharacter;
    SjisTables &t = sjisTables();
    char32_t &c = t.character[code];
    if (c == notAsked) {
        // For a single byte both places hold the same value and only the first is passed on.
        const char bytes[2] = {static_cast<char>(code > 0xFF ? code >> 8 : code),
                               static_cast<char>(code & 0xFF)};
        std::string utf8;
        // Set before iconv is asked, so that a failure is remembered too and the code is not asked
        // about again.
        c = noCharacter;
        char32_t got = 0;
        // The answer counts only if it is exactly one character, that is, if decoding it uses up
        // every byte made.
        if (convertOnce(t.toUtf8, std::string_view(bytes, code > 0xFF ? 2 : 1), utf8) &&
            !utf8.empty() &&
            platform::decodeUtf8(reinterpret_cast<const unsigned char *>(utf8.data()), utf8.size(),
                                 got) == utf8.size())
            c = got;
    }
    return c;
}

int sjisOfCharacter(char32_t character) {
    // The table covers the BMP, so larger values are refused before they can index it, and
    // surrogates before putUtf8 would write them as UTF-8.
    if (character > 0xFFFF || (character >= 0xD800 && character <= 0xDFFF)) return -1;
    SjisTables &t = sjisTables();
    std::uint16_t &code = t.code[character];
    if (code == codeNotAsked) {
        std::string utf8, sjis;
        putUtf8(utf8, character);
        code = noCode;
        // A pair is stored with its lead byte high, the form that characterOfSjis takes: U+3042 is
        // written 82 A0 and kept as 0x82A0.
        if (convertOnce(t.toSjis, utf8, sjis) && (sjis.size() == 1 || sjis.size() == 2))
            code = static_cast<std::uint16_t>(sjis.size() == 1
                                                  ? static_cast<unsigned char>(sjis[0])
                                                  : static_cast<unsigned char>(sjis[0]) << 8 |
                                                        static_cast<unsigned char>(sjis[1]));
    }
    return code == noCode ? -1 : code;
}

namespace {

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
        // A lead byte without a fitting trail is asked about by itself, as a half-width katakana
        // byte is. Stepping by one byte then leaves the next byte to be read afresh.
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
    // Only a lead byte that is the very last byte can be a character cut in half; a bad byte
    // anywhere earlier still fails.
    return cut && bad + 1 == text.size() &&
           platform::isSjisLead(static_cast<unsigned char>(text[bad]));
}

// The UTF-8 of each Shift-JIS code, made from its character when first met.
struct Utf8Form {
    char bytes[4];        // the UTF-8, U+FFFD's for a code with no character
    unsigned char length; // bytes in use; 0 while not made
    bool none;            // the code has no character
};

const Utf8Form &utf8Form(unsigned code) {
    // The code indexes the table unchecked, so it must be one byte or one pair. Unlike the finding
    // of a character, a code without one gets usable bytes here, and none tells the two cases
    // apart.
    static std::vector<Utf8Form> forms(0x10000, Utf8Form{{}, 0, false});
    Utf8Form &f = forms[code];
    // Zero can mean not yet made because putUtf8 writes at least one byte for any character,
    // U+0000 included.
    if (f.length == 0) {
        const char32_t c = characterOfSjis(code);
        f.none = c == noCharacter;
        std::string utf8;
        putUtf8(utf8, f.none ? 0xFFFD : c);
        // Four bytes are enough: characters come from at most two Shift-JIS bytes and putUtf8
        // never writes more than four.
        std::memcpy(f.bytes, utf8.data(), utf8.size());
        f.length = static_cast<unsigned char>(utf8.size());
    }
    return f;
}

// UTF-8 of Shift-JIS bytes; a byte that starts no character becomes U+FFFD.
void utf8OfSjis(std::string_view sjis, std::string &out, bool &replaced) {
    out.clear();
    const auto *p = reinterpret_cast<const unsigned char *>(sjis.data());
    const auto *const end = p + sjis.size();
    while (p < end) {
        const auto *run = p;
        // ASCII is copied in runs, without a look-up for each byte. 0x5C and 0x7E are left to
        // iconv, since Shift-JIS tables differ there: some have a yen sign and an overline.
        while (run < end && *run < 0x80 && *run != 0x5C && *run != 0x7E)
            ++run;
        if (run != p) {
            out.append(reinterpret_cast<const char *>(p), static_cast<std::size_t>(run - p));
            p = run;
            continue;
        }
        const bool pair = platform::isSjisLead(*p) && end - p >= 2 && platform::isSjisTrail(p[1]);
        const Utf8Form &f = utf8Form(pair ? static_cast<unsigned>(*p << 8 | p[1]) : *p);
        out.append(f.bytes, f.length);
        // The flag is only ever raised here, so the caller clears it before the call.
        replaced = replaced || f.none;
        p += pair ? 2 : 1;
    }
}

std::string codeName(char32_t c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
    return buffer;
}

// The first bytes of sjis, at most limit, ending on a character boundary.
std::size_t cutLength(std::string_view sjis, std::size_t limit) {
    // Walks from the start, since a trail byte can have the value of a lead byte or of ASCII and a
    // boundary cannot be found backwards. Two double-byte characters with a limit of 3 give 2.
    std::size_t end = 0;
    while (end < sjis.size()) {
        const std::size_t width =
            platform::isSjisLead(static_cast<unsigned char>(sjis[end])) ? 2 : 1;
        if (end + width > limit) break;
        end += width;
    }
    return end;
}

// ---- columns ----------------------------------------------------------------

// What a column of the list fills in the catalogue.
enum Role : int {
    // The values index source, cat and the export's column names alike, so their order must stay
    // that of the catalogue's columns. Each second reading follows its first directly;
    // importFinish relies on that when it names role + 1.
    title = 0,
    titleReading = 1,
    titleReading2 = 2,
    artist = 3,
    artistReading = 4,
    artistReading2 = 5,
    extra1 = 6,
    extra2 = 7,
    firstNumber = td::textColumnCount, // machine i is firstNumber + i
    // The memo is the last column and has no separator after it, so its index equals the number of
    // separators in a line.
    memo = td::separatorCount,
    roleCount = td::separatorCount + 1,
    unknown = -1
};

struct Names {
    Role role;
    std::vector<const char *> names; // hiragana and katakana compare alike
};

const std::vector<Names> &columnNames() {
    static const std::vector<Names> names = {
        {title, {"title", "曲名", "タイトル", "歌"}},
        {titleReading,
         {"reading", "title_reading", "ヨミ", "読み", "曲名ヨミ", "曲名読み", "フリガナ"}},
        {titleReading2, {"title_reading2"}},
        {artist, {"artist", "歌手", "歌手名", "アーティスト", "アーティスト名", "名前"}},
        {artistReading, {"artist_reading", "歌手ヨミ", "歌手読み", "アーティストヨミ", "名前ヨミ"}},
        {artistReading2, {"artist_reading2"}},
        {extra1, {"extra1"}},
        {extra2, {"extra2"}},
        {memo, {"memo", "メモ", "備考"}},
    };
    return names;
}

// Both sides are normalized before comparing, and the first match wins. A karaoke system is also
// known by its name followed by 番号. Names the export writes are found here too, so an exported
// list can be imported again.
Role roleOf(const std::string &name) {
    const std::string n = normalName(name);
    for (const Names &entry : columnNames())
        for (const char *candidate : entry.names)
            if (normalName(candidate) == n) return entry.role;
    for (int m = 0; m < td::machineCount; ++m) {
        const std::string system = normalName(tdread::machineName(m));
        if (n == system || n == system + normalName("番号"))
            return static_cast<Role>(firstNumber + m);
    }
    return unknown;
}

// The catalogue's name of a role, as the export writes it.
const std::string &roleName(int role) {
    return exportColumnNames()[static_cast<std::size_t>(role)];
}

} // namespace

// ---- import -------------------------------------------------------------------

const long long largestCatalogue =
    td::catalogueMaxPages * static_cast<long long>(td::catalogueTextPage) - 1;
// Limits how much unfinished text takeRecords holds: a quote that is never closed would otherwise
// gather the whole input in memory.
const std::size_t longestRecord = std::size_t{8} << 20;

namespace {

// How the list's bytes are read.
enum class Coding : unsigned char {
    undecided, // no byte beyond ASCII seen yet: UTF-8 and Shift-JIS read it alike
    utf8,
    sjis,      // CP932
    converted, // by iconv into UTF-8 before it is read
};

// Bytes beyond ASCII looked at before the encoding is judged.
constexpr std::size_t judgedBytes = 1 << 16;

struct Column {
    int position;      // 1 for the list's first column
    std::string name;  // as the list names it, in UTF-8
    std::string label; // "column 2 (よみ)", for messages
};

} // namespace

// Bytes move through it in one direction: raw, text, fields, cat, songLine, and then the catalogue
// of the Import. The buffers live here and not in the functions so that their memory is reused
// from record to record.
struct ImportState {
    ImportOptions options;                             // as asked
    Coding coding;                                     // how the bytes are read now
    std::string codingName;                            // for the summary
    std::string codingWhy;                             // how it was chosen, for the summary
    // The value iconv_open returns on failure also stands for no converter, so the deleter needs
    // one test for both.
    iconv_t converter = reinterpret_cast<iconv_t>(-1); // for Coding::converted
    std::string raw;                   // bytes not yet converted or looked at for a BOM
    bool bomLooked;                    // the first bytes have been looked at
    bool markLooked;                   // the text's first bytes have been looked at for a BOM
    std::string text;                  // read bytes not yet taken as records
    long textLines;                    // line feeds converted so far, for iconv's errors
    CsvReader reader;                  // over text
    bool headerRead;                   // the first row named the columns
    std::array<int, roleCount> source; // list column of each role, -1 for none
    std::vector<Column> columns;       // the list's columns as named in its first row
    bool readingsAsGiven;              // a second reading column is there: readings as they are
    long line;                         // input line of the record in hand
    long long made;                    // catalogue bytes made, header included
    bool widthSaid;                    // full-width digits in a number were said
    std::size_t readAgainAt;           // text's size at which a cut-off record is read again
    std::vector<CsvField> fields;      // the record in hand
    std::string halfLabel;             // the label of a reading's half-width column
    bool undecodable;                  // the last field converted had bytes of no character
    std::array<std::string, roleCount> cat; // the catalogue's columns, unquoted
    std::string songLine;                   // the line in hand
};

// Stands after the definition of ImportState because delete needs the complete type to run the
// members' destructors.
void ImportStateDeleter::operator()(ImportState *state) const {
    if (state->converter != reinterpret_cast<iconv_t>(-1)) ::iconv_close(state->converter);
    delete state;
}

namespace {

// The message carries the state's current line, so callers set that first. The first error drops
// the catalogue for good, but reading goes on, so that one run reports the faults of the whole
// list.
void say(Import &im, bool error, const std::string &text) {
    im.messages.push_back(Message{im.state->line, error, text});
    if (error && !im.failed) {
        im.failed = true;
        im.catalogue.clear();
    }
}

// The list's bytes, in the encoding in hand, as characters.
bool decodeText(const ImportState &s, std::string_view bytes, std::u32string &out,
                std::size_t &bad) {
    // Undecided bytes are plain ASCII and converted ones are already UTF-8, so both take the UTF-8
    // branch.
    return s.coding == Coding::sjis ? decodeSjis(bytes, out, bad) : decodeUtf8(bytes, out, bad);
}

constexpr char32_t substitute = 0x3013; // 〓, the Shift-JIS sign for a character it lacks

// How a field's characters are taken.
enum class Form : unsigned char {
    asGiven,
    katakana,  // hiragana as katakana
    halfWidth, // kana and full-width letters as half-width
    number,    // full-width digits and other hyphens as ASCII
};

// A full-width digit or a hyphen of another width, as ASCII; 0 for none.
char asciiOfNumberCharacter(char32_t c) {
    // The digits run in order, so U+FF13 gives 3. The long-vowel mark U+30FC is not among the
    // hyphens below and stays as it is.
    if (c >= 0xFF10 && c <= 0xFF19) return static_cast<char>('0' + (c - 0xFF10));
    if (c == 0xFF0D || c == 0x2212 || (c >= 0x2010 && c <= 0x2015)) return '-';
    return 0;
}

// Appends the Shift-JIS of one character; false, said as an error, when it has none.
bool putSjis(Import &im, const std::string &label, char32_t c, std::string &out) {
    // Control characters have Shift-JIS codes, so they must be refused before the look-up. This is
    // also what keeps a line break in a quoted field from splitting the song's line.
    if (c < 0x20 || c == 0x7F) {
        say(im, true,
            label + ": the control character " + codeName(c) +
                (c == '\n' || c == '\r' ? " (a line break inside a field)" : "") +
                ", which the finder shows as a blank");
        return false;
    }
    int code = sjisOfCharacter(c);
    if (code < 0) {
        std::string shown;
        putUtf8(shown, c);
        // Without the option a character that cannot be written is an error and nothing is
        // appended. With it the song is kept, and each such character is still reported.
        if (!im.state->options.substitute) {
            say(im, true,
                label + ": " + shown + " (" + codeName(c) +
                    ") has no Shift-JIS form (--substitute writes 〓 for it)");
            return false;
        }
        say(im, false,
            label + ": " + shown + " (" + codeName(c) + ") has no Shift-JIS form: written as 〓");
        code = sjisOfCharacter(substitute);
    }
    // The lead byte is written first, and only for codes of two bytes: 0x82A0 gives 82 A0, 0x41
    // gives the one byte 41.
    if (code > 0xFF) out += static_cast<char>(code >> 8);
    out += static_cast<char>(code & 0xFF);
    return true;
}

// A field of the list, in the list's encoding, in Shift-JIS; what cannot be
// said as errors. wide is set when a number's characters were made ASCII.
bool convertField(Import &im, const std::string &label, std::string_view bytes, Form form,
                  std::string &out, bool &wide) {
    const ImportState &s = *im.state;
    const HalfForms &half = halfForms();
    // Read directly to spare a call for each character. The pointer stays good while putSjis fills
    // further entries, because the vector never changes its size.
    const std::uint16_t *const codes = sjisTables().code.data();
    out.clear();
    bool ok = true;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *const end = p + bytes.size();
    while (p < end) {
        // A run of printable ASCII that Shift-JIS writes as it is.
        const auto *run = p;
        while (run < end && *run >= 0x20 && *run < 0x7F && *run != 0x5C && *run != 0x7E)
            ++run;
        if (run != p) {
            out.append(reinterpret_cast<const char *>(p), static_cast<std::size_t>(run - p));
            p = run;
            continue;
        }
        char32_t c = *p;
        std::size_t n = 1;
        // What is below 0x80 here is a control character, 0x5C, 0x7E or 0x7F. It stands for itself
        // and goes on to the look-up or to putSjis.
        if (c >= 0x80) {
            if (s.coding == Coding::sjis) {
                const bool pair =
                    platform::isSjisLead(*p) && end - p >= 2 && platform::isSjisTrail(p[1]);
                n = pair ? 2 : 1;
                c = characterOfSjis(pair ? static_cast<unsigned>(*p << 8 | p[1]) : *p);
                if (c == noCharacter) n = 0;
            } else {
                n = platform::decodeUtf8(p, static_cast<std::size_t>(end - p), c);
            }
            // The field is given up at its first unreadable byte, since where the next character
            // starts is then unknown. undecodable tells importSong not to convert and report the
            // same field a second time.
            if (n == 0) {
                char byte[8];
                std::snprintf(byte, sizeof byte, "0x%02X", *p);
                say(im, true, label + ": not " + s.codingName + " (the byte " + byte + ")");
                im.state->undecodable = true;
                return false;
            }
        }
        p += n;
        char32_t second = 0;
        // Half-width letters exist for katakana only, so hiragana is moved there first for both
        // forms: か becomes カ and then, for halfWidth, U+FF76.
        if ((form == Form::katakana || form == Form::halfWidth) &&
            ((c >= 0x3041 && c <= 0x3096) || c == 0x309D || c == 0x309E))
            c += 0x60;
        if (form == Form::halfWidth) {
            if (c >= 0xFF01 && c <= 0xFF5E) {
                c -= 0xFEE0;
            } else if (c >= 0x3000 && c <= 0x30FF && half.of[c - 0x3000][0] != 0) {
                second = half.of[c - 0x3000][1];
                c = half.of[c - 0x3000][0];
            }
        } else if (form == Form::number) {
            if (const char ascii = asciiOfNumberCharacter(c)) {
                c = static_cast<unsigned char>(ascii);
                wide = true;
            }
        }
        const char32_t chars[2] = {c, second};
        for (std::size_t k = 0; k < (second != 0 ? 2u : 1u); ++k) {
            const char32_t each = chars[k];
            const std::uint16_t code = each < 0x10000 ? codes[each] : noCode;
            // Codes met before are written at once; control characters, unknown codes and
            // characters outside the BMP take the slower way through putSjis, which also writes
            // the messages.
            if (each >= 0x20 && each != 0x7F && code < noCode) { // known already
                char pair[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
                out.append(code > 0xFF ? pair : pair + 1, code > 0xFF ? 2 : 1);
            } else {
                // putSjis stands before && ok so that it runs even after a failure, and each bad
                // character of the field is reported.
                ok = putSjis(im, label, each, out) && ok;
            }
        }
    }
    return ok;
}

// A field as the list writes it, in UTF-8, for messages.
std::string shownText(const ImportState &s, std::string_view bytes) {
    // Other encodings are UTF-8 by this point, so the bytes can be shown as they are.
    if (s.coding != Coding::sjis) return std::string(bytes);
    std::u32string chars;
    std::size_t bad = 0;
    decodeSjis(bytes, chars, bad);
    return encode(chars);
}

// A text column's bytes between its quotes, cut to what the finder keeps whole.
bool textColumn(Import &im, const std::string &label, std::string_view bytes, Form form,
                std::size_t keep, bool quotedColumn, std::string &out) {
    bool wide = false;
    if (!convertField(im, label, bytes, form, out, wide)) return false;
    // A column is written as a quote, the text, a quote and a comma, and it ends at the first
    // quote followed by a comma. A text that begins with a comma forms that pair with the opening
    // quote.
    if (quotedColumn && (out.find("\",") != std::string::npos || out.starts_with(","))) {
        say(im, true,
            label + ": " +
                (out.starts_with(",") ? std::string("a text that begins with a comma")
                                      : std::string("a double quote followed by a comma")) +
                " would end the column early");
        return false;
    }
    // A long text is shortened with a warning and the song is kept. The cut falls between
    // characters, so it may be a byte below keep.
    if (out.size() > keep) {
        const std::size_t cut = cutLength(out, keep);
        say(im, false,
            label + ": " + std::to_string(out.size()) + " bytes in Shift-JIS, cut to " +
                std::to_string(cut) + " (the finder keeps " + std::to_string(keep) + ")");
        out.resize(cut);
    }
    // The finder reads such a text whole, but a comma and a quote inside a
    // column is also how a lost closing quote looks, and the checker says so.
    if (quotedColumn && out.find(",\"") != std::string::npos)
        say(im, false,
            label + ": a comma followed by a double quote, which tunedeck-check reports as "
                    "a column that lost its closing quote");
    return true;
}

void importSong(Import &im) {
    ImportState &s = *im.state;
    // These views point into the fields of the record in hand and hold only until the next record
    // is read.
    std::array<std::string_view, roleCount> given; // each role's field, its guard taken off
    std::array<bool, roleCount> present{};         // the record has the role's field
    for (int role = 0; role < roleCount; ++role) {
        const int c = s.source[static_cast<std::size_t>(role)];
        const auto r = static_cast<std::size_t>(role);
        // A record may have fewer fields than the first line names; the missing ones count as not
        // given, and their columns stay empty.
        present[r] = c >= 0 && static_cast<std::size_t>(c) < s.fields.size();
        if (present[r]) given[r] = withoutFormulaGuard(s.fields[static_cast<std::size_t>(c)].text);
    }
    auto labelOf = [&](int role) -> const std::string & {
        return s.columns[static_cast<std::size_t>(s.source[static_cast<std::size_t>(role)])].label;
    };
    constexpr std::size_t textKeep = td::textColumnKept - 2; // its quotes not counted
    auto &cat = s.cat;
    for (std::string &column : cat)
        column.clear();
    bool ok = true;
    // textColumn stands before && ok so that each column is converted, and its faults said, even
    // after another has failed.
    for (int role : {title, artist, extra1, extra2})
        if (present[static_cast<std::size_t>(role)])
            ok = textColumn(im, labelOf(role), given[static_cast<std::size_t>(role)], Form::asGiven,
                            textKeep, true, cat[static_cast<std::size_t>(role)]) &&
                 ok;
    for (auto [reading, second] :
         {std::pair{titleReading, titleReading2}, std::pair{artistReading, artistReading2}}) {
        const auto r = static_cast<std::size_t>(reading), r2 = static_cast<std::size_t>(second);
        // The choice holds for the whole list: one second reading column, for titles or artists,
        // makes all readings be taken as written. Otherwise the one reading given fills both
        // columns, in katakana and in half-width.
        if (s.readingsAsGiven || !present[r]) {
            for (std::size_t each : {r, r2})
                if (present[each])
                    ok = textColumn(im, labelOf(static_cast<int>(each)), given[each], Form::asGiven,
                                    textKeep, true, cat[each]) &&
                         ok;
            continue;
        }
        // Cleared before each pair of readings, because convertField only ever sets it.
        s.undecodable = false;
        ok = textColumn(im, labelOf(reading), given[r], Form::katakana, textKeep, true, cat[r]) &&
             ok;
        if (s.undecodable) continue; // said once is enough
        s.halfLabel = labelOf(reading) + ", in half-width";
        ok = textColumn(im, s.halfLabel, given[r], Form::halfWidth, textKeep, true, cat[r2]) && ok;
    }
    // The memo has no quotes around it and is the line's last column, so commas and quotes in it
    // cannot end anything early and the checks for quoted columns are left out.
    if (present[memo])
        ok = textColumn(im, labelOf(memo), given[memo], Form::asGiven, td::memoKept, false,
                        cat[memo]) &&
             ok;
    bool anyNumber = false;
    for (int m = 0; m < td::machineCount; ++m) {
        const int role = firstNumber + m;
        const auto r = static_cast<std::size_t>(role);
        if (!present[r]) continue;
        std::string &number = cat[r];
        bool wide = false;
        if (!convertField(im, labelOf(role), given[r], Form::number, number, wide)) {
            ok = false;
            continue;
        }
        // widthSaid lasts for the whole import, so a list typed in full-width digits gives one
        // warning and not one for each number.
        if (wide && !s.widthSaid) {
            say(im, false,
                labelOf(role) +
                    ": full-width digits or hyphens in a number, taken as ASCII here and in "
                    "every number after it");
            s.widthSaid = true;
        }
        if (number.empty()) continue;
        anyNumber = true;
        // Numbers are written without quotes, so a comma would push every later column one place
        // on. A comma or too many bytes is an error; other odd characters are only warned of.
        if (number.find(',') != std::string::npos) {
            say(im, true, labelOf(role) + ": a comma would end the number's column");
            ok = false;
        } else if (number.size() > td::numberColumnKept) {
            say(im, true,
                labelOf(role) + ": the number \"" + shownText(s, given[r]) + "\" has " +
                    std::to_string(number.size()) + " bytes, more than the " +
                    std::to_string(td::numberColumnKept) + " the finder keeps");
            ok = false;
        } else if (number.find_first_not_of("0123456789-") != std::string::npos) {
            say(im, false,
                labelOf(role) + ": the number \"" + shownText(s, given[r]) +
                    "\" holds other characters than digits and hyphens");
        }
    }
    // A song with any fault is left out whole, after all its columns have been looked at.
    if (!ok) return;
    if (!anyNumber)
        say(im, false, "no number on any karaoke system: the finder never lists this song");

    std::string &line = s.songLine;
    // Eight quoted texts, the numbers and the memo: with a title, one number and a memo the line
    // reads like "A","",...,12-3,,...,memo. Empty columns keep their commas, since the place of a
    // column tells what it is.
    line.clear();
    for (int c = 0; c < td::textColumnCount; ++c) {
        line += '"';
        line += cat[static_cast<std::size_t>(c)];
        line += "\",";
    }
    for (int m = 0; m < td::machineCount; ++m) {
        line += cat[static_cast<std::size_t>(firstNumber) + static_cast<std::size_t>(m)];
        line += ',';
    }
    line += cat[memo];
    // Columns that each fit can still add up to too long a line. The check comes before the line
    // break is added, which the limit does not count.
    if (line.size() > td::lineKept) {
        say(im, true,
            "the song's line would have " + std::to_string(line.size()) + " bytes, more than the " +
                std::to_string(td::lineKept) + " the finder reads; shorten its texts");
        return;
    }
    line += "\r\n";
    // made keeps counting after an error has emptied the catalogue, so the size limit is still
    // found in a list that has failed for other reasons.
    if (s.made + static_cast<long long>(line.size()) > largestCatalogue) {
        say(im, true,
            "the catalogue would pass " + std::to_string(largestCatalogue) +
                " bytes, the most the finder loads: split the list (" + std::to_string(im.songs) +
                " songs fit)");
        im.stopped = true;
        return;
    }
    s.made += static_cast<long long>(line.size());
    // Songs are counted even when the import has failed; otherwise importFinish would add the
    // message that the list has no song.
    ++im.songs;
    if (!im.failed) im.catalogue += line;
}

void readHeaderRow(Import &im) {
    ImportState &s = *im.state;
    std::u32string name;
    for (std::size_t c = 0; c < s.fields.size(); ++c) {
        const int position = static_cast<int>(c) + 1;
        const std::string where = "column " + std::to_string(position);
        std::size_t bad = 0;
        const bool readable = decodeText(s, s.fields[c].text, name, bad);
        const std::string utf8 = readable ? encode(name) : "?";
        // An entry is made for each field, also for an unreadable or unknown name, so that a
        // column's index here stays the index of its field in the records.
        s.columns.push_back(Column{position, utf8, where + " (" + utf8 + ")"});
        if (!readable) {
            say(im, true, where + ": its name is not " + s.codingName);
            continue;
        }
        const Role role = roleOf(utf8);
        if (role == unknown) {
            say(im, false, s.columns.back().label + " is not a column of the catalogue: left out");
            continue;
        }
        int &source = s.source[static_cast<std::size_t>(role)];
        // The first column of a role keeps it; the second is reported and not used.
        if (source >= 0) {
            say(im, true,
                s.columns.back().label + " names the same column as " +
                    s.columns[static_cast<std::size_t>(source)].label);
            continue;
        }
        source = static_cast<int>(c);
    }
    if (s.source[title] < 0) say(im, true, "no title column: name one title, 曲名, タイトル or 歌");
    s.readingsAsGiven = s.source[titleReading2] >= 0 || s.source[artistReading2] >= 0;
}

// Judges UTF-8 or Shift-JIS by the bytes from the first one beyond ASCII;
// cut: the text goes on after them.
void judgeCoding(ImportState &s, std::string_view sample, bool cut) {
    // UTF-8 is tried first because its rules are strict: Shift-JIS text seldom passes them, while
    // UTF-8 bytes can often be read as Shift-JIS.
    if (firstNotUtf8(sample, cut) == std::string_view::npos) {
        s.coding = Coding::utf8;
    } else if (isSjisText(sample, cut)) {
        s.coding = Coding::sjis;
        s.codingName = "Shift-JIS (CP932)";
    } else {
        // Reading goes on as UTF-8, and the bytes that do not fit are then reported by the fields
        // that hold them.
        s.coding = Coding::utf8;
        s.codingWhy = "neither UTF-8 nor Shift-JIS; read as UTF-8";
    }
}

// Takes the complete records of the text in hand; at the end, all of them.
void takeRecords(Import &im, bool end) {
    ImportState &s = *im.state;
    // Done on the text, after any conversion, so that a mark which comes out of iconv is dropped
    // as well. Three bytes are awaited because a feed may end inside the mark.
    if (!s.markLooked) { // a byte-order mark, dropped once
        if (!end && s.text.size() < 3) return;
        if (s.text.starts_with("\xEF\xBB\xBF")) s.text.erase(0, 3);
        s.markLooked = true;
    }
    // ASCII says nothing about the encoding, so the sample starts at the first byte beyond it, and
    // the choice waits until 65536 bytes from there are in hand or the input ends.
    if (s.coding == Coding::undecided) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(s.text.data());
        const auto beyond =
            std::find_if(bytes, bytes + s.text.size(), [](unsigned char b) { return b >= 0x80; });
        const std::size_t first = static_cast<std::size_t>(beyond - bytes);
        if (first < s.text.size() && (end || s.text.size() - first >= judgedBytes))
            judgeCoding(s, std::string_view(s.text).substr(first, judgedBytes),
                        !end || s.text.size() - first > judgedBytes);
        else if (end)
            s.coding = Coding::utf8;
    }
    if (!s.headerRead) {
        // The separator is judged by the first line, so it must be whole.
        if (!end && s.text.find('\n') == std::string::npos && s.text.size() <= longestRecord)
            return;
        s.reader.separator = csvReader(s.text).separator;
    }
    // Set anew on each call: appending to text and erasing from it may have moved or changed the
    // bytes the old view showed.
    s.reader.input = s.text;
    // A record cut off by the end of what is in hand is read again only
    // once the text has doubled, so that a long one is not read over and
    // over.
    if (!end && s.text.size() < s.readAgainAt && s.text.size() <= longestRecord) return;
    while (!im.stopped) {
        const std::size_t at = s.reader.position;
        const long lineAt = s.reader.line;
        long start = lineAt;
        const CsvRead got = readCsvRecord(s.reader, s.fields, start);
        if (got == CsvRead::end) break;
        // A record that stops at the end of the text without a line feed may go on in the next
        // feed, so it counts as whole only at the end of the input.
        const bool whole = got == CsvRead::record && s.text[s.reader.position - 1] == '\n';
        // While the encoding is undecided, records of pure ASCII can be taken already; the first
        // one with another byte waits for the choice.
        const bool readable =
            s.coding != Coding::undecided ||
            std::all_of(s.text.begin() + static_cast<long>(at),
                        s.text.begin() + static_cast<long>(s.reader.position),
                        [](char b) { return static_cast<unsigned char>(b) < 0x80; });
        if ((!whole && !end) || !readable) {
            // Puts the reader back to the start of the record. If 100 bytes are left over, the
            // next try comes when the text has reached 200.
            s.reader.position = at;
            s.reader.line = lineAt;
            s.readAgainAt = 2 * (s.text.size() - at);
            break;
        }
        s.line = start;
        if (got == CsvRead::unterminated) {
            say(im, true, "a quoted field has no closing double quote");
            break;
        }
        if (!s.headerRead) {
            s.headerRead = true;
            readHeaderRow(im);
            continue;
        }
        // Empty lines and rows of bare separators are passed over. A field written as "" counts as
        // content, so such a row goes on to importSong.
        const bool blank = std::all_of(s.fields.begin(), s.fields.end(), [](const CsvField &f) {
            return f.text.empty() && !f.quoted;
        });
        if (blank) continue;
        // Too many fields usually mean a separator inside an unquoted text, so the fields could
        // land in wrong columns. Too few are allowed.
        if (s.fields.size() > s.columns.size()) {
            say(im, true,
                std::to_string(s.fields.size()) + " fields, more than the " +
                    std::to_string(s.columns.size()) + " columns the first line names");
            continue;
        }
        // Without a title column the first line has already given an error, and reporting each
        // song as well would add nothing.
        if (s.source[title] >= 0) importSong(im);
    }
    // Drops the records taken and keeps the unfinished one at the front, so that position 0 is
    // where the next call starts.
    s.text.erase(0, s.reader.position);
    s.reader.position = 0;
    if (!end && s.text.size() > longestRecord) {
        s.line = s.reader.line;
        say(im, true,
            "a record of more than " + std::to_string(longestRecord >> 20) +
                " MiB (no line break, or a quoted field not closed): not a song list");
        im.stopped = true;
    }
}

// Bytes of an encoding iconv converts, into UTF-8 text; the end of a
// character cut off is kept for the next bytes.
void convertBytes(Import &im, bool end) {
    ImportState &s = *im.state;
    std::size_t used = 0;
    char buffer[1 << 14];
    // The converter is not reset between calls, so an encoding with shift states carries its state
    // from one feed to the next.
    while (used < s.raw.size()) {
        char *from = s.raw.data() + used;
        std::size_t fromLeft = s.raw.size() - used;
        char *to = buffer;
        std::size_t toLeft = sizeof buffer;
        const std::size_t r = ::iconv(s.converter, &from, &fromLeft, &to, &toLeft);
        const std::string_view made(buffer, sizeof buffer - toLeft);
        // Line feeds are counted in the converted text because their bytes in the source may
        // differ, as in UTF-16.
        s.textLines += std::count(made.begin(), made.end(), '\n');
        s.text += made;
        used = s.raw.size() - fromLeft;
        // A full buffer is no fault: used has moved on and the next round converts the rest. After
        // success nothing is left and the loop ends.
        if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        if (errno == EINVAL && !end) break; // the rest of a character is still to come
        s.line = s.textLines + 1;
        say(im, true, "bytes that are not " + s.codingName);
        // Stepping over one byte lets the conversion go on and find further faults; without it the
        // loop would stay at this byte forever.
        ++used;
    }
    s.raw.erase(0, used);
}

// The encoding from a byte-order mark, or as told.
void chooseCoding(Import &im) {
    ImportState &s = *im.state;
    // An encoding named by the user wins over a byte-order mark. A mark still in the bytes is then
    // dropped later by takeRecords.
    const std::string told = s.options.fromEncoding;
    std::string name;
    if (!told.empty()) {
        std::string upper;
        for (char c : told)
            upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        s.codingWhy = "as told";
        if (upper == "UTF-8" || upper == "UTF8") {
            s.coding = Coding::utf8;
        } else if (upper == "CP932" || upper == "SHIFT-JIS" || upper == "SHIFT_JIS" ||
                   upper == "SJIS" || upper == "WINDOWS-31J" || upper == "MS932") {
            s.coding = Coding::sjis;
            s.codingName = "Shift-JIS (CP932)";
        } else {
            name = told;
        }
    } else if (s.raw.starts_with("\xEF\xBB\xBF")) {
        s.coding = Coding::utf8;
        s.codingWhy = "from its byte-order mark";
    } else if (s.raw.starts_with("\xFF\xFE") || s.raw.starts_with("\xFE\xFF")) {
        // The mark shows its own byte order, FF FE for little-endian. The two bytes are taken off,
        // since the converter named here has its order fixed and needs no mark.
        name = s.raw[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE";
        s.raw.erase(0, 2);
        s.codingWhy = "from its byte-order mark";
    }
    if (name.empty()) return;
    s.converter = ::iconv_open("UTF-8", name.c_str());
    s.coding = Coding::converted;
    s.codingName = name;
    if (s.converter == reinterpret_cast<iconv_t>(-1)) {
        s.line = 0;
        say(im, true, "iconv knows no encoding " + name);
        im.stopped = true;
    }
}

} // namespace

void importStart(Import &im, const ImportOptions &options) {
    im.catalogue.clear();
    im.messages.clear();
    im.summary.clear();
    im.failed = false;
    im.stopped = false;
    im.songs = 0;
    // Replaces the state of an earlier import, whose deleter closes its converter, so one Import
    // can be used again. The parentheses set to zero the plain members that have no initial value.
    im.state.reset(new ImportState());
    ImportState &s = *im.state;
    s.options = options;
    s.coding = Coding::undecided;
    s.codingName = "UTF-8";
    s.codingWhy = "detected";
    s.bomLooked = false;
    s.markLooked = false;
    s.textLines = 0;
    s.reader = CsvReader{{}, 0, ',', 1};
    s.headerRead = false;
    s.source.fill(-1);
    s.readingsAsGiven = false;
    s.line = 1;
    s.widthSaid = false;
    s.readAgainAt = 0;
    s.undecodable = false;
    std::string header = "tunedeck catalogue written by " + options.writer;
    // Pads with blanks or cuts, so that text and line break together fill exactly the header's
    // size whatever the length of the writer's name. Songs must start at that offset.
    header.resize(td::catalogueHeaderSize - 2, ' ');
    im.catalogue = header + "\r\n";
    s.made = static_cast<long long>(im.catalogue.size());
}

namespace {

void feed(Import &im, std::string_view bytes, bool end) {
    ImportState &s = *im.state;
    if (im.stopped) return;
    if (!s.bomLooked) {
        s.raw += bytes;
        // A byte-order mark has up to three bytes, so a shorter beginning waits. At the end of the
        // input the choice is made with what there is.
        if (s.raw.size() < 3 && !end) return;
        s.bomLooked = true;
        chooseCoding(im);
        if (im.stopped) return;
        // These bytes are in raw already; without this they would be taken twice.
        bytes = {};
    }
    if (s.coding == Coding::converted) {
        s.raw += bytes;
        convertBytes(im, end);
    } else {
        if (!s.raw.empty()) {
            s.text += s.raw;
            s.raw.clear();
        }
        s.text += bytes;
    }
    takeRecords(im, end);
}

} // namespace

// The input may be cut anywhere, even inside a character, a quoted field or a line break; what is
// incomplete waits for the next call.
void importFeed(Import &im, std::string_view bytes) {
    feed(im, bytes, false);
}

void importFinish(Import &im) {
    // The end flag lets go of what was held back: a last record without a line feed, a short
    // beginning, an encoding not yet judged.
    feed(im, {}, true);
    ImportState &s = *im.state;
    if (!s.headerRead && !im.failed) {
        s.line = 1;
        say(im, true, "the list is empty: its first line must name the columns");
        return;
    }
    if (im.songs == 0 && !im.failed) {
        s.line = s.reader.line;
        say(im, true, "no song in the list: a catalogue without songs is not written");
    }
    im.summary.push_back("read as " + s.codingName + " (" + s.codingWhy + ")");
    for (std::size_t c = 0; c < s.columns.size(); ++c) {
        const Column &column = s.columns[c];
        std::string to;
        for (int role = 0; role < roleCount; ++role)
            if (s.source[static_cast<std::size_t>(role)] == static_cast<int>(c)) {
                // A column fills at most one role, so this is set once at most. Columns that were
                // unknown or repeated fill none and are listed as left out.
                to = "into " + roleName(role);
                if (!s.readingsAsGiven && (role == titleReading || role == artistReading))
                    to += " in katakana and " + roleName(role + 1) + " in half-width";
            }
        im.summary.push_back(column.label + " " + (to.empty() ? std::string("left out") : to));
    }
}

Import importSongList(std::string_view input, std::string_view writer) {
    Import im;
    importStart(im, ImportOptions{std::string(writer), {}, false});
    importFeed(im, input);
    importFinish(im);
    if (im.failed) im.catalogue.clear();
    return im;
}

// ---- export -------------------------------------------------------------------

const std::vector<std::string> &exportColumnNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n = {"title",  "title_reading",  "title_reading2",
                                      "artist", "artist_reading", "artist_reading2",
                                      "extra1", "extra2"};
        for (int m = 0; m < td::machineCount; ++m)
            n.emplace_back(tdread::machineName(m));
        n.emplace_back("memo");
        return n;
    }();
    return names;
}

namespace {

constexpr long pageBytes = static_cast<long>(td::catalogueTextPage);

// Links one export's parts: exportLine gets it as context and adds to out. Its parsed song and
// strings are reused from row to row.
struct ExportPass {
    Export *out;                                         // what the export gives
    long fileSize;                                       // the catalogue's length
    bool (*drain)(void *context, Export &out) = nullptr; // takes what is made, or stops
    void *context = nullptr;                             // handed to drain
    bool stopped = false;                                // drain said to stop
    td::CatalogueLine song{};                            // the line in hand, parsed
    std::string utf8;                                    // a column in UTF-8
    std::string row;                                     // the row in hand
};

void exportLine(void *context, const tdread::FileLine &l) {
    auto &pass = *static_cast<ExportPass *>(context);
    if (pass.stopped) return;
    Export &out = *pass.out;
    if (l.pageZero >= 0) {
        // Finds the start of the page that holds the zero byte. With a header of 140 and pages of
        // 16384, offset 20000 lies on the page from 16524 to 32908, so 12908 bytes are skipped,
        // the zero byte included. The last page ends with the file.
        const long pageStart = td::catalogueHeaderSize +
                               (l.pageZero - td::catalogueHeaderSize) / pageBytes * pageBytes;
        const long skipped = std::min(pageStart + pageBytes, pass.fileSize) - l.pageZero;
        out.messages.push_back(Message{l.number, false,
                                       "a zero byte at offset " + std::to_string(l.pageZero) +
                                           ": the finder skips the rest of its page, " +
                                           std::to_string(skipped) +
                                           " bytes, and the songs in them are not exported"});
    }
    if (l.finder) {
        td::CatalogueLine &song = pass.song;
        td::parseCatalogueLine(l.finder->text, song);
        if (song.title[0] != 0) { // else the finder takes no song from this line
            const char *const texts[] = {song.title,   song.titleReading1,  song.titleReading2,
                                         song.artist,  song.artistReading1, song.artistReading2,
                                         song.column7, song.column8};
            const std::vector<std::string> &names = exportColumnNames();
            std::string &row = pass.row;
            row.clear();
            auto field = [&](int column, std::string_view sjis, bool quoted) {
                bool replaced = false;
                utf8OfSjis(sjis, pass.utf8, replaced);
                if (replaced)
                    out.messages.push_back(
                        Message{l.number, false,
                                "column " + std::to_string(column + 1) + " (" +
                                    names[static_cast<std::size_t>(column)] +
                                    "): bytes with no character, written as U+FFFD"});
                if (column > 0) row += ',';
                // The guard goes in before the CSV quoting, so it lands inside the quotes and the
                // import, which removes the quotes first, finds it at the front.
                if (needsFormulaGuard(pass.utf8)) pass.utf8.insert(0, 1, '\'');
                writeCsvField(row, pass.utf8, ',', quoted);
            };
            for (int c = 0; c < td::textColumnCount; ++c) {
                std::string_view t = texts[c];
                // The parsed text may still carry the catalogue's quotes. Each is taken off by
                // itself, as a text may have lost one of them.
                if (t.starts_with('"')) t.remove_prefix(1);
                if (t.ends_with('"')) t.remove_suffix(1);
                field(c, t, true);
            }
            for (int m = 0; m < td::machineCount; ++m)
                field(td::textColumnCount + m, song.numbers[m], false);
            field(td::separatorCount, song.memo, true);
            out.list += row;
            out.list += "\r\n";
            ++out.songs;
        }
    }
    // Output is handed over in portions of about 64 KB, and sooner when a message is waiting.
    // Without a drain, everything stays in out until the end.
    if (pass.drain && (out.list.size() >= (1 << 16) || !out.messages.empty()))
        pass.stopped = !pass.drain(pass.context, out);
}

void exportStart(ExportPass &pass, tdread::ReadPass &read, Export &out, long fileSize) {
    // The byte-order mark tells spreadsheets that the CSV is UTF-8, and the import drops it again.
    out = Export{"\xEF\xBB\xBF", {}, 0};
    const std::vector<std::string> &names = exportColumnNames();
    for (std::size_t c = 0; c < names.size(); ++c) {
        if (c) out.list += ',';
        writeCsvField(out.list, names[c], ',', false);
    }
    out.list += "\r\n";
    // From here pass points to out and read points to pass, so both must stay in place until the
    // reading is finished.
    pass.out = &out;
    pass.fileSize = fileSize;
    read.context = &pass;
    read.onStart = nullptr;
    read.onLine = exportLine;
    tdread::readStart(read, fileSize);
}

} // namespace

bool exportFile(int fd, long fileSize, Export &out, bool (*drain)(void *context, Export &out),
                void *context) {
    ExportPass pass;
    pass.drain = drain;
    pass.context = context;
    // Taken from the heap, since its page buffer alone holds more than 256 KB.
    auto read = std::make_unique<tdread::ReadPass>();
    exportStart(pass, *read, out, fileSize);
    // Being static, the buffer is shared by all calls, so two exports must not run at once.
    static char buffer[pageBytes];
    auto fill = [&](std::size_t want, std::size_t &got) {
        got = 0;
        // A read may return less than asked before the file ends, so it is repeated: got falls
        // short of want only at the end of the file. The page loop relies on that.
        while (got < want) {
            const ssize_t r = ::read(fd, buffer + got, want - got);
            if (r == 0) break;
            if (r < 0) {
                if (errno == EINTR) {
                    // A signal is a chance to stop: drain is asked at once, and not only when the
                    // next rows are ready.
                    if (pass.drain && !pass.drain(pass.context, out)) return false;
                    continue;
                }
                return false;
            }
            got += static_cast<std::size_t>(r);
        }
        return true;
    };
    std::size_t got = 0;
    if (!fill(td::catalogueHeaderSize, got)) return false;
    tdread::readHeader(*read, {buffer, got});
    if (got == static_cast<std::size_t>(td::catalogueHeaderSize)) {
        // The short page that ends the loop is handed on too. For a file that ends on a page
        // boundary it is empty.
        do {
            if (!fill(pageBytes, got)) return false;
            tdread::readPage(*read, {buffer, got});
        } while (got == static_cast<std::size_t>(pageBytes) && !pass.stopped);
    }
    // After a stop, the unfinished line and the last portion are not handed over. The result is
    // still true, since only a failed or broken-off read gives false.
    if (!pass.stopped) tdread::readFinish(*read);
    if (drain && !pass.stopped) drain(context, out);
    return true;
}

Export exportCatalogue(std::string_view file) {
    Export out;
    ExportPass pass;
    auto read = std::make_unique<tdread::ReadPass>();
    exportStart(pass, *read, out, static_cast<long>(file.size()));
    // The same steps as for an open file, with pages cut from memory: header, full pages, then one
    // short or empty page. No drain is set, so the whole list comes back in out.
    tdread::readHeader(*read,
                       file.substr(0, std::min<std::size_t>(file.size(), td::catalogueHeaderSize)));
    if (file.size() >= static_cast<std::size_t>(td::catalogueHeaderSize))
        for (std::size_t at = td::catalogueHeaderSize;;) {
            const std::string_view page =
                file.substr(at, std::min<std::size_t>(file.size() - at, pageBytes));
            tdread::readPage(*read, page);
            at += page.size();
            if (page.size() != static_cast<std::size_t>(pageBytes)) break;
        }
    tdread::readFinish(*read);
    return out;
}

} // namespace songlist
