#include "catalogue/song_list.h"

#include "catalogue/catalogue_read.h"
#include "model/catalogue_format.h"
#include "model/tables.h"
#include "platform/codeset.h"
#include "search/parser.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iconv.h>

namespace songlist {

// ---- CSV ------------------------------------------------------------------

CsvReader csvReader(std::string_view input) {
    if (input.substr(0, 3) == "\xEF\xBB\xBF") input.remove_prefix(3);
    const std::string_view first = input.substr(0, input.find('\n'));
    return CsvReader{input, 0, first.find('\t') != std::string_view::npos ? '\t' : ',', 1};
}

CsvRead readCsvRecord(CsvReader &r, std::vector<CsvField> &fields, long &startLine) {
    fields.clear();
    const std::string_view in = r.input;
    std::size_t &at = r.position;
    if (at >= in.size()) return CsvRead::end;
    startLine = r.line;
    for (;;) {
        CsvField field{{}, false};
        if (at < in.size() && in[at] == '"') {
            field.quoted = true;
            ++at;
            for (;;) {
                const std::size_t quote = in.find('"', at);
                if (quote == std::string_view::npos) {
                    r.line += std::count(in.begin() + static_cast<long>(at), in.end(), '\n');
                    at = in.size();
                    return CsvRead::unterminated;
                }
                const std::string_view part = in.substr(at, quote - at);
                r.line += std::count(part.begin(), part.end(), '\n');
                field.text += part;
                at = quote + 1;
                if (at < in.size() && in[at] == '"') { // a doubled quote
                    field.text += '"';
                    ++at;
                    continue;
                }
                break;
            }
        }
        // Unquoted text, or what follows a closing quote, up to the field's end.
        std::size_t end = at;
        while (end < in.size() && in[end] != r.separator && in[end] != '\n' &&
               !(in[end] == '\r' && end + 1 < in.size() && in[end + 1] == '\n'))
            ++end;
        field.text += in.substr(at, end - at);
        at = end;
        fields.push_back(std::move(field));
        if (at >= in.size()) return CsvRead::record;
        if (in[at] == r.separator) {
            ++at;
            continue;
        }
        at += in[at] == '\r' ? 2 : 1;
        ++r.line;
        return CsvRead::record;
    }
}

void writeCsvField(std::string &out, std::string_view text, char separator, bool quoted) {
    quoted = quoted ||
             text.find_first_of(std::string{'"', '\r', '\n', separator}) != std::string_view::npos;
    if (!quoted) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

namespace {

// ---- characters -------------------------------------------------------------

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

// The characters of valid UTF-8 text.
std::u32string decode(std::string_view utf8) {
    std::u32string out;
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t c = 0;
        const std::size_t n = platform::decodeUtf8(
            reinterpret_cast<const unsigned char *>(utf8.data() + i), utf8.size() - i, c);
        out += c;
        i += n ? n : 1;
    }
    return out;
}

std::string encode(std::u32string_view text) {
    std::string out;
    for (char32_t c : text)
        putUtf8(out, c);
    return out;
}

// Half-width katakana U+FF61 to U+FF9F and the full-width character of each.
constexpr char32_t halfToFull[] = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9,
    0x30E3, 0x30E5, 0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB,
    0x30AD, 0x30AF, 0x30B1, 0x30B3, 0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1,
    0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC, 0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5,
    0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4, 0x30E6, 0x30E8, 0x30E9,
    0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C};
constexpr char32_t halfFirst = 0xFF61, halfVoiced = 0xFF9E, halfSemiVoiced = 0xFF9F;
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

// Hiragana to full-width katakana.
std::u32string katakana(std::u32string_view text) {
    std::u32string out;
    for (char32_t c : text) {
        if ((c >= 0x3041 && c <= 0x3096) || c == 0x309D || c == 0x309E) c += 0x60;
        out += c;
    }
    return out;
}

// Kana and full-width letters as half-width as they go; the rest as it is.
std::u32string halfWidth(std::u32string_view text) {
    std::u32string out;
    for (char32_t c : katakana(text)) {
        if (c >= 0xFF01 && c <= 0xFF5E) {
            out += static_cast<char32_t>(c - 0xFEE0);
            continue;
        }
        if (c == 0x3000) {
            out += U' ';
            continue;
        }
        bool done = false;
        for (const Extra &e : extraHalf)
            if (e.full == c) {
                out += e.half;
                if (e.voiced) out += halfVoiced;
                done = true;
            }
        for (char32_t h = halfFirst; h <= halfSemiVoiced && !done; ++h) {
            const char32_t full = halfToFull[h - halfFirst];
            if (full == c) {
                out += h;
                done = true;
            } else if (voicedForm(full, false) == c) {
                out += h;
                out += halfVoiced;
                done = true;
            } else if (voicedForm(full, true) == c) {
                out += h;
                out += halfSemiVoiced;
                done = true;
            }
        }
        if (!done) out += c;
    }
    return out;
}

// A column name as the list writes it, for comparing: trimmed, full-width
// letters and digits half-width, half-width kana full-width, lower case.
std::string normalName(std::string_view utf8) {
    std::u32string out;
    for (char32_t c : fullWidthKana(decode(utf8))) {
        if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        out += c;
    }
    auto blank = [](char32_t c) { return c == ' ' || c == '\t' || c == 0x3000; };
    while (!out.empty() && blank(out.back()))
        out.pop_back();
    std::size_t first = 0;
    while (first < out.size() && blank(out[first]))
        ++first;
    return encode(std::u32string_view(out).substr(first));
}

// ---- columns ----------------------------------------------------------------

// What a column of the list fills in the catalogue.
enum Role : int {
    title = 0,
    titleReading = 1,
    titleReading2 = 2,
    artist = 3,
    artistReading = 4,
    artistReading2 = 5,
    extra1 = 6,
    extra2 = 7,
    firstNumber = 8, // machine i is firstNumber + i
    memo = 18,
    roleCount = 19,
    unknown = -1
};

struct Names {
    Role role;
    std::vector<const char *> names;
};

const std::vector<Names> &columnNames() {
    static const std::vector<Names> names = {
        {title, {"title", "曲名", "タイトル", "歌"}},
        {titleReading, {"reading", "title_reading", "ヨミ", "よみ", "読み", "曲名ヨミ"}},
        {titleReading2, {"title_reading2"}},
        {artist, {"artist", "歌手", "アーティスト", "名前"}},
        {artistReading, {"artist_reading", "歌手ヨミ", "アーティストヨミ", "名前ヨミ"}},
        {artistReading2, {"artist_reading2"}},
        {extra1, {"extra1"}},
        {extra2, {"extra2"}},
        {memo, {"memo", "メモ", "備考"}},
    };
    return names;
}

Role roleOf(const std::string &name) {
    const std::string n = normalName(name);
    for (const Names &entry : columnNames())
        for (const char *candidate : entry.names)
            if (normalName(candidate) == n) return entry.role;
    for (int m = 0; m < td::machineCount; ++m)
        if (normalName(tdread::machineName(m)) == n) return static_cast<Role>(firstNumber + m);
    return unknown;
}

// ---- Shift-JIS ----------------------------------------------------------------

struct Converter {
    iconv_t toSjis = ::iconv_open("CP932", "UTF-8");
    iconv_t toUtf8 = ::iconv_open("UTF-8", "CP932");
    Converter() = default;
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;
    ~Converter() {
        ::iconv_close(toSjis);
        ::iconv_close(toUtf8);
    }
};

// The Shift-JIS of one character, or empty when it has none.
std::string sjisOf(Converter &cv, char32_t c) {
    std::string in;
    putUtf8(in, c);
    char out[8];
    char *from = in.data();
    std::size_t fromLeft = in.size();
    char *to = out;
    std::size_t toLeft = sizeof out;
    ::iconv(cv.toSjis, nullptr, nullptr, nullptr, nullptr);
    if (::iconv(cv.toSjis, &from, &fromLeft, &to, &toLeft) == static_cast<std::size_t>(-1))
        return {};
    return std::string(out, sizeof out - toLeft);
}

std::string codeName(char32_t c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
    return buffer;
}

// UTF-8 of Shift-JIS bytes; a byte that starts no character becomes U+FFFD.
std::string utf8Of(Converter &cv, std::string_view sjis, bool &replaced) {
    std::string out;
    for (std::size_t i = 0; i < sjis.size();) {
        const auto b = static_cast<unsigned char>(sjis[i]);
        const std::size_t n = platform::isSjisLead(b) && i + 1 < sjis.size() &&
                                      platform::isSjisTrail(static_cast<unsigned char>(sjis[i + 1]))
                                  ? 2
                                  : 1;
        char in[2] = {sjis[i], n == 2 ? sjis[i + 1] : '\0'};
        char buffer[8];
        char *from = in;
        std::size_t fromLeft = n;
        char *to = buffer;
        std::size_t toLeft = sizeof buffer;
        ::iconv(cv.toUtf8, nullptr, nullptr, nullptr, nullptr);
        if (::iconv(cv.toUtf8, &from, &fromLeft, &to, &toLeft) == static_cast<std::size_t>(-1)) {
            putUtf8(out, 0xFFFD);
            replaced = true;
        } else {
            out.append(buffer, sizeof buffer - toLeft);
        }
        i += n;
    }
    return out;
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

bool validUtf8(std::string_view text, std::size_t &bad) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        char32_t c = 0;
        const std::size_t n = platform::decodeUtf8(
            reinterpret_cast<const unsigned char *>(text.data() + i), text.size() - i, c);
        if (n == 0) {
            bad = i;
            return false;
        }
        i += n;
    }
    return true;
}

