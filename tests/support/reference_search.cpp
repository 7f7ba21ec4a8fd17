/*
 * Searches catalogue text in the plainest way, for comparison with the real finder's results.
 * search takes the criteria and the selected machines from the shared tables, has parsedLines cut
 * the text into rows, and tests each row's fields with occurs, folding both sides first when
 * folded is set. tableNow brings the real result table into the same Result form, and describe
 * prints either. The last text's rows and their fields stay in static storage, so lineFields has
 * to be emptied and refilled in step with the rows.
 */
#include "tests/support/reference_search.h"

#include "model/tables.h"
#include "model/texts.h"

#include <array>
#include <cstring>
#include <iconv.h>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace reference {

namespace {

constexpr std::size_t pageSize = 16384;

// A table column may fill its whole array with no zero byte at the end, so N bounds the length.
template <std::size_t N> std::string field(const char (&f)[N]) {
    return std::string(f, ::strnlen(f, N));
}

// A0 to DF is left out because Shift-JIS keeps half-width kana there, one byte each: 83 leads a
// pair, B6 stands alone.
bool lead(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
bool trail(unsigned char c) {
    return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}

// The folded rule, written from the Unicode code points rather than taken
// from the finder's table: each character decoded with iconv, folded, and
// encoded back; one that cannot be encoded back stays as it was.
std::u32string decodeOnce(const std::string &sjis) {
    iconv_t cd = ::iconv_open("UTF-32LE", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv");
    char32_t out[4];
    char *in = const_cast<char *>(sjis.data()), *o = reinterpret_cast<char *>(out);
    std::size_t inLeft = sjis.size(), outLeft = sizeof out;
    const std::size_t done = ::iconv(cd, &in, &inLeft, &o, &outLeft);
    ::iconv_close(cd);
    // iconv gives -1 for bytes that are invalid or cut short, such as a lone lead byte; the empty
    // string tells fold to keep them.
    if (done == static_cast<std::size_t>(-1) || inLeft) return {};
    return std::u32string(out, (sizeof out - outLeft) / sizeof(char32_t));
}

std::string encodeOnce(char32_t c) {
    iconv_t cd = ::iconv_open("CP932", "UTF-32LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv");
    char out[8];
    char *in = reinterpret_cast<char *>(&c), *o = out;
    std::size_t inLeft = sizeof c, outLeft = sizeof out;
    const std::size_t done = ::iconv(cd, &in, &inLeft, &o, &outLeft);
    ::iconv_close(cd);
    if (done == static_cast<std::size_t>(-1) || inLeft) return {};
    return std::string(out, sizeof out - outLeft);
}

// The same, each character converted once.
std::u32string decode(const std::string &sjis) {
    // try_emplace adds an empty entry for a new key. A failed conversion leaves it empty, so that
    // character is not tried again.
    static std::map<std::string, std::u32string> known;
    const auto [at, added] = known.try_emplace(sjis);
    if (added) at->second = decodeOnce(sjis);
    return at->second;
}
std::string encode(char32_t c) {
    static std::map<char32_t, std::string> known;
    const auto [at, added] = known.try_emplace(c);
    if (added) at->second = encodeOnce(c);
    return at->second;
}

// U+FF61..U+FF9D as full-width characters.
const std::u32string halfWidth =
    U"。「」、・ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネノ"
    U"ハヒフヘホマミムメモヤユヨラリルレロワン";

char32_t foldCodePoint(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 0x20;
    if (c == 0x3000) return U' ';
    // Full-width ASCII lies FEE0 above ASCII, and the second call lowers capitals: FF21 becomes
    // 41, then 61.
    if (c >= 0xFF01 && c <= 0xFF5E) return foldCodePoint(c - 0xFEE0);
    if (c >= 0x3041 && c <= 0x3096) return c + 0x60;
    if (c == 0x309D || c == 0x309E) return c + 0x60;
    if (c >= 0xFF61 && c <= 0xFF9D) return halfWidth[c - 0xFF61];
    return c;
}

// A half-width kana and a voiced (FF9E) or semi-voiced (FF9F) mark as one
// full-width kana, or 0.
char32_t withMark(char32_t kana, char32_t mark) {
    const bool voiced = mark == 0xFF9E, semi = mark == 0xFF9F;
    // ヴ does not follow ウ in Unicode, so the plus one used below would give ェ here.
    if (kana == 0xFF73 && voiced) return U'ヴ';
    if (kana >= 0xFF76 && kana <= 0xFF84 && voiced) return foldCodePoint(kana) + 1;
    // These kana come in threes, plain, voiced, semi-voiced: FF8A folds to 30CF, and 30D0 and 30D1
    // are its marked forms.
    if (kana >= 0xFF8A && kana <= 0xFF8E && (voiced || semi))
        return foldCodePoint(kana) + (voiced ? 1 : 2);
    return 0;
}

bool leadAndTrail(const std::string &t, std::size_t i) {
    return lead(static_cast<unsigned char>(t[i])) && i + 1 < t.size() &&
           trail(static_cast<unsigned char>(t[i + 1]));
}

} // namespace

// Tried at every character start of the field, walking it from its start.
bool occurs(const std::string &fieldText, const std::string &criterion) {
    // Near the end compare sees fewer bytes than the criterion has and finds them unequal. An
    // empty criterion matches any field with text, but not an empty field, where the loop does not
    // run.
    for (std::size_t i = 0; i < fieldText.size();) {
        if (fieldText.compare(i, criterion.size(), criterion) == 0) return true;
        const bool pair = lead(static_cast<unsigned char>(fieldText[i])) &&
                          i + 1 < fieldText.size() &&
                          trail(static_cast<unsigned char>(fieldText[i + 1]));
        // Stepping over both bytes keeps a criterion from matching inside a character: in the
        // field 83 41, a criterion of 41 is not found.
        i += pair ? 2 : 1;
    }
    return false;
}

// The result may differ in length from the input: half-width B6 DE decodes to FF76 and FF9E, joins
// to 30AC and comes out as 83 4B, while a lone B6 grows to two bytes.
std::string fold(const std::string &t) {
    std::string out;
    for (std::size_t i = 0; i < t.size();) {
        const std::size_t n = leadAndTrail(t, i) ? 2 : 1;
        const std::string character = t.substr(i, n);
        const std::u32string u = decode(character);
        i += n;
        char32_t folded = u.size() == 1 ? foldCodePoint(u[0]) : 0;
        // Half-width kana take one byte, so a mark is looked for after single bytes. Once joined,
        // the mark is passed too, or it would be output again.
        if (n == 1 && u.size() == 1 && i < t.size()) {
            const std::u32string next = decode(t.substr(i, 1));
            if (next.size() == 1) {
                if (const char32_t joined = withMark(u[0], next[0])) {
                    folded = joined;
                    ++i;
                }
            }
        }
        // When decoding did not give exactly one code point, or encoding fails, the original bytes
        // go out unchanged.
        const std::string back = folded ? encode(folded) : "";
        out += back.empty() ? character : back;
    }
    return out;
}

std::string foldNumber(const std::string &number) {
    std::string out;
    // Hyphens are taken out after folding, so a full-width FF0D, by then 2D, goes too.
    for (const char c : fold(number))
        if (c != '-') out += c;
    return out;
}

namespace {

std::optional<Row> parse(const std::string &t) {
    Row r;
    std::string *texts[] = {&r.title,          &r.titleReading1,  &r.titleReading2, &r.artist,
                            &r.artistReading1, &r.artistReading2, &r.column7,       &r.column8};
    std::size_t pos = 0;
    for (std::string *f : texts) {
        if (pos >= t.size()) return std::nullopt;
        std::size_t q = pos + 1;
        // A text column ends at a comma right after a quote, so other commas stay part of the
        // text. The quotes are kept and count towards the 39 bytes: "ABC" takes five.
        while (q < t.size() && !(t[q] == ',' && t[q - 1] == '"'))
            ++q;
        if (q >= t.size()) return std::nullopt;
        *f = t.substr(pos, q - pos).substr(0, 39);
        pos = q + 1;
    }
    for (std::string &n : r.numbers) {
        const std::size_t q = t.find(',', pos);
        if (q == std::string::npos) return std::nullopt;
        n = t.substr(pos, q - pos);
        if (n.size() > 9) n.clear(); // no number rather than another song's
        pos = q + 1;
    }
    r.memo = t.substr(pos).substr(0, 63);
    return r;
}

// The row's fields criteria 1 to 7 look at, folded or as they are.
std::array<std::string, 7> testedFields(const Row &r, bool folded) {
    // The order must be that of typedCriteria, because matches pairs the two by index; the memo
    // takes the last slot.
    std::array<std::string, 7> f = {r.title,          r.titleReading1,  r.titleReading2, r.artist,
                                    r.artistReading1, r.artistReading2, r.memo};
    if (folded)
        for (std::string &field : f)
            field = fold(field);
    return f;
}

// Criteria 1 to 7 in their slots, named here rather than taken from the
// finder's criteria table; folded or as typed.
std::array<std::string, 7> typedCriteria(bool folded) {
    const td::SearchCriteria &s = td::searchCriteria;
    std::array<std::string, 7> c = {
        std::string(s.criterion1, ::strnlen(s.criterion1, sizeof s.criterion1)),
        std::string(s.criterion2, ::strnlen(s.criterion2, sizeof s.criterion2)),
        std::string(s.criterion3, ::strnlen(s.criterion3, sizeof s.criterion3)),
        std::string(s.criterion4, ::strnlen(s.criterion4, sizeof s.criterion4)),
        std::string(s.criterion5, ::strnlen(s.criterion5, sizeof s.criterion5)),
        std::string(s.criterion6, ::strnlen(s.criterion6, sizeof s.criterion6)),
        std::string(s.criterion7, ::strnlen(s.criterion7, sizeof s.criterion7)),
    };
    if (folded)
        for (std::string &criterion : c)
            criterion = fold(criterion);
    return c;
}

bool matches(const std::array<std::string, 7> &fields, const std::array<std::string, 7> &criteria) {
    for (int k = 0; k < 7; ++k)
        if (!criteria[k].empty() && !occurs(fields[k], criteria[k])) return false;
    return true;
}

// Every line of the text, parsed; nullopt for a line that yields nothing
// whatever the criteria. Kept for the last text, which tests search again
// and again with other criteria.
// The fields criteria 1 to 7 look at in the lines parsed last, as they are
// and folded, each made when first asked for.
std::vector<std::array<std::string, 7>> lineFields[2];

const std::vector<std::optional<Row>> &parsedLines(std::string_view text) {
    static std::string lastText;
    static std::vector<std::optional<Row>> lines;
    if (!lines.empty() && text == lastText) return lines;
    lastText = text;
    lines.clear();
    // search pairs lineFields with lines by index, so the former text's fields must not outlive
    // its rows.
    lineFields[0].clear();
    lineFields[1].clear();
    // The pages' texts, each ending at its first zero byte, one after the other.
    std::string stream;
    // A text of exactly 16384 bytes gets a last round at its end that adds nothing. The pieces are
    // joined before lines are cut, so a line may run from one page into the next.
    for (std::size_t at = 0; at <= text.size(); at += pageSize) {
        std::string_view p = text.substr(at, pageSize);
        stream.append(p.substr(0, p.find('\0')));
    }
    std::size_t start = 0;
    for (std::size_t lf; (lf = stream.find('\n', start)) != std::string::npos; start = lf + 1) {
        const std::size_t length = lf - start;
        if (length == 0) continue;
        // The byte before the line feed, the CR of a CR LF ending, is dropped and at most 255
        // bytes are kept: length 80 gives 79, length 300 gives 255. Length 1 parses an empty
        // string and still takes a slot, as nullopt.
        lines.push_back(parse(stream.substr(start, std::min<std::size_t>(length - 1, 255))));
    }
    return lines;
}

} // namespace

const std::vector<std::optional<Row>> &catalogueLines(std::string_view text) {
    return parsedLines(text);
}

Result search(std::string_view text, bool folded) {
    const std::string number = field(td::searchCriteria.criterion8);
    const std::string wantedNumber = folded ? foldNumber(number) : number;
    const std::array<std::string, 7> criteria = typedCriteria(folded);
    const std::vector<std::optional<Row>> &lines = parsedLines(text);
    std::vector<std::array<std::string, 7>> &fields = lineFields[folded];
    // Filled after parsedLines, which may have emptied it. A line without a row gets empty
    // strings, so index i means the same line in both vectors.
    if (fields.empty())
        for (const std::optional<Row> &row : lines)
            fields.push_back(row ? testedFields(*row, folded) : std::array<std::string, 7>{});
    Result result;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::optional<Row> &row = lines[i];
        if (!row || !matches(fields[i], criteria)) continue;
        // A song gives one row for each selected machine it has a number on, so it can appear up
        // to ten times.
        for (int m = 0; m < 10; ++m) {
            if (!(td::machineTable.selectedMask & 1u << m) || row->numbers[m].empty()) continue;
            if (!number.empty() &&
                (folded ? foldNumber(row->numbers[m]) != wantedNumber : row->numbers[m] != number))
                continue;
            Row kept = *row;
            kept.mark = td::machineTable.orderMarks[m][0];
            result.rows.push_back(kept);
        }
        // Tested once all of a line's machines are done, so the count can pass 100: 99 rows and
        // then a song on ten machines give 109, all of them kept.
        if (result.rows.size() >= 100) {
            result.returned = 0;
            result.rows[0].title = td::texts::sentinelTitle;
            break;
        }
    }
    result.resultCount = static_cast<int>(result.rows.size());
    return result;
}

Result tableNow(int returned) {
    Result result;
    result.returned = returned;
    // Copied as it stands, while the loop also stops at resultRows: a count beyond the table shows
    // in a comparison without reading past its rows.
    result.resultCount = td::resultTable.resultCount;
    for (int i = 0; i < td::resultTable.resultCount && i < td::resultRows; ++i) {
        const td::ResultRecord &r = td::resultTable.rows[i];
        Row row;
        row.title = field(r.title);
        row.titleReading1 = field(r.titleReading1);
        row.titleReading2 = field(r.titleReading2);
        row.artist = field(r.artist);
        row.artistReading1 = field(r.artistReading1);
        row.artistReading2 = field(r.artistReading2);
        row.column7 = field(r.column7);
        row.column8 = field(r.column8);
        for (int m = 0; m < 10; ++m)
            row.numbers[m] = field(r.numbers[m]);
        row.memo = field(r.memo);
        row.mark = r.orderMark[0];
        result.rows.push_back(row);
    }
    return result;
}

// Readings and columns 7 and 8 are not printed, so two results can differ and still print alike.
std::string describe(const Result &result) {
    std::ostringstream out;
    out << "returned " << result.returned << ", resultCount " << result.resultCount << "\n";
    for (const Row &r : result.rows) {
        out << "  " << r.title << " " << r.artist << " mark " << (r.mark ? r.mark : '-') << " [";
        for (const std::string &n : r.numbers)
            out << n << ",";
        out << "] " << r.memo << "\n";
    }
    return out.str();
}

} // namespace reference
