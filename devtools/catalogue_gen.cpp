/*
 * Builds a synthetic song catalogue in memory as one Shift-JIS string. generateCatalogue hands the
 * options to a Generator, which writes the header and then a line per song. A line starts as
 * random words, each with its text and a reading held as indexes into the syllable table; join
 * merges them into a title or artist, and the reading columns are written from those indexes.
 * Special cases go through has(), which forces a feature at one chosen song and elsewhere leaves
 * it to chance. The draws all come from the Generator's one Random, so a draw added, dropped or
 * moved changes the songs after it.
 */
#include "devtools/catalogue_gen.h"

#include "devtools/random.h"
#include "model/catalogue_format.h"
#include "platform/codeset.h"

#include <array>
#include <cstdio>
#include <string_view>
#include <vector>

namespace catgen {

namespace {

// A kana syllable: its romaji, its hiragana code point, its half-width
// katakana byte and the half-width voicing mark that follows (0 for none).
struct Syllable {
    const char *romaji;
    char32_t hiragana;
    unsigned char halfWidth;
    unsigned char halfMark;
};

// The mark follows the base byte: ga is B6h DEh, pa is CAh DFh.
constexpr unsigned char voiced = 0xDE, semiVoiced = 0xDF;

// Readings store indexes into this table, so adding or moving a row changes what a given seed
// produces. asciiWord counts on every romaji starting with a lower-case letter.
constexpr Syllable syllables[] = {
    {"a", 0x3042, 0xB1, 0},           {"i", 0x3044, 0xB2, 0},
    {"u", 0x3046, 0xB3, 0},           {"e", 0x3048, 0xB4, 0},
    {"o", 0x304A, 0xB5, 0},           {"ka", 0x304B, 0xB6, 0},
    {"ki", 0x304D, 0xB7, 0},          {"ku", 0x304F, 0xB8, 0},
    {"ke", 0x3051, 0xB9, 0},          {"ko", 0x3053, 0xBA, 0},
    {"sa", 0x3055, 0xBB, 0},          {"shi", 0x3057, 0xBC, 0},
    {"su", 0x3059, 0xBD, 0},          {"se", 0x305B, 0xBE, 0},
    {"so", 0x305D, 0xBF, 0},          {"ta", 0x305F, 0xC0, 0},
    {"chi", 0x3061, 0xC1, 0},         {"tsu", 0x3064, 0xC2, 0},
    {"te", 0x3066, 0xC3, 0},          {"to", 0x3068, 0xC4, 0},
    {"na", 0x306A, 0xC5, 0},          {"ni", 0x306B, 0xC6, 0},
    {"nu", 0x306C, 0xC7, 0},          {"ne", 0x306D, 0xC8, 0},
    {"no", 0x306E, 0xC9, 0},          {"ha", 0x306F, 0xCA, 0},
    {"hi", 0x3072, 0xCB, 0},          {"fu", 0x3075, 0xCC, 0},
    {"he", 0x3078, 0xCD, 0},          {"ho", 0x307B, 0xCE, 0},
    {"ma", 0x307E, 0xCF, 0},          {"mi", 0x307F, 0xD0, 0},
    {"mu", 0x3080, 0xD1, 0},          {"me", 0x3081, 0xD2, 0},
    {"mo", 0x3082, 0xD3, 0},          {"ya", 0x3084, 0xD4, 0},
    {"yu", 0x3086, 0xD5, 0},          {"yo", 0x3088, 0xD6, 0},
    {"ra", 0x3089, 0xD7, 0},          {"ri", 0x308A, 0xD8, 0},
    {"ru", 0x308B, 0xD9, 0},          {"re", 0x308C, 0xDA, 0},
    {"ro", 0x308D, 0xDB, 0},          {"wa", 0x308F, 0xDC, 0},
    {"wo", 0x3092, 0xA6, 0},          {"n", 0x3093, 0xDD, 0},
    {"ga", 0x304C, 0xB6, voiced},     {"gi", 0x304E, 0xB7, voiced},
    {"gu", 0x3050, 0xB8, voiced},     {"ge", 0x3052, 0xB9, voiced},
    {"go", 0x3054, 0xBA, voiced},     {"za", 0x3056, 0xBB, voiced},
    {"ji", 0x3058, 0xBC, voiced},     {"zu", 0x305A, 0xBD, voiced},
    {"ze", 0x305C, 0xBE, voiced},     {"zo", 0x305E, 0xBF, voiced},
    {"da", 0x3060, 0xC0, voiced},     {"de", 0x3067, 0xC3, voiced},
    {"do", 0x3069, 0xC4, voiced},     {"ba", 0x3070, 0xCA, voiced},
    {"bi", 0x3073, 0xCB, voiced},     {"bu", 0x3076, 0xCC, voiced},
    {"be", 0x3079, 0xCD, voiced},     {"bo", 0x307C, 0xCE, voiced},
    {"pa", 0x3071, 0xCA, semiVoiced}, {"pi", 0x3074, 0xCB, semiVoiced},
    {"pu", 0x3077, 0xCC, semiVoiced}, {"pe", 0x307A, 0xCD, semiVoiced},
    {"po", 0x307D, 0xCE, semiVoiced},
};
constexpr unsigned syllableCount = sizeof syllables / sizeof syllables[0];

// High byte first, the order in which Shift-JIS stores a double-byte character.
void put16(std::string &out, unsigned code) {
    out += static_cast<char>(code >> 8);
    out += static_cast<char>(code & 0xFF);
}

// Shift-JIS of a hiragana code point, and of its katakana.
void putHiragana(std::string &out, char32_t h) {
    // Hiragana form one unbroken run in both codes: 3042h becomes 829Fh + 1 = 82A0h.
    put16(out, 0x829F + (h - 0x3041));
}
void putKatakana(std::string &out, char32_t h) {
    // Katakana sit 60h above hiragana in Unicode. In Shift-JIS the trail byte would reach 7Fh at
    // 30E0h, so from there on the codes move up by one: 3080h becomes 30E0h, then 8340h + 3Fh + 1
    // = 8380h.
    const char32_t k = h + 0x60;
    put16(out, 0x8340 + (k - 0x30A1) + (k >= 0x30E0 ? 1 : 0));
}

// Kanji from JIS rows 17 to 46, all assigned: lead bytes 89h to 97h, any trail.
void putKanji(std::string &out, Random &r) {
    const unsigned lead = r.between(0x89, 0x97);
    // The draw stops at FBh, one short of the last trail byte, to leave room for the step over
    // 7Fh: 7Fh becomes 80h and FBh becomes FCh.
    unsigned trail = r.between(0x40, 0xFB);
    if (trail >= 0x7F) ++trail; // 7Fh is never a trail byte
    put16(out, lead << 8 | trail);
}

// A few characters whose trail byte is 5Ch: ソ 表 能 十 予.
constexpr unsigned backslashTrail[] = {0x835C, 0x955C, 0x945C, 0x8F5C, 0x975C};

// The reading is kept as indexes, not text, because it is written out twice, in full-width and in
// half-width katakana. The ascii flag tells join where a space belongs.
struct Word {
    std::string text;              // as written in the title or artist
    std::vector<unsigned> reading; // syllable indexes
    bool ascii = false;
};

// The length is drawn first, low to high inclusive, then one syllable for each place; repeats may
// occur.
std::vector<unsigned> randomReading(Random &r, unsigned low, unsigned high) {
    std::vector<unsigned> s(r.between(low, high));
    for (unsigned &i : s)
        i = r.below(syllableCount);
    return s;
}

// Text and reading come from the same syllables and so agree: two to five characters, 4 to 10
// bytes.
Word kanaWord(Random &r, bool katakana) {
    Word w;
    w.reading = randomReading(r, 2, 5);
    for (unsigned i : w.reading)
        katakana ? putKatakana(w.text, syllables[i].hiragana)
                 : putHiragana(w.text, syllables[i].hiragana);
    return w;
}

// The reading is drawn apart from the kanji and only its length follows theirs: two kanji get 3 to
// 5 syllables.
Word kanjiWord(Random &r) {
    Word w;
    const unsigned n = r.between(1, 3);
    for (unsigned i = 0; i < n; ++i)
        putKanji(w.text, r);
    w.reading = randomReading(r, n + 1, 2 * n + 1);
    return w;
}

Word asciiWord(Random &r) {
    Word w;
    w.reading = randomReading(r, 2, 4);
    for (unsigned i : w.reading)
        w.text += syllables[i].romaji;
    // The reading has at least two syllables, so there is a first letter; the sum needs it in
    // lower case: 'k' - 'a' + 'A' is 'K'.
    w.text[0] = static_cast<char>(w.text[0] - 'a' + 'A');
    w.ascii = true;
    return w;
}

// Three in ten each for hiragana, katakana and kanji, one in ten for ASCII.
Word anyWord(Random &r) {
    switch (r.below(10)) {
    case 0:
    case 1:
    case 2:
        return kanaWord(r, false);
    case 3:
    case 4:
    case 5:
        return kanaWord(r, true);
    case 6:
    case 7:
    case 8:
        return kanjiWord(r);
    default:
        return asciiWord(r);
    }
}

struct Name {
    std::string text;
    std::vector<unsigned> reading;
};

Name join(const std::vector<Word> &words) {
    Name n;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // A space goes only between two neighbouring ASCII words: Kasa and Mori give "Kasa Mori",
        // while a kana word after Mori follows at once. The reading gets no space either way.
        if (i > 0 && words[i].ascii && words[i - 1].ascii) n.text += ' ';
        n.text += words[i].text;
        n.reading.insert(n.reading.end(), words[i].reading.begin(), words[i].reading.end());
    }
    return n;
}

std::string katakanaReading(const std::vector<unsigned> &reading) {
    std::string out;
    for (unsigned i : reading)
        putKatakana(out, syllables[i].hiragana);
    return out;
}

// One byte per syllable, two where a voicing mark follows, so the result is never longer than
// katakanaReading of the same reading.
std::string halfWidthReading(const std::vector<unsigned> &reading) {
    std::string out;
    for (unsigned i : reading) {
        out += static_cast<char>(syllables[i].halfWidth);
        if (syllables[i].halfMark) out += static_cast<char>(syllables[i].halfMark);
    }
    return out;
}

// Quotes inside the text pass through as they stand, neither doubled nor escaped, so the quote
// features reach the line unchanged.
std::string quoted(const std::string &text) {
    return "\"" + text + "\"";
}

// Features every catalogue of some size shows at least once.
enum Feature {
    innerComma,
    innerQuote,
    doubledQuote,
    longTitle,
    backslashTrailTitle,
    halfWidthTitle,
    asciiTitle,
    memoWithCommasAndQuotes,
    longMemo,
    allTenNumbers,
    noNumbers,
    sameTitleNext,
    otherColumns,
    // Keep this last: it sizes forcedAt and sets the spacing of the songs at which features are
    // forced.
    featureCount
};

// Machine number formats, X2000 to 孫悟空.
std::string songNumber(Random &r, int machine) {
    char buffer[16];
    switch (machine) {
    case 1: // DAM: number and chapter
        std::snprintf(buffer, sizeof buffer, "%04u-%02u", r.between(1000, 9999), r.between(1, 99));
        break;
    case 2:
        std::snprintf(buffer, sizeof buffer, "%u", r.between(10000, 999999));
        break;
    case 7:
        std::snprintf(buffer, sizeof buffer, "%u", r.between(1000, 99999));
        break;
    default:
        // The upper bound grows with the machine: 9999 for machine 0, 36999 for machine 3, 90999
        // for machine 9.
        std::snprintf(buffer, sizeof buffer, "%u", r.between(1000, 9999 + 9000 * machine));
        break;
    }
    return buffer;
}

std::string header(const Options &o) {
    char text[td::catalogueHeaderSize + 1];
    std::snprintf(text, sizeof text, "tunedeck catalogue (synthetic), seed %llu, %zu songs",
                  static_cast<unsigned long long>(o.seed), o.songs);
    std::string h = text;
    // Pads with spaces, or cuts, to two bytes under the header size, so that the CR LF ends the
    // header at exactly that size.
    h.resize(td::catalogueHeaderSize - 2, ' ');
    return h + "\r\n";
}

// Spoils a good line in one of six ways. The line passed in must end in CR LF, since two of the
// cases drop its last two bytes unseen.
std::string oddLine(Random &r, const std::string &good) {
    switch (r.below(6)) {
    case 0: // over the line buffer
        return good.substr(0, good.size() - 2) + std::string(r.between(200, 900), 'x') + "\r\n";
    case 1:
        return "\r\n";
    case 2:
        return "\n";
    case 3: // ended by a bare LF: its last byte goes as the CR
        return good.substr(0, good.size() - 2) + "\n";
    case 4: // cut before its numbers
        return good.substr(0, good.size() / 3) + "\r\n";
    default: { // a number longer than the field
        // Keeps the title with its closing quote and comma, then leaves the other seven text
        // columns empty, so the eleven digits land in the first number column. The ten commas
        // after them keep the line at nineteen columns.
        const std::size_t at = good.find("\",") + 2;
        return good.substr(0, at) + "\"\",\"\",\"\",\"\",\"\",\"\",\"\",12345678901,,,,,,,,,,\r\n";
    }
    }
}

// A byte offset near the middle of text, on a character boundary, past its first character.
std::size_t middleBoundary(const std::string &text) {
    // Stepping by character width keeps an inserted comma from splitting a double-byte pair. Three
    // double-byte characters make 6 bytes: boundaries lie at 2 and 4, half is 3, so the result is
    // 2. Where no boundary lies in the first half, as with a single character, best stays 0 and
    // the end of the text is returned.
    std::size_t i = 0, best = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t width = platform::isSjisLead(c) ? 2 : 1;
        if (i > 0 && i <= text.size() / 2) best = i;
        i += width;
    }
    return best ? best : text.size();
}