// ---- one song -----------------------------------------------------------------

struct Column {
    int position;     // 1 for the list's first column
    std::string name; // as the list names it
};

struct ImportPass {
    Import result;                     // what the import gives
    Converter cv;                      // UTF-8 to Shift-JIS and back
    std::array<int, roleCount> source; // list column of each role, -1 for none
    std::vector<Column> columns;       // the list's columns as named in its first row
    bool readingsAsGiven;              // a second reading column is there: readings as they are
    long line;                         // input line of the song in hand
};

void say(ImportPass &pass, bool error, const std::string &text) {
    pass.result.messages.push_back(Message{pass.line, error, text});
    if (error) pass.result.failed = true;
}

std::string columnLabel(const ImportPass &pass, int listColumn) {
    const Column &c = pass.columns[static_cast<std::size_t>(listColumn)];
    return "column " + std::to_string(c.position) + " (" + c.name + ")";
}

// A text of the list in Shift-JIS, or nullopt-like failure said as errors.
bool toSjis(ImportPass &pass, const std::string &label, std::u32string_view text,
            std::string &out) {
    out.clear();
    bool ok = true;
    for (char32_t c : text) {
        if (c < 0x20 || c == 0x7F) {
            say(pass, true,
                label + ": the control character " + codeName(c) +
                    (c == '\n' || c == '\r' ? " (a line break inside a field)" : "") +
                    ", which the finder shows as a blank");
            ok = false;
            continue;
        }
        const std::string sjis = sjisOf(pass.cv, c);
        if (sjis.empty()) {
            std::string shown;
            putUtf8(shown, c);
            say(pass, true, label + ": " + shown + " (" + codeName(c) + ") has no Shift-JIS form");
            ok = false;
            continue;
        }
        out += sjis;
    }
    return ok;
}

