// tunedeck-sample: writes the sample catalogue, examples/tunedeck.csv.
//   tunedeck-sample [--out FILE]    write it (standard output by default)
//   tunedeck-sample --check FILE    exit 1 unless FILE holds exactly it
//
// The songs are invented, but read like a real catalogue: titles and artists
// made of ordinary words and names, with their readings. The list is written
// in UTF-8 as a user would keep it and made into the catalogue by the
// importer, so the readings and quoting are the ones tunedeck-import gives.
// On top of the random songs lie a few themes, so that every key of the
// finder has something to show: a word in many titles (several pages), the
// same word as a prefix (fewer), a word in more titles than one search lists
// (the too-many message), artists with many songs, memos to search. Every
// feature of the format is in it somewhere. The same bytes on every run.
#include "catalogue/column_names.h"
#include "catalogue/song_list.h"
#include "devtools/random.h"
#include "model/catalogue_format.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t sampleSeed = 0x7475'6E65'6465'636Bull;
constexpr int randomSongs = 230;

struct Word {
    const char *text;
    const char *reading; // katakana
};

// Nouns for titles. Some hold a character whose second byte is 0x5C (ソ, 表,
// 十, 予, 能), the backslash of ASCII.
constexpr Word nouns[] = {
    {"夏", "ナツ"},
    {"星", "ホシ"},
    {"月", "ツキ"},
    {"雨", "アメ"},
    {"夢", "ユメ"},
    {"花", "ハナ"},
    {"空", "ソラ"},
    {"海", "ウミ"},
    {"風", "カゼ"},
    {"光", "ヒカリ"},
    {"夜", "ヨル"},
    {"朝", "アサ"},
    {"涙", "ナミダ"},
    {"桜", "サクラ"},
    {"雪", "ユキ"},
    {"虹", "ニジ"},
    {"街", "マチ"},
    {"道", "ミチ"},
    {"君", "キミ"},
    {"心", "ココロ"},
    {"声", "コエ"},
    {"手紙", "テガミ"},
    {"約束", "ヤクソク"},
    {"季節", "キセツ"},
    {"記憶", "キオク"},
    {"未来", "ミライ"},
    {"青春", "セイシュン"},
    {"港", "ミナト"},
    {"駅", "エキ"},
    {"窓", "マド"},
    {"翼", "ツバサ"},
    {"太陽", "タイヨウ"},
    {"銀河", "ギンガ"},
    {"表参道", "オモテサンドウ"},
    {"ソーダ水", "ソーダスイ"},
    {"十六夜", "イザヨイ"},
    {"予感", "ヨカン"},
    {"能登", "ノト"},
    {"坂道", "サカミチ"},
    {"メロディー", "メロディー"},
    {"ラジオ", "ラジオ"},
    {"ダンス", "ダンス"},
    {"ポケット", "ポケット"},
    {"パレード", "パレード"},
    {"ギター", "ギター"},
};

// What stands before a noun, and what comes after one.
constexpr Word before[] = {
    {"遠い", "トオイ"},           {"青い", "アオイ"},           {"白い", "シロイ"},
    {"優しい", "ヤサシイ"},       {"最後の", "サイゴノ"},       {"二人の", "フタリノ"},
    {"はじめての", "ハジメテノ"}, {"さよならの", "サヨナラノ"}, {"真夏の", "マナツノ"},
    {"眠れない", "ネムレナイ"},
};
constexpr Word after[] = {
    {"に歌う", "ニウタウ"},           {"を待ってる", "ヲマッテル"}, {"の終わりに", "ノオワリニ"},
    {"を抱きしめて", "ヲダキシメテ"}, {"に会いたい", "ニアイタイ"}, {"よ永遠に", "ヨエイエンニ"},
    {"を忘れない", "ヲワスレナイ"},   {"へ帰ろう", "ヘカエロウ"},   {"のうた", "ノウタ"},
    {"降る夜", "フルヨル"},           {"のワルツ", "ノワルツ"},     {"色の日々", "イロノヒビ"},
};

// English titles, their readings in katakana.
constexpr Word english[] = {
    {"Summer Breeze", "サマーブリーズ"},
    {"Midnight Train", "ミッドナイトトレイン"},
    {"Blue Sky", "ブルースカイ"},
    {"Starlight", "スターライト"},
    {"Sweet Memories", "スイートメモリーズ"},
    {"Rainy Day", "レイニーデイ"},
    {"Good Morning", "グッドモーニング"},
    {"Time Machine", "タイムマシン"},
};

