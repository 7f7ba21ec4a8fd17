// tunedeck-import and tunedeck-export: song lists as spreadsheets write
// them, made into catalogues, and catalogues back into lists.
#include "catalogue/song_list.h"

#include "catalogue/catalogue_check.h"
#include "devtools/catalogue_gen.h"
#include "tests/support/run_program.h"
#include "tests/support/sjis.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using songlist::importSongList;
using testsupport::sjis;
using testsupport::utf8;

// The catalogue's lines after its header, in UTF-8, CR LF dropped.
std::vector<std::string> songLines(const std::string &catalogue) {
    std::vector<std::string> lines;
    if (catalogue.size() < 140) return lines;
    std::istringstream in(utf8(catalogue.substr(140)));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string describe(const std::vector<songlist::Message> &messages) {
    std::string out;
    for (const auto &m : messages)
        out +=
            "  " + std::to_string(m.line) + (m.error ? " error: " : " warning: ") + m.text + "\n";
    return out;
}

struct Said {
    long line;
    bool error;
    std::string fragment;
};

struct ImportCase {
    const char *name;
    std::string list;               // UTF-8
    std::vector<std::string> lines; // the catalogue's song lines, UTF-8; none when it fails
    std::vector<Said> said;
};

constexpr char head[] = "title,reading,artist,DAM\r\n";
const std::string emptyTail = "\"\",\"\",,,,,,,,,,,"; // columns 7 to 18 of a song without more

class Import : public ::testing::TestWithParam<ImportCase> {};

TEST_P(Import, WritesTheCatalogueAndSaysWhy) {
    const ImportCase &c = GetParam();
    const songlist::Import got = importSongList(c.list, "tunedeck-import 9.9.9");
    const bool fails =
        std::any_of(c.said.begin(), c.said.end(), [](const Said &s) { return s.error; });
    EXPECT_EQ(got.failed, fails) << describe(got.messages);
    if (fails)
        EXPECT_EQ(got.catalogue, "");
    else
        EXPECT_EQ(songLines(got.catalogue), c.lines) << describe(got.messages);
    ASSERT_EQ(got.messages.size(), c.said.size()) << describe(got.messages);
    for (std::size_t i = 0; i < c.said.size(); ++i) {
        EXPECT_EQ(got.messages[i].line, c.said[i].line) << describe(got.messages);
        EXPECT_EQ(got.messages[i].error, c.said[i].error) << describe(got.messages);
        EXPECT_NE(got.messages[i].text.find(c.said[i].fragment), std::string::npos)
            << "wanted \"" << c.said[i].fragment << "\" in\n"
            << describe(got.messages);
    }
}

// A song line with the given first six columns and DAM number, nothing else.
std::string line(const std::string &texts, const std::string &dam = "1") {
    return texts + ",\"\",\"\",," + dam + ",,,,,,,,,";
}

INSTANTIATE_TEST_SUITE_P(
    SongList, Import,
    ::testing::Values(
        ImportCase{"Plain",
                   std::string(head) + "夏の終わりに,なつのおわりに,月島ハルカ,1234-56\r\n",
                   {line("\"夏の終わりに\",\"ナツノオワリニ\",\"ﾅﾂﾉｵﾜﾘﾆ\",\"月島ハルカ\",\"\",\"\"",
                         "1234-56")},
                   {}},
        ImportCase{"ByteOrderMarkAndBareLineFeeds",
                   "\xEF\xBB\xBFtitle,DAM\n星降る夜,22\nA,3",
                   {line("\"星降る夜\",\"\",\"\",\"\",\"\",\"\"", "22"),
                    line("\"A\",\"\",\"\",\"\",\"\",\"\"", "3")},
                   {}},
        ImportCase{"Tabs",
                   "曲名\t歌手\tDAM\tJOYSOUND\r\nA, B\tC\t1\t2\r\n",
                   {"\"A, B\",\"\",\"\",\"C\",\"\",\"\",\"\",\"\",,1,2,,,,,,,,"},
                   {}},
        ImportCase{"Quoting",
                   std::string(head) + "\"Yes, \"\"I\"\" do\",,\"a\r\nb\",1\r\n\"x\",,\"\",2\r\n",
                   {},
                   {{2, true, "column 3 (artist): the control character U+000D"},
                    {2, true, "U+000A (a line break inside a field)"}}},
        ImportCase{"QuotesKeptAsTheyAre",
                   std::string(head) + "\"Yes, \"\"I\"\" do\",,\"\",1\r\n",
                   {line("\"Yes, \"I\" do\",\"\",\"\",\"\",\"\",\"\"")},
                   {}},
        ImportCase{
            "ReadingsFromHiraganaAndKatakana",
            "title,reading,artist,artist_reading,DAM\r\n"
            "A,がっこう,B,ヴァイオリン,1\r\nC,ぱぴぷぺぽ,D,ｶﾞｯｺｳ,2\r\n",
            {"\"A\",\"ガッコウ\",\"ｶﾞｯｺｳ\",\"B\",\"ヴァイオリン\",\"ｳﾞｧｲｵﾘﾝ\",\"\",\"\",,1,,,,,,,,"
             ",",
             "\"C\",\"パピプペポ\",\"ﾊﾟﾋﾟﾌﾟﾍﾟﾎﾟ\",\"D\",\"ｶﾞｯｺｳ\",\"ｶﾞｯｺｳ\",\"\",\"\",,2,,,,,,,,,"},
            {}},
        ImportCase{"SecondReadingsAsGiven",
                   "title,reading,title_reading2,artist_reading2,DAM\r\nA,ひらがな,,ｱ,1\r\n",
                   {line("\"A\",\"ひらがな\",\"\",\"\",\"\",\"ｱ\"")},
                   {}},
        ImportCase{"CutsOnACharacterBoundary",
                   std::string("title,memo,DAM\r\n") + std::string(19, 'x') +
                       "ああああああああああ," + std::string(62, 'm') + "あ,1\r\n",
                   {"\"" + std::string(19, 'x') +
                    "あああああああああ\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",,1,,,,,,,,," +
                    std::string(62, 'm')},
                   {{2, false, "column 1 (title): 39 bytes in Shift-JIS, cut to 37"},
                    {2, false, "column 2 (memo): 64 bytes in Shift-JIS, cut to 62"}}},
        ImportCase{
            "UnknownColumnAndNoNumber",
            "歌,ジャンル,DAM\r\nA,pop,\r\n",
            {"\"A\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",,,,,,,,,,,"},
            {{1, false, "column 2 (ジャンル) is not a column of the catalogue: left out"},
             {2, false, "no number on any karaoke system: the finder never lists this song"}}},
        ImportCase{"NumberNotDigits",
                   "title,DAM\r\nA,12a\r\n",
                   {line("\"A\",\"\",\"\",\"\",\"\",\"\"", "12a")},
                   {{2, false, "column 2 (DAM): the number \"12a\" holds other characters"}}},
        ImportCase{"BlankRowsSkipped",
                   "title,DAM\r\n,\r\n\r\nA,1\r\n",
                   {line("\"A\",\"\",\"\",\"\",\"\",\"\"")},
                   {}},
        ImportCase{"NoShiftJisForm",
                   std::string(head) + "恋の歌♡,,,1\r\n",
                   {},
                   {{2, true, "column 1 (title): ♡ (U+2661) has no Shift-JIS form"}}},
        ImportCase{"QuoteCommaInAText",
                   std::string(head) + "\"a\"\",b\",,,1\r\n,,\",x\",2\r\n",
                   {},
                   {{2, true, "column 1 (title): a double quote followed by a comma"},
                    {3, true, "column 3 (artist): a text that begins with a comma"}}},
        ImportCase{"CommaQuoteInAText",
                   std::string(head) + "\"a,\"\"b\",,,1\r\n",
                   {line("\"a,\"b\",\"\",\"\",\"\",\"\",\"\"")},
                   {{2, false, "column 1 (title): a comma followed by a double quote"}}},
        ImportCase{"NumberTooLong",
                   std::string(head) + "A,,,1234567890\r\n",
                   {},
                   {{2, true, "column 4 (DAM): the number \"1234567890\" has 10 bytes"}}},
        ImportCase{"CommaInANumber",
                   "title,DAM\r\nA,\"1,2\"\r\n",
                   {},
                   {{2, true, "column 2 (DAM): a comma would end the number's column"}}},
        ImportCase{"TwoColumnsForOne",
                   "title,曲名,DAM\r\nA,B,1\r\n",
                   {},
                   {{1, true, "column 2 (曲名) names the same column as column 1 (title)"}}},
        ImportCase{"Empty", "\xEF\xBB\xBF", {}, {{1, true, "the list is empty"}}},
        ImportCase{"MoreFieldsThanTheHeader",
                   std::string(head) + "A,,,1,x\r\n",
                   {},
                   {{2, true, "5 fields, more than the 4 columns the first line names"}}},
        ImportCase{"NoTitleColumn", "artist,DAM\r\nA,1\r\n", {}, {{1, true, "no title column"}}},
        ImportCase{"NotUtf8",
                   std::string(head) + "A,\x82\xA0,,1\r\n",
                   {},
                   {{2, true, "column 2 (reading): not UTF-8 (the byte 0x82)"}}},
        ImportCase{"QuoteNeverClosed",
                   std::string(head) + "A,,,1\r\n\"B,,,2\r\n",
                   {},
                   {{3, true, "a quoted field has no closing double quote"}}},
        ImportCase{"LineTooLong",
                   "title,reading,artist,artist_reading,extra1,extra2,memo,DAM\r\n" +
                       std::string(37, 'a') + "," + std::string(18, 'a') + "," +
                       std::string(37, 'a') + "," + std::string(18, 'a') + "," +
                       std::string(37, 'a') + "," + std::string(37, 'a') + ",x,1\r\n",
                   {},
                   {{2, true, "the song's line would have 256 bytes, more than the 255"}}}),
    [](const auto &param) { return std::string(param.param.name); });

// Every name of every column, in any case and width, lands in its column.
TEST(ImportColumnNames, EachNameFillsItsColumn) {
    const struct {
        std::vector<std::string> names;
        int column; // 0-based catalogue column
    } columns[] = {
        {{"title", "TITLE", "ｔｉｔｌｅ", "曲名", "タイトル", "ﾀｲﾄﾙ", "歌", " title "}, 0},
        {{"reading", "title_reading", "ヨミ", "ﾖﾐ", "よみ", "読み", "曲名ヨミ"}, 1},
        {{"title_reading2"}, 2},
        {{"artist", "歌手", "アーティスト", "名前"}, 3},
        {{"artist_reading", "歌手ヨミ", "アーティストヨミ", "名前ヨミ"}, 4},
        {{"artist_reading2"}, 5},
        {{"extra1"}, 6},
        {{"extra2"}, 7},
        {{"X2000"}, 8},
        {{"dam", "ＤＡＭ"}, 9},
        {{"Joysound", "JOYSOUND"}, 10},
        {{"Prologue21"}, 11},
        {{"BeMAX'S"}, 12},
        {{"GIGA"}, 13},
        {{"U-KARA"}, 14},
        {{"DAM-C2"}, 15},
        {{"NET70000"}, 16},
        {{"孫悟空"}, 17},
        {{"memo", "メモ", "備考"}, 18},
    };
    for (const auto &c : columns) {
        for (const std::string &name : c.names) {
            SCOPED_TRACE(name);
            const bool isTitle = c.column == 0;
            const std::string number = c.column == 8 ? ",DAM" : ",X2000";
            const std::string list = (isTitle ? name : "title," + name) + number + "\r\n" +
                                     (isTitle ? "7" : "T,7") + ",1\r\n";
            const songlist::Import got = importSongList(list, "t");
            ASSERT_FALSE(got.failed) << describe(got.messages);
            const std::string text = songLines(got.catalogue).at(0);
            // Cut the line into its columns; no column here holds a comma.
            std::vector<std::string> fields;
            std::stringstream in(text);
            for (std::string f; std::getline(in, f, ',');)
                fields.push_back(f);
            while (fields.size() < 19)
                fields.emplace_back();
            const std::string want = c.column < 8 ? "\"7\"" : "7";
            EXPECT_EQ(fields.at(static_cast<std::size_t>(c.column)), want) << text;
        }
    }
}

// Export, then import: a catalogue the checker finds clean comes back byte
// for byte after its header.
std::string roundTrip(const std::string &catalogue) {
    const songlist::Export exported = songlist::exportCatalogue(catalogue);
    EXPECT_TRUE(exported.messages.empty()) << describe(exported.messages);
    const songlist::Import back = importSongList(exported.list, "t");
    EXPECT_FALSE(back.failed) << describe(back.messages);
    return back.catalogue.size() >= 140 ? back.catalogue.substr(140) : back.catalogue;
}

std::string sampleBytes() {
    std::ifstream in(TUNEDECK_SOURCE_DIR "/examples/tunedeck.csv", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ExportThenImport, TheSampleComesBackWhole) {
    const std::string sample = sampleBytes();
    ASSERT_TRUE(tdcheck::checkCatalogue(sample, "x").empty());
    EXPECT_EQ(roundTrip(sample), sample.substr(140));
}

// The lines of a generated catalogue that the checker finds clean.
std::string cleanPart(const std::string &generated) {
    std::set<long> bad;
    for (const tdcheck::Finding &f : tdcheck::checkCatalogue(generated, "x"))
        bad.insert(f.line);
    std::string out = generated.substr(0, 140);
    std::istringstream in(generated.substr(140));
    long number = 2;
    for (std::string l; std::getline(in, l); ++number)
        if (!bad.count(number)) out += l + "\n";
    return out;
}

TEST(ExportThenImport, GeneratedCataloguesComeBackWhole) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        catgen::Options options;
        options.seed = seed;
        options.songs = 3000;
        const std::string clean = cleanPart(catgen::generateCatalogue(options));
        ASSERT_TRUE(tdcheck::checkCatalogue(clean, "x").empty()) << seed;
        ASSERT_GT(tdcheck::songCount(clean), 2500) << seed;
        EXPECT_EQ(roundTrip(clean), clean.substr(140)) << seed;
    }
}

TEST(Export, TakesTheSongsAsTheFinderDoes) {
    const std::string header = std::string(138, 'h') + "\r\n";
    const std::string file =
        header + "\"A\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",1,1234567890,,,,,,,,,m\r\n" + "\r\n" +
        sjis("\"表\",\"ヒョウ\",\"ﾋｮｳ\",\"\",\"\",\"\",\"\",\"\",,,,,,,,,,2,a,\"b\"\r\n") +
        "\"\x85\x40\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",,,,,,,,,,3,\r\n";
    const songlist::Export got = songlist::exportCatalogue(file);
    EXPECT_EQ(got.songs, 3);
    EXPECT_EQ(got.list,
              "\xEF\xBB\xBFtitle,title_reading,title_reading2,artist,artist_reading,"
              "artist_reading2,extra1,extra2,X2000,DAM,Joysound,Prologue21,BeMAX'S,GIGA,U-KARA,"
              "DAM-C2,NET70000,孫悟空,memo\r\n"
              "\"A\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",1,,,,,,,,,,\"m\"\r\n"
              "\"表\",\"ヒョウ\",\"ﾋｮｳ\",\"\",\"\",\"\",\"\",\"\",,,,,,,,,,2,\"a,\"\"b\"\"\"\r\n"
              "\"\xEF\xBF\xBD\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",,,,,,,,,,3,\"\"\r\n");
    ASSERT_EQ(got.messages.size(), 1u) << describe(got.messages);
    EXPECT_EQ(got.messages[0].line, 5);
    EXPECT_NE(got.messages[0].text.find("column 1 (title): bytes with no character"),
              std::string::npos);
}

// The commands: exit status, the file written whole or not at all.
class ImportCommand : public ::testing::Test {
  protected:
    void SetUp() override { dir = testsupport::makeTempDirectory(); }
    void TearDown() override { testsupport::removeTree(dir); }
    testsupport::ProgramRun run(const std::string &program, const std::string &arguments) {
        const std::string command = "cd " + dir + " && (" + program + " " + arguments +
                                    ") </dev/null >" + dir + "/stdout 2>" + dir + "/stderr";
        const int status = std::system(command.c_str());
        testsupport::ProgramRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read("stderr")};
        return r;
    }
    std::string read(const std::string &name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::string dir;
};

TEST_F(ImportCommand, WritesWholeOrNotAtAll) {
    testsupport::writeFile(dir + "/tunedeck.csv", "the old catalogue");
    testsupport::writeFile(dir + "/bad.csv", "title,DAM\r\nA,1\r\n恋♡,2\r\n");
    auto r = run(IMPORT_BINARY, "-o tunedeck.csv bad.csv");
    EXPECT_EQ(r.exitStatus, 1) << r.output;
    EXPECT_EQ(r.output, "bad.csv:3: column 1 (title): ♡ (U+2661) has no Shift-JIS form\n"
                        "tunedeck-import: 1 error, nothing written\n");
    EXPECT_EQ(read("tunedeck.csv"), "the old catalogue");
    EXPECT_EQ(read("stdout"), "");

    testsupport::writeFile(dir + "/good.csv", "title,DAM\r\nA,1\r\nB,\r\n");
    r = run(IMPORT_BINARY, "good.csv -o tunedeck.csv");
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(r.output, "good.csv:3: warning: no number on any karaoke system: the finder never "
                        "lists this song\n");
    const std::string written = read("tunedeck.csv");
    EXPECT_EQ(written.substr(0, 45), "tunedeck catalogue written by tunedeck-import");
    EXPECT_EQ(songLines(written).size(), 2u);
    // Nothing is left beside it.
    r = run("ls", "");
    EXPECT_EQ(read("stdout"), "bad.csv\ngood.csv\nstderr\nstdout\ntunedeck.csv\n");
}

TEST_F(ImportCommand, StandardInputToStandardOutput) {
    testsupport::writeFile(dir + "/good.csv", "title,DAM\nA,1\n");
    auto r = run(std::string("cat good.csv | ") + IMPORT_BINARY, "");
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(songLines(read("stdout")),
              std::vector<std::string>{line("\"A\",\"\",\"\",\"\",\"\",\"\"")});
}

TEST_F(ImportCommand, CannotReadOrWrite) {
    auto r = run(IMPORT_BINARY, "-o out.csv missing.csv");
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.output.find("missing.csv cannot be read: No such file or directory"),
              std::string::npos)
        << r.output;
    testsupport::writeFile(dir + "/good.csv", "title,DAM\nA,1\n");
    r = run(IMPORT_BINARY, "-o no/such/folder/out.csv good.csv");
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.output.find("no/such/folder/out.csv cannot be written"), std::string::npos)
        << r.output;
    r = run(EXPORT_BINARY, "missing.csv");
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.output.find("missing.csv cannot be read"), std::string::npos) << r.output;
    r = run(IMPORT_BINARY, "a.csv b.csv");
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.output.find("takes one song list at most"), std::string::npos) << r.output;
}

TEST_F(ImportCommand, ExportReadsTunedeckCsvByDefault) {
    testsupport::writeFile(dir + "/tunedeck.csv", sampleBytes());
    auto r = run(EXPORT_BINARY, "-o songs.csv");
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    r = run(IMPORT_BINARY, "songs.csv -o again.csv");
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(read("again.csv").substr(140), sampleBytes().substr(140));
}

} // namespace