// A text column's bytes between its quotes, cut to what the finder keeps whole.
bool textColumn(ImportPass &pass, const std::string &label, std::u32string_view text,
                std::size_t keep, bool quotedColumn, std::string &out) {
    if (!toSjis(pass, label, text, out)) return false;
    if (quotedColumn && (out.find("\",") != std::string::npos || out.starts_with(","))) {
        say(pass, true,
            label + ": " +
                (out.starts_with(",") ? std::string("a text that begins with a comma")
                                      : std::string("a double quote followed by a comma")) +
                " would end the column early");
        return false;
    }
    if (out.size() > keep) {
        const std::size_t cut = cutLength(out, keep);
        say(pass, false,
            label + ": " + std::to_string(out.size()) + " bytes in Shift-JIS, cut to " +
                std::to_string(cut) + " (the finder keeps " + std::to_string(keep) + ")");
        out.resize(cut);
    }
    // The finder reads such a text whole, but a comma and a quote inside a
    // column is also how a lost closing quote looks, and the checker says so.
    if (quotedColumn && out.find(",\"") != std::string::npos)
        say(pass, false,
            label + ": a comma followed by a double quote, which tunedeck-check reports as "
                    "a column that lost its closing quote");
    return true;
}

void importSong(ImportPass &pass, const std::vector<CsvField> &fields) {
    auto fieldOf = [&](int role) -> const std::string * {
        const int c = pass.source[static_cast<std::size_t>(role)];
        if (c < 0 || static_cast<std::size_t>(c) >= fields.size()) return nullptr;
        return &fields[static_cast<std::size_t>(c)].text;
    };
    auto labelOf = [&](int role) {
        return columnLabel(pass, pass.source[static_cast<std::size_t>(role)]);
    };
    bool ok = true;
    for (int role = 0; role < roleCount; ++role) {
        const std::string *f = fieldOf(role);
        std::size_t bad = 0;
        if (f && !validUtf8(*f, bad)) {
            char byte[8];
            std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>((*f)[bad]));
            say(pass, true, labelOf(role) + ": not UTF-8 (the byte " + std::string(byte) + ")");
            ok = false;
        }
    }
    if (!ok) return;

    std::array<std::string, roleCount> cat; // the catalogue's columns, unquoted
    auto text = [&](int role) { return decode(fieldOf(role) ? *fieldOf(role) : std::string()); };
    for (int role : {title, artist, extra1, extra2})
        if (fieldOf(role))
            ok = textColumn(pass, labelOf(role), text(role), td::textColumnKept - 2, true,
                            cat[static_cast<std::size_t>(role)]) &&
                 ok;
    for (auto [reading, second] :
         {std::pair{titleReading, titleReading2}, std::pair{artistReading, artistReading2}}) {
        const bool hasFirst = fieldOf(reading) != nullptr;
        const bool hasSecond = pass.source[static_cast<std::size_t>(second)] >= 0;
        if (pass.readingsAsGiven || !hasFirst) {
            if (hasFirst)
                ok = textColumn(pass, labelOf(reading), text(reading), td::textColumnKept - 2, true,
                                cat[static_cast<std::size_t>(reading)]) &&
                     ok;
            if (hasSecond && fieldOf(second))
                ok = textColumn(pass, labelOf(second), text(second), td::textColumnKept - 2, true,
                                cat[static_cast<std::size_t>(second)]) &&
                     ok;
            continue;
        }
        const std::u32string given = text(reading);
        ok = textColumn(pass, labelOf(reading), katakana(given), td::textColumnKept - 2, true,
                        cat[static_cast<std::size_t>(reading)]) &&
             ok;
        ok = textColumn(pass, labelOf(reading) + ", in half-width", halfWidth(given),
                        td::textColumnKept - 2, true, cat[static_cast<std::size_t>(second)]) &&
             ok;
    }
    if (fieldOf(memo))
        ok = textColumn(pass, labelOf(memo), text(memo), td::memoKept, false, cat[memo]) && ok;
    bool anyNumber = false;
    for (int m = 0; m < td::machineCount; ++m) {
        const int role = firstNumber + m;
        if (!fieldOf(role)) continue;
        std::string &number = cat[static_cast<std::size_t>(role)];
        if (!toSjis(pass, labelOf(role), text(role), number)) {
            ok = false;
            continue;
        }
        if (number.empty()) continue;
        anyNumber = true;
        if (number.find(',') != std::string::npos) {
            say(pass, true, labelOf(role) + ": a comma would end the number's column");
            ok = false;
        } else if (number.size() > td::numberColumnKept) {
            say(pass, true,
                labelOf(role) + ": the number \"" + encode(text(role)) + "\" has " +
                    std::to_string(number.size()) + " bytes, more than the " +
                    std::to_string(td::numberColumnKept) + " the finder keeps");
            ok = false;
        } else if (number.find_first_not_of("0123456789-") != std::string::npos) {
            say(pass, false,
                labelOf(role) + ": the number \"" + encode(text(role)) +
                    "\" holds other characters than digits and hyphens");
        }
    }
    if (!ok) return;
    if (!anyNumber)
        say(pass, false, "no number on any karaoke system: the finder never lists this song");

    std::string line;
    for (int c = 0; c < td::textColumnCount; ++c)
        line += "\"" + cat[static_cast<std::size_t>(c)] + "\",";
    for (int m = 0; m < td::machineCount; ++m)
        line += cat[static_cast<std::size_t>(firstNumber) + static_cast<std::size_t>(m)] + ",";
    line += cat[memo];
    if (line.size() > td::lineKept) {
        say(pass, true,
            "the song's line would have " + std::to_string(line.size()) + " bytes, more than the " +
                std::to_string(td::lineKept) + " the finder reads; shorten its texts");
        return;
    }
    pass.result.catalogue += line + "\r\n";
    ++pass.result.songs;
}

} // namespace