constexpr Word families[] = {
    {"月島", "ツキシマ"}, {"桜井", "サクライ"}, {"早瀬", "ハヤセ"},   {"水野", "ミズノ"},
    {"星野", "ホシノ"},   {"高橋", "タカハシ"}, {"藤原", "フジワラ"}, {"白石", "シライシ"},
    {"森田", "モリタ"},   {"朝倉", "アサクラ"}, {"小林", "コバヤシ"}, {"天野", "アマノ"},
};
constexpr Word givens[] = {
    {"ハルカ", "ハルカ"}, {"翔", "ショウ"}, {"美咲", "ミサキ"},   {"蓮", "レン"},
    {"ユウキ", "ユウキ"}, {"陽菜", "ヒナ"}, {"健太", "ケンタ"},   {"さくら", "サクラ"},
    {"拓海", "タクミ"},   {"真央", "マオ"}, {"リョウ", "リョウ"}, {"彩", "アヤ"},
};
constexpr Word bands[] = {
    {"ソーダフロート", "ソーダフロート"}, {"夜間飛行", "ヤカンヒコウ"},
    {"The Sunsets", "ザサンセッツ"},      {"ミルクティーズ", "ミルクティーズ"},
    {"青空楽団", "アオゾラガクダン"},     {"Paper Moon", "ペーパームーン"},
};

constexpr const char *genres[] = {"ポップス", "ロック", "バラード", "演歌", "アニメ", "ジャズ"};
constexpr const char *memos[] = {"原曲キー",   "キー低め", "ハモり有り",
                                 "盛り上がる", "十八番",   "サビだけ"};

struct Song {
    std::string title, reading, artist, artistReading, extra1, extra2, memo;
    std::array<std::string, td::machineCount> numbers; // X2000 to 孫悟空
};

template <std::size_t N> const Word &pick(catgen::Random &r, const Word (&words)[N]) {
    return words[r.below(N)];
}

// A song number as each system writes them; DAM's with its chapter.
std::string number(catgen::Random &r, int machine) {
    char text[16];
    if (machine == 1)
        std::snprintf(text, sizeof text, "%04u-%02u", r.between(1000, 9999), r.between(1, 99));
    else if (machine == 2)
        std::snprintf(text, sizeof text, "%u", r.between(10000, 999999));
    else
        std::snprintf(text, sizeof text, "%u", r.between(1000, 99999));
    return text;
}

void giveNumbers(catgen::Random &r, Song &s, bool dam, bool joysound) {
    for (int m = 0; m < td::machineCount; ++m) {
        const bool on =
            (m == 1 && dam) || (m == 2 && joysound) || r.chance(m == 1 || m == 2 ? 650 : 300);
        s.numbers[static_cast<std::size_t>(m)] = on ? number(r, m) : "";
    }
}

struct Named {
    std::string text, reading;
};

Named title(catgen::Random &r) {
    const Word &n = pick(r, nouns);
    switch (r.below(6)) {
    case 0:
    case 1: {
        const Word &m = pick(r, nouns);
        return {std::string(n.text) + "の" + m.text, std::string(n.reading) + "ノ" + m.reading};
    }
    case 2:
    case 3: {
        const Word &a = pick(r, after);
        return {std::string(n.text) + a.text, std::string(n.reading) + a.reading};
    }
    case 4: {
        const Word &b = pick(r, before);
        return {std::string(b.text) + n.text, std::string(b.reading) + n.reading};
    }
    default: {
        const Word &e = pick(r, english);
        return {e.text, e.reading};
    }
    }
}

Song randomSong(catgen::Random &r) {
    Song s;
    Named t = title(r);
    s.title = std::move(t.text);
    s.reading = std::move(t.reading);
    if (r.below(4) == 0) {
        const Word &b = pick(r, bands);
        s.artist = b.text;
        s.artistReading = b.reading;
    } else {
        const Word &f = pick(r, families), &g = pick(r, givens);
        s.artist = std::string(f.text) + g.text;
        s.artistReading = std::string(f.reading) + g.reading;
    }
    if (r.chance(200)) {
        s.extra1 = genres[r.below(6)];
        s.extra2 = std::to_string(r.between(1975, 2025));
    }
    if (r.chance(120)) s.memo = memos[r.below(6)];
    giveNumbers(r, s, false, false);
    return s;
}

