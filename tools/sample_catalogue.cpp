// tunedeck-sample: writes the sample catalogue, examples/tunedeck.csv.
//   tunedeck-sample [--out FILE]    write it (standard output by default)
//   tunedeck-sample --check FILE    exit 1 unless FILE holds exactly it
//
// The songs come from the synthetic generator (invented titles and artists);
// on top of them a few themes are laid, so that every key of the finder has
// something to show: titles that share a word (several pages of results),
// a word in more titles than one search lists (the too-many message), a
// prefix that finds fewer songs than the same text anywhere, artists with
// many songs, and memos to search. Everything is fixed: the same bytes on
// every run.
#include "model/catalogue_format.h"
#include "platform/codeset.h"
#include "tools/catalogue_gen.h"
#include "tools/random.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iconv.h>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint64_t generatorSeed = 1;
constexpr std::size_t songCount = 300;
constexpr std::uint64_t themeSeed = 0x7475'6E65'6465'636Bull;

constexpr std::size_t headerSize = td::catalogueHeaderSize;
constexpr std::size_t longestText = td::lineKept; // bytes before CR LF
constexpr std::size_t textColumnKept =
    td::textColumnKept - 2; // bytes between the quotes kept whole
constexpr std::size_t memoKept = td::memoKept;
constexpr int damNumber = 9; // the DAM number column, counted from 0

// UTF-8 to Shift-JIS (CP932); a character without a CP932 form is an error,
// so the sample never holds one.
std::string sjis(std::string_view utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv: no CP932");
    std::string out(utf8.size() * 2 + 4, '\0');
    char *in = const_cast<char *>(utf8.data());
    std::size_t inLeft = utf8.size();
    char *to = out.data();
    std::size_t outLeft = out.size();
    std::size_t r = iconv(cd, &in, &inLeft, &to, &outLeft);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1) || inLeft != 0)
        throw std::runtime_error("no Shift-JIS form: " + std::string(utf8));
    out.resize(out.size() - outLeft);
    return out;
}

// One catalogue line cut into its nineteen columns as the finder cuts it:
// a text column ends at the first comma after its first byte that follows a
// double quote; a number column at the next comma; the memo is the rest.
struct Song {
    std::vector<std::string> columns;
};

bool split(const std::string &text, Song &song) {
    song.columns.clear();
    const char *at = text.c_str();
    for (int c = 0; c < td::textColumnCount; ++c) {
        const char *end = *at != 0 ? td::textColumnEnd(at) : nullptr;
        if (!end) return false;
        song.columns.emplace_back(at, end);
        at = end + 1;
    }
    for (int c = 0; c < td::numberColumnCount; ++c) {
        const char *end = td::numberColumnEnd(at);
        if (!end) return false;
        song.columns.emplace_back(at, end);
        at = end + 1;
    }
    song.columns.emplace_back(at);
    return true;
}

std::string join(const Song &song) {
    std::string text;
    for (std::size_t c = 0; c < song.columns.size(); ++c) {
        if (c) text += ',';
        text += song.columns[c];
    }
    return text;
}

// Between the quotes of a text column.
std::string inner(const std::string &column) {
    return column.substr(1, column.size() - 2);
}
std::string quoted(const std::string &text) {
    return "\"" + text + "\"";
}

// At most the bytes a text column keeps whole, cut on a character boundary.
std::string cutToKept(const std::string &text) {
    std::size_t end = 0;
    while (end < text.size()) {
        const auto c = static_cast<unsigned char>(text[end]);
        const std::size_t width = platform::isSjisLead(c) ? 2 : 1;
        if (end + width > textColumnKept) break;
        end += width;
    }
    return text.substr(0, end);
}

bool hasAnyNumber(const Song &s) {
    for (int c = 8; c < 18; ++c)
        if (!s.columns[c].empty()) return true;
    return false;
}