Import importSongList(std::string_view input, std::string_view writer) {
    ImportPass pass;
    pass.result = Import{{}, {}, false, 0};
    pass.source.fill(-1);
    pass.line = 1;
    CsvReader reader = csvReader(input);
    std::vector<CsvField> fields;
    long start = 1;
    const CsvRead first = readCsvRecord(reader, fields, start);
    if (first == CsvRead::end) {
        say(pass, true, "the list is empty: its first line must name the columns");
        return pass.result;
    }
    std::size_t bad = 0;
    for (std::size_t c = 0; c < fields.size(); ++c) {
        const std::string &name = fields[c].text;
        const int position = static_cast<int>(c) + 1;
        pass.columns.push_back(Column{position, validUtf8(name, bad) ? name : "?"});
        if (!validUtf8(name, bad)) {
            say(pass, true, "column " + std::to_string(position) + ": its name is not UTF-8");
            continue;
        }
        const Role role = roleOf(name);
        if (role == unknown) {
            say(pass, false,
                "column " + std::to_string(position) + " (" + name +
                    ") is not a column of the catalogue: left out");
            continue;
        }
        int &source = pass.source[static_cast<std::size_t>(role)];
        if (source >= 0) {
            say(pass, true,
                "column " + std::to_string(position) + " (" + name + ") names the same column as " +
                    columnLabel(pass, source));
            continue;
        }
        source = static_cast<int>(c);
    }
    if (pass.source[title] < 0)
        say(pass, true, "no title column: name one title, 曲名, タイトル or 歌");
    pass.readingsAsGiven = pass.source[titleReading2] >= 0 || pass.source[artistReading2] >= 0;

    for (;;) {
        const CsvRead got = readCsvRecord(reader, fields, start);
        pass.line = start;
        if (got == CsvRead::end) break;
        if (got == CsvRead::unterminated) {
            say(pass, true, "a quoted field has no closing double quote");
            break;
        }
        const bool blank = std::all_of(fields.begin(), fields.end(), [](const CsvField &f) {
            return f.text.empty() && !f.quoted;
        });
        if (blank) continue;
        if (fields.size() > pass.columns.size()) {
            say(pass, true,
                std::to_string(fields.size()) + " fields, more than the " +
                    std::to_string(pass.columns.size()) + " columns the first line names");
            continue;
        }
        if (pass.source[title] >= 0) importSong(pass, fields);
    }
    if (pass.result.failed) {
        pass.result.catalogue.clear();
        return pass.result;
    }
    std::string header = "tunedeck catalogue written by " + std::string(writer);
    header.resize(td::catalogueHeaderSize - 2, ' ');
    pass.result.catalogue = header + "\r\n" + pass.result.catalogue;
    return pass.result;
}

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