std::vector<Song> songs() {
    catgen::Random r(sampleSeed);
    std::vector<Song> list;
    for (int i = 0; i < randomSongs; ++i)
        list.push_back(randomSong(r));
    auto themed = [&](std::string title, std::string reading, bool dam, bool joysound) {
        Song s = randomSong(r);
        s.title = std::move(title);
        s.reading = std::move(reading);
        giveNumbers(r, s, dam, joysound);
        return s;
    };
    // 恋 in 26 titles on DAM, 20 of them at the start: two pages of DAM rows,
    // and "恋 finds fewer than 恋.
    for (int i = 0; i < 20; ++i) {
        const Word &n = nouns[static_cast<std::size_t>(i * 7) % std::size(nouns)];
        list.push_back(themed(std::string("恋の") + n.text, std::string("コイノ") + n.reading, true,
                              i % 2 == 0));
        if (i % 4 == 1) list.back().numbers[9] = number(r, 9); // 孫悟空
    }
    const Word firstLove[] = {{"初恋の", "ハツコイノ"}, {"片恋の", "カタコイノ"}};
    for (int i = 0; i < 6; ++i) {
        const Word &f = firstLove[i % 2];
        const Word &n = nouns[static_cast<std::size_t>(i * 5 + 3) % std::size(nouns)];
        list.push_back(
            themed(std::string(f.text) + n.text, std::string(f.reading) + n.reading, true, true));
    }
    // Artists with many songs: 渚アオイ on DAM and Joysound, 月島ハルカ and
    // 月島バンド (reading ツキシマ), and one written in ASCII.
    const struct {
        const char *name, *reading;
        int count;
    } artists[] = {{"渚アオイ", "ナギサアオイ", 14},
                   {"月島ハルカ", "ツキシマハルカ", 6},
                   {"月島バンド", "ツキシマバンド", 5},
                   {"KAZE NO OTO", "カゼノオト", 6}};
    for (const auto &a : artists)
        for (int i = 0; i < a.count; ++i) {
            Song s = randomSong(r);
            s.artist = a.name;
            s.artistReading = a.reading;
            giveNumbers(r, s, true, a.count == 14);
            list.push_back(s);
        }
    // Duets, for the memo box.
    for (int i = 0; i < 10; ++i) {
        Song s = randomSong(r);
        s.memo = i % 3 == 0 ? "デュエット,キー低め" : "デュエット";
        giveNumbers(r, s, true, true);
        if (i % 2) s.numbers[9] = number(r, 9);
        list.push_back(s);
    }
    // The features of the format, each at least once.
    Song s = randomSong(r);
    s.title = "Yes, I Do"; // a comma inside a title
    s.reading = "イエスアイドゥー";
    list.push_back(s);
    s = randomSong(r);
    s.title = "Say \"Hello\""; // double quotes inside a title
    s.reading = "セイハロー";
    list.push_back(s);
    s = randomSong(r);
    s.title = "星空のむこう \"\"live\"\""; // doubled quotes stay two quotes
    s.reading = "ホシゾラノムコウライブ";
    list.push_back(s);
    s = randomSong(r);
    s.title = "サマーブリーズ・ミッドナイトトレイン"; // fills its column: 36 bytes
    s.reading = "サマーブリーズミッドナイトトレイン";
    list.push_back(s);
    s = randomSong(r);
    s.title = "ｻﾏｰﾄﾞﾘｰﾑ"; // half-width katakana
    s.reading = "ｻﾏｰﾄﾞﾘｰﾑ";
    list.push_back(s);
    s = randomSong(r);
    s.memo = "\"ライブ版\",ロング,2番から"; // quotes and commas in a memo
    list.push_back(s);
    s = randomSong(r);
    s.memo = "カラオケ大会で歌う,キーは原曲より二つ下げる,間奏長め,手拍子"; // close to the 63 bytes
    list.push_back(s);
    s = randomSong(r);
    for (int m = 0; m < td::machineCount; ++m) // on every system
        s.numbers[static_cast<std::size_t>(m)] = number(r, m);
    list.push_back(s);
    s = randomSong(r);
    s.numbers = {};
    s.numbers[0] = number(r, 0); // on X2000 only
    list.push_back(s);
    s = randomSong(r);
    s.numbers = {}; // on no system: the finder never lists it
    list.push_back(s);
    // The same song by two artists, on neighbouring lines.
    s = themed("桜の手紙", "サクラノテガミ", true, true);
    list.push_back(s);
    s.artist = "白石ミサキ";
    s.artistReading = "シライシミサキ";
    giveNumbers(r, s, true, false);
    list.push_back(s);
    // Spread the themes over the catalogue, the neighbours kept together.
    for (std::size_t i = list.size() - 2; i > 1; --i)
        std::swap(list[i - 1], list[r.below(static_cast<unsigned>(i))]);
    return list;
}

std::string sampleCatalogue() {
    const std::vector<std::string> columns = {"title",          "reading", "artist",
                                              "artist_reading", "extra1",  "extra2"};
    std::string list;
    auto row = [&list](const std::vector<std::string> &fields) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i) list += ',';
            songlist::writeCsvField(list, fields[i], ',', false);
        }
        list += "\r\n";
    };
    std::vector<std::string> names = columns;
    const std::vector<std::string> &all = songlist::exportColumnNames();
    names.insert(names.end(), all.begin() + 8, all.end()); // the systems, then memo
    row(names);
    for (const Song &s : songs()) {
        std::vector<std::string> fields = {s.title,         s.reading, s.artist,
                                           s.artistReading, s.extra1,  s.extra2};
        fields.insert(fields.end(), s.numbers.begin(), s.numbers.end());
        fields.push_back(s.memo);
        row(fields);
    }
    const songlist::Import made = songlist::importSongList(list, "tunedeck-sample");
    for (const songlist::Message &m : made.messages)
        if (m.error || m.text.find("cut") != std::string::npos)
            throw std::runtime_error("line " + std::to_string(m.line) + ": " + m.text);
    std::string header = "tunedeck sample catalogue: invented songs, made by tunedeck-sample";
    header.resize(td::catalogueHeaderSize - 2, ' ');
    return header + "\r\n" + made.catalogue.substr(td::catalogueHeaderSize);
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