// Readings are held to what their field keeps whole (37 bytes between the
// quotes: 18 double-byte characters).
std::vector<unsigned> fieldReading(std::vector<unsigned> reading) {
    // Eighteen syllables fit in half-width too: 36 bytes even if each carries a mark.
    constexpr std::size_t most = (td::textColumnKept - 2) / 2;
    if (reading.size() > most) reading.resize(most);
    return reading;
}

constexpr std::size_t longestLine = td::lineKept + 2; // CR LF included

class Generator {
  public:
    // Spreads the features over the catalogue: with 300 songs, feature 0 is forced at song 1,
    // feature 1 at song 24 and feature 12 at song 277. With fewer songs than features, forcedAt
    // holds the song count, an index no song has, so only chance is left.
    explicit Generator(const Options &o) : options(o), r(o.seed) {
        for (int f = 0; f < featureCount; ++f)
            forcedAt[f] = o.songs >= featureCount ? 1 + f * (o.songs - 1) / featureCount : o.songs;
    }

    std::string catalogue() {
        std::string out = header(options);
        out.reserve(options.songs * 130 + 200);
        // The counter is a member because has() compares it with forcedAt while songLine runs.
        for (song = 0; song < options.songs; ++song) {
            // Most songs fit a line at once; the rare one that does not is drawn again.
            std::string line;
            for (int attempt = 0; attempt < 100; ++attempt) {
                line = songLine();
                if (line.size() <= longestLine) break;
            }
            if (line.size() > longestLine) line = plainLine();
            // The first test saves the draw when no odd lines are wanted, so turning them on
            // changes the later songs too. The odd line is added ahead of the good one, which
            // still follows.
            if (options.oddLinesPerThousand && r.chance(options.oddLinesPerThousand))
                out += oddLine(r, line);
            out += line;
        }
        return out;
    }