struct ExportPass {
    Export result; // what the export gives
    Converter cv;  // Shift-JIS to UTF-8
};

void exportLine(void *context, const tdread::FileLine &l) {
    auto &pass = *static_cast<ExportPass *>(context);
    if (!l.finder) return;
    td::CatalogueLine song;
    td::parseCatalogueLine(l.finder->text, song);
    if (song.title[0] == 0) return; // the finder takes no song from this line
    const char *const texts[] = {song.title,   song.titleReading1,  song.titleReading2,
                                 song.artist,  song.artistReading1, song.artistReading2,
                                 song.column7, song.column8};
    const std::vector<std::string> &names = exportColumnNames();
    std::string row;
    auto field = [&](int column, std::string_view sjis, bool quoted) {
        bool replaced = false;
        const std::string utf8 = utf8Of(pass.cv, sjis, replaced);
        if (replaced)
            pass.result.messages.push_back(
                Message{l.number, false,
                        "column " + std::to_string(column + 1) + " (" +
                            names[static_cast<std::size_t>(column)] +
                            "): bytes with no character, written as U+FFFD"});
        if (column > 0) row += ',';
        writeCsvField(row, utf8, ',', quoted);
    };
    for (int c = 0; c < td::textColumnCount; ++c) {
        std::string_view t = texts[c];
        if (t.starts_with('"')) t.remove_prefix(1);
        if (t.ends_with('"')) t.remove_suffix(1);
        field(c, t, true);
    }
    for (int m = 0; m < td::machineCount; ++m)
        field(td::textColumnCount + m, song.numbers[m], false);
    field(td::separatorCount, song.memo, true);
    pass.result.list += row + "\r\n";
    ++pass.result.songs;
}

} // namespace

Export exportCatalogue(std::string_view file) {
    ExportPass pass;
    pass.result = Export{"\xEF\xBB\xBF", {}, 0};
    std::string header;
    const std::vector<std::string> &names = exportColumnNames();
    for (std::size_t c = 0; c < names.size(); ++c) {
        if (c) header += ',';
        writeCsvField(header, names[c], ',', false);
    }
    pass.result.list += header + "\r\n";
    tdread::ReadPass read;
    read.context = &pass;
    read.onStart = nullptr;
    read.onLine = exportLine;
    tdread::readBytes(read, file);
    return pass.result;
}

} // namespace songlist