struct Catalogue {
    std::vector<Song> songs;
    std::vector<bool> themed; // title already given a theme
    std::vector<bool> pairs;  // the same title as a neighbour: left alone
    std::vector<std::size_t> order;
};

// The lines in a fixed shuffled order, so themes spread over the catalogue.
std::vector<std::size_t> shuffled(std::size_t n, std::uint64_t seed) {
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = i;
    catgen::Random r(seed);
    for (std::size_t i = n; i > 1; --i)
        std::swap(order[i - 1], order[r.next() % i]);
    return order;
}

bool fits(const std::string &column, std::size_t extra) {
    return column.size() - 2 + extra <= textColumnKept;
}

// A word laid on titles: put before (or after) the title, its readings before
// (or after) the two reading columns.
struct TitleTheme {
    const char *word;
    const char *reading;     // full-width katakana
    const char *halfReading; // half-width katakana
    bool atEnd;
    int songs;
};

void layTitleTheme(Catalogue &cat, const TitleTheme &t, std::uint64_t seed) {
    const std::string word = sjis(t.word), reading = sjis(t.reading), half = sjis(t.halfReading);
    int left = t.songs;
    for (std::size_t i : shuffled(cat.songs.size(), seed)) {
        if (left == 0) break;
        Song &s = cat.songs[i];
        if (cat.themed[i] || cat.pairs[i] || s.columns[damNumber].empty()) continue;
        if (!fits(s.columns[0], word.size()) || !fits(s.columns[1], reading.size()) ||
            !fits(s.columns[2], half.size()) ||
            join(s).size() + word.size() + reading.size() + half.size() > longestText)
            continue;
        auto add = [&](std::string &column, const std::string &piece) {
            column = quoted(t.atEnd ? inner(column) + piece : piece + inner(column));
        };
        add(s.columns[0], word);
        add(s.columns[1], reading);
        add(s.columns[2], half);
        cat.themed[i] = true;
        --left;
    }
    if (left) throw std::runtime_error(std::string("too few lines for the theme ") + t.word);
}

// An artist with many songs: the three artist columns replaced.
struct Artist {
    const char *name;
    const char *reading;
    const char *halfReading;
    int songs;
};

void layArtist(Catalogue &cat, const Artist &a, std::vector<bool> &taken, std::uint64_t seed) {
    const std::string name = quoted(sjis(a.name)), reading = quoted(sjis(a.reading)),
                      half = quoted(sjis(a.halfReading));
    int left = a.songs;
    for (std::size_t i : shuffled(cat.songs.size(), seed)) {
        if (left == 0) break;
        Song &s = cat.songs[i];
        if (taken[i] || !hasAnyNumber(s)) continue;
        Song changed = s;
        changed.columns[3] = name;
        changed.columns[4] = reading;
        changed.columns[5] = half;
        if (join(changed).size() > longestText) continue;
        s = changed;
        taken[i] = true;
        --left;
    }
    if (left) throw std::runtime_error(std::string("too few lines for the artist ") + a.name);
}

void layMemo(Catalogue &cat, const char *const *memos, int memoCount, int songs,
             std::uint64_t seed) {
    std::vector<std::string> texts;
    for (int m = 0; m < memoCount; ++m)
        texts.push_back(sjis(memos[m]));
    int placed = 0;
    for (std::size_t i : shuffled(cat.songs.size(), seed)) {
        if (placed == songs) break;
        Song &s = cat.songs[i];
        const std::string &memo = texts[static_cast<std::size_t>(placed % memoCount)];
        if (!s.columns[18].empty() || !hasAnyNumber(s) || memo.size() > memoKept) continue;
        if (join(s).size() + memo.size() > longestText) continue;
        s.columns[18] = memo;
        ++placed;
    }
    if (placed != songs) throw std::runtime_error("too few lines for the memos");
}

