/*
 * Matches the column headings of a list to catalogue roles, and supplies the headings the export
 * writes. roleOf passes the heading and each candidate through normalName, so both sides are
 * compared in the same folded form. exportColumnNames is indexed by Role value, which roleName
 * relies on. Both name tables are built on first use and then shared.
 */
#include "catalogue/column_names.h"

#include "catalogue/catalogue_read.h"
#include "catalogue/sjis_text.h"

namespace songlist {

// A column name as the list writes it, for comparing: trimmed, full-width
// letters and digits half-width, half-width kana full-width, hiragana as
// katakana, lower case.
std::string normalName(std::string_view utf8) {
    std::u32string decoded;
    std::size_t bad = 0;
    decodeUtf8(utf8, decoded, bad);
    std::u32string out;
    for (char32_t c : fullWidthKana(decoded)) {
        if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
        // Follows the width step so that full-width capitals are lowered too: U+FF34 becomes 0x54
        // (T), then 0x74 (t).
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        // Katakana lies 0x60 above hiragana: よ U+3088 becomes ヨ U+30E8, so よみ matches ヨミ.
        if ((c >= 0x3041 && c <= 0x3096) || c == 0x309D || c == 0x309E) c += 0x60;
        out += c;
    }
    auto blank = [](char32_t c) { return c == ' ' || c == '\t' || c == 0x3000; };
    // Blanks inside a name stay, and count in the comparison.
    while (!out.empty() && blank(out.back()))
        out.pop_back();
    std::size_t first = 0;
    while (first < out.size() && blank(out[first]))
        ++first;
    return encode(std::u32string_view(out).substr(first));
}

namespace {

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

} // namespace

// Text roles are tried before machines and the first match wins; different headings, such as title
// and 曲名, can give the same role.
Role roleOf(const std::string &name) {
    const std::string n = normalName(name);
    for (const Names &entry : columnNames())
        for (const char *candidate : entry.names)
            if (normalName(candidate) == n) return entry.role;
    for (int m = 0; m < td::machineCount; ++m) {
        const std::string system = normalName(tdread::machineName(m));
        // A machine's column may be headed by its name alone or with 番号 after it.
        if (n == system || n == system + normalName("番号"))
            return static_cast<Role>(firstNumber + m);
    }
    return unknown;
}

// The catalogue's name of a role, as the export writes it.
const std::string &roleName(int role) {
    // role must be 0 to roleCount - 1; unknown (-1) would become a huge index.
    return exportColumnNames()[static_cast<std::size_t>(role)];
}

const std::vector<std::string> &exportColumnNames() {
    static const std::vector<std::string> names = [] {
        // The order must follow Role: these names take indices 0 to 7, and machine m is looked up
        // at firstNumber + m.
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

} // namespace songlist