  private:
    // A forced song returns before the draw and so takes nothing from r here.
    bool has(Feature f, unsigned perThousand) {
        return forcedAt[f] == song || r.chance(perThousand);
    }

    std::string songLine() {
        std::vector<Word> words;
        for (unsigned i = r.between(1, 3); i > 0; --i)
            words.push_back(anyWord(r));
        if (has(asciiTitle, 60)) {
            words.clear();
            for (unsigned i = r.between(1, 3); i > 0; --i)
                words.push_back(asciiWord(r));
        }
        // Any word adds at least two bytes, so the loop below ends.
        if (has(longTitle, 40))
            while (join(words).text.size() < 45)
                words.push_back(anyWord(r));
        Name title = join(words);
        if (has(backslashTrailTitle, 30)) {
            put16(title.text, backslashTrail[r.below(5)]);
            title.reading.push_back(r.below(syllableCount));
        }
        // The cut comes before the half-width title is made from the reading, which holds that
        // title to 36 bytes. That title replaces the whole text, so the comma and quotes must go
        // in after it or they would be lost.
        title.reading = fieldReading(title.reading);
        if (has(halfWidthTitle, 20)) title.text = halfWidthReading(title.reading);
        if (has(innerComma, 15)) title.text.insert(middleBoundary(title.text), 1, ',');
        if (has(innerQuote, 10)) {
            // A title ABC becomes "ABC" 2, and its column ""ABC" 2".
            title.text.insert(0, 1, '"');
            title.text += "\" 2";
        }
        if (has(doubledQuote, 5)) title.text += " \"\"live\"\"";
        std::string titleColumn = quoted(title.text);
        // The same song by another artist follows on the next line.
        if (!repeatTitle.empty()) {
            titleColumn = repeatTitle;
            repeatTitle.clear();
        }
        if (has(sameTitleNext, 20)) repeatTitle = titleColumn;

        std::vector<Word> artistWords;
        if (r.below(2) == 0) {
            artistWords.push_back(kanjiWord(r));
            artistWords.push_back(kanjiWord(r));
        } else {
            for (unsigned i = r.between(1, 2); i > 0; --i)
                artistWords.push_back(anyWord(r));
        }
        Name artist = join(artistWords);
        artist.reading = fieldReading(artist.reading);

        std::string column7 = "\"\"", column8 = "\"\"";
        if (has(otherColumns, 50)) {
            column7 = quoted(kanaWord(r, true).text);
            column8 = quoted(std::to_string(r.between(1970, 2030)));
        }

        std::array<std::string, td::machineCount> numbers;
        // If both are drawn, none wins. Otherwise a system gets its number seven times in ten for
        // machines 1 and 2, 35 times in a hundred for the rest; a missing number stays an empty
        // string.
        const bool all = has(allTenNumbers, 20), none = has(noNumbers, 10);
        for (int m = 0; m < td::machineCount; ++m)
            if (!none && (all || r.chance(m == 1 || m == 2 ? 700 : 350)))
                numbers[m] = songNumber(r, m);

        // The memo is the last column and is written without quotes around it. The longest word is
        // 12 bytes, four syllables of three letters, so a long memo ends up between 52 and 63
        // bytes.
        std::string memo;
        if (has(memoWithCommasAndQuotes, 20)) {
            memo = kanaWord(r, true).text + ",\"" + kanjiWord(r).text + "\"," + asciiWord(r).text;
        } else if (has(longMemo, 10)) {
            // Close to the 63 bytes the memo field holds, never over.
            for (Word w = anyWord(r); memo.size() + w.text.size() <= 63; w = anyWord(r))
                memo += w.text;
        } else if (r.chance(150)) {
            memo = anyWord(r).text;
        }

        std::string line = titleColumn + "," + quoted(katakanaReading(title.reading)) + "," +
                           quoted(halfWidthReading(title.reading)) + "," + quoted(artist.text) +
                           "," + quoted(katakanaReading(artist.reading)) + "," +
                           quoted(halfWidthReading(artist.reading)) + "," + column7 + "," +
                           column8 + ",";
        // An empty number still writes its comma, so the columns after it keep their places.
        for (const std::string &n : numbers)
            line += n + ",";
        return line + memo + "\r\n";
    }

    // A short song that always fits.
    std::string plainLine() {
        const Word title = kanaWord(r, true);
        // A katakana title is its own reading, so one text fills both columns. The only number is
        // machine 1's, after the empty column of machine 0; the nine commas behind it close the
        // other eight systems and leave the memo empty.
        return quoted(title.text) + "," + quoted(title.text) + "," +
               quoted(halfWidthReading(title.reading)) + ",\"\",\"\",\"\",\"\",\"\",," +
               songNumber(r, 1) + ",,,,,,,,,\r\n";
    }

    // A reference, not a copy: the Options must outlive the Generator.
    const Options &options;
    Random r;
    std::array<std::size_t, featureCount> forcedAt{};
    std::size_t song = 0;
    std::string repeatTitle;
};

} // namespace

std::string generateCatalogue(const Options &options) {
    return Generator(options).catalogue();
}

} // namespace catgen