std::string sampleCatalogue() {
    catgen::Options options;
    options.seed = generatorSeed;
    options.songs = songCount;
    const std::string generated = catgen::generateCatalogue(options);

    Catalogue cat;
    for (std::size_t at = headerSize; at < generated.size();) {
        std::size_t end = generated.find("\r\n", at);
        if (end == std::string::npos) throw std::runtime_error("generated line without CR LF");
        Song song;
        if (!split(generated.substr(at, end - at), song))
            throw std::runtime_error("generated line the format does not allow");
        cat.songs.push_back(song);
        at = end + 2;
    }
    // The sample is a catalogue the checker passes: no text cut by its field,
    // numbers of digits only.
    for (Song &s : cat.songs) {
        for (int c = 0; c < 8; ++c)
            s.columns[c] = quoted(cutToKept(inner(s.columns[c])));
        for (int c = 8; c < 18; ++c)
            std::erase(s.columns[c], '-');
    }

    const std::size_t n = cat.songs.size();
    cat.themed.assign(n, false);
    cat.pairs.assign(n, false);
    for (std::size_t i = 1; i < n; ++i)
        if (cat.songs[i].columns[0] == cat.songs[i - 1].columns[0])
            cat.pairs[i] = cat.pairs[i - 1] = true;

    // Six words in over a hundred titles on DAM together: "の" lists too
    // many; "恋" fills two pages of DAM alone, and "\"恋" finds only the
    // titles that begin with it.
    const TitleTheme titleThemes[] = {
        {"恋の", "コイノ", "ｺｲﾉ", false, 24}, {"夏の", "ナツノ", "ﾅﾂﾉ", false, 22},
        {"星の", "ホシノ", "ﾎｼﾉ", false, 20}, {"雨の", "アメノ", "ｱﾒﾉ", false, 18},
        {"夢の", "ユメノ", "ﾕﾒﾉ", false, 16}, {"花の", "ハナノ", "ﾊﾅﾉ", false, 14},
        {"の恋", "ノコイ", "ﾉｺｲ", true, 5},
    };
    std::uint64_t seed = themeSeed;
    for (const TitleTheme &t : titleThemes)
        layTitleTheme(cat, t, ++seed);

    const Artist artists[] = {
        {"渚アオイ", "ナギサアオイ", "ﾅｷﾞｻｱｵｲ", 18},
        {"月島バンド", "ツキシマバンド", "ﾂｷｼﾏﾊﾞﾝﾄﾞ", 12},
        {"KAZE NO OTO", "カゼノオト", "ｶｾﾞﾉｵﾄ", 8},
    };
    std::vector<bool> artistTaken(n, false);
    for (const Artist &a : artists)
        layArtist(cat, a, artistTaken, ++seed);

    const char *const memos[] = {"デュエット", "デュエット,キー低め"};
    layMemo(cat, memos, 2, 12, ++seed);

    std::string header = "tunedeck sample catalogue: invented songs, made by tunedeck-sample";
    header.resize(headerSize - 2, ' ');
    std::string out = header + "\r\n";
    for (const Song &s : cat.songs)
        out += join(s) + "\r\n";
    return out;
}

int usage() {
    std::fputs("usage: tunedeck-sample [--out FILE] | --check FILE\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    std::string text;
    try {
        text = sampleCatalogue();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tunedeck-sample: %s\n", e.what());
        return 1;
    }
    if (argc == 1) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc != 3) return usage();
    const std::string option = argv[1], file = argv[2];
    if (option == "--out") {
        std::ofstream out(file, std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "tunedeck-sample: cannot write %s: %s\n", file.c_str(),
                         std::strerror(errno));
            return 1;
        }
        return 0;
    }
    if (option == "--check") {
        std::ifstream in(file, std::ios::binary);
        const std::string committed((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
        if (committed == text) return 0;
        std::fprintf(stderr,
                     "tunedeck-sample: %s is not the current sample; write it again with\n"
                     "  tunedeck-sample --out %s\n",
                     file.c_str(), file.c_str());
        return 1;
    }
    return usage();
}
