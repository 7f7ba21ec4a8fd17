// tunedeck-import and tunedeck-export: song lists as spreadsheets write
// them, made into catalogues, and catalogues back into lists.
#include "catalogue/song_list.h"

#include "catalogue/catalogue_check.h"
#include "devtools/catalogue_gen.h"
#include "tests/support/run_program.h"
#include "tests/support/sjis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iconv.h>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using songlist::importSongList;
using testsupport::sjis;
using testsupport::utf8;

// The catalogue's lines after its header, in UTF-8, CR LF dropped.
std::vector<std::string> songLines(const std::string &catalogue) {
    std::vector<std::string> lines;
    // Anything shorter than the 140-byte header gives no lines. A failed import comes here as an
    // empty string, and substr(140) on it would throw instead of letting the caller's comparison
    // report the difference.
    if (catalogue.size() < 140) return lines;
    std::istringstream in(utf8(catalogue.substr(140)));
    // getline ends a line at its LF, so the LF that closes the catalogue adds no empty line after
    // the last song. A blank line in the middle would still come out as an empty string.
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Puts the line, the severity and the text of each message in one string, one message a line, such
// as "  2 error: ...". The row and the song are not in it, so two descriptions that compare equal
// say nothing about those; a test that cares has to look at the fields themselves.
std::string describe(const std::vector<songlist::Message> &messages) {
    std::string out;
    for (const auto &m : messages)
        out +=
            "  " + std::to_string(m.line) + (m.error ? " error: " : " warning: ") + m.text + "\n";
    return out;
}

// One message a case expects. line counts lines of the file and row counts the sheet's rows, so
// the two part company once a cell holds a line break. The text needs only to contain fragment. A
// row of -1 means "not looked at" because 0 is taken: the import gives row 0 to a message that
// belongs to no known row. An empty song is likewise not looked at.
struct Said {
    long line;
    bool error;
    std::string fragment;
    long row = -1;    // the spreadsheet's row, when the case looks at it
    std::string song; // the song named, when the case looks at it
};

// The cases fill this by position, so the order of the fields is part of how they are written:
// after said, a lone true means substitute, and "false, true" means skipBad. A new field belongs
// at the end, with a default, or the existing cases change their meaning silently.
struct ImportCase {
    const char *name;
    std::string list;               // as the file holds it
    std::vector<std::string> lines; // the catalogue's song lines, UTF-8; none when it fails
    std::vector<Said> said;
    bool substitute = false;     // --substitute
    bool skipBad = false;        // --skip-bad
    bool skipDuplicates = false; // --skip-duplicates
};

// UTF-8 text in another encoding, as iconv writes it.
std::string encoded(std::string_view text, const char *encoding) {
    // An encoding named with its byte order, such as UTF-16LE, gets no byte-order mark from iconv.
    // That is why the UTF-16 cases put \xFF\xFE or \xFE\xFF in front by hand.
    iconv_t cd = ::iconv_open(encoding, "UTF-8");
    // Four bytes out for each byte in, and 16 more, is ample for the encodings used here: an ASCII
    // letter grows from one byte to two in UTF-16. One call to iconv therefore suffices, with no
    // loop for a full buffer.
    std::string in(text), out(text.size() * 4 + 16, '\0');
    char *from = in.data();
    std::size_t fromLeft = in.size();
    char *to = out.data();
    std::size_t toLeft = out.size();
    // iconv moves from and to along and lowers both counts as it goes. What remains in toLeft is
    // the unused end of out, which gives the length to cut to below.
    const std::size_t r = ::iconv(cd, &from, &fromLeft, &to, &toLeft);
    ::iconv_close(cd);
    if (r == static_cast<std::size_t>(-1)) throw std::runtime_error("no conversion");
    out.resize(out.size() - toLeft);
    return out;
}

// The import fed piece bytes at a time (0: all at once), what it made and
// said gathered as a tool takes them.
// songKey, when given, is the import's hash of songs; listBytes the list's
// size as a file's would be told. byRoom: read into the import's room, as
// the tool reads a file, each room larger than what comes and every third
// asked for twice (a read cut short by a signal).
songlist::Import importInPieces(const std::string &list, std::size_t piece, bool substitute,
                                bool skipBad = false, bool skipDuplicates = false,
                                decltype(songlist::ImportOptions::songKey) songKey = nullptr,
                                long long listBytes = 0, bool byRoom = false) {
    songlist::Import im;
    // The empty braces leave the source encoding unnamed, so the import has to find it out from
    // the list itself. Tests that want --from-encoding set up their own Import.
    songlist::ImportOptions options{
        "tunedeck-import 9.9.9", {}, substitute, skipBad, skipDuplicates};
    options.songKey = songKey;
    options.listBytes = listBytes;
    songlist::importStart(im, options);
    std::string catalogue;
    // The import's output is moved away after each piece, yet a later song may have to be compared
    // with one already moved. These two members let the import ask for those bytes again: the
    // context is the string in which the whole output gathers, and the function reads from it at
    // an offset counted from the catalogue's first byte.
    im.takenContext = &catalogue;
    im.readTaken = [](void *context, long long offset, std::size_t length, std::string &out) {
        const auto &taken = *static_cast<const std::string *>(context);
        // An offset at or past the end is answered with false, since substr would throw beyond the
        // size. A length that runs past the end is no failure: substr cuts it to what is there.
        if (offset < 0 || static_cast<std::size_t>(offset) >= taken.size()) return false;
        out = taken.substr(static_cast<std::size_t>(offset), length);
        return true;
    };
    std::vector<songlist::Message> messages;
    // Moves out what the import has made so far, as a tool does after each read. Clearing both
    // members is what keeps a byte or a message from being added twice by the next call. The
    // pieces are appended in order, so the offsets that readTaken is given stay right.
    auto take = [&] {
        catalogue += im.catalogue;
        im.catalogue.clear();
        messages.insert(messages.end(), im.messages.begin(), im.messages.end());
        im.messages.clear();
    };
    // Ends early once the import says it has stopped, as it does when the outcome is settled
    // before the list ends. An empty list makes no turn at all and goes straight to importFinish.
    for (std::size_t at = 0; at < list.size() && !im.stopped;) {
        // With piece 0, n is the whole size and the loop turns once. Otherwise the last piece is
        // shorter: 10 bytes in pieces of 4 come as 4, 4 and 2.
        const std::size_t n = piece == 0 ? list.size() : std::min(piece, list.size() - at);
        if (byRoom) {
            // With pieces of 3 bytes, at is 0, 3, 6, 9 and so on, and at / piece counts 0, 1, 2,
            // 3, so the 1st, 4th and 7th pieces ask twice. The first answer is dropped with
            // nothing fed, and the bytes go where the second one points. The division needs a
            // piece above 0, so byRoom cannot go with piece 0.
            if (at / piece % 3 == 0) songlist::importRoom(im, n + 5);
            std::memcpy(songlist::importRoom(im, n + 5), list.data() + at, n);
            // The room was asked 5 bytes larger than the piece, so the import has to be told how
            // many bytes really came. It must not take the rest of the room for part of the list.
            songlist::importFed(im, n);
        } else {
            songlist::importFeed(im, std::string_view(list).substr(at, n));
        }
        take();
        at += n;
    }
    // An import that stopped by itself is not finished again, but take() still runs, because the
    // last message may have come with the stop.
    if (!im.stopped) songlist::importFinish(im);
    take();
    // A failed import may have handed out lines before it met its error. Dropping them here gives
    // the caller what a tool leaves behind, which is no catalogue. The gathered text and messages
    // go back into im so that callers can read them there, whatever the size of the pieces.
    im.catalogue = im.failed ? std::string() : catalogue;
    im.messages = messages;
    return im;
}

constexpr char head[] = "title,reading,artist,DAM\r\n";
const std::string emptyTail = "\"\",\"\",,,,,,,,,,,"; // columns 7 to 18 of a song without more

// The test fixture bears the same name as the import's own type, which is why that type is written
// songlist::Import wherever it is meant in this file.
class Import : public ::testing::TestWithParam<ImportCase> {};

TEST_P(Import, WritesTheCatalogueAndSaysWhy) {
    const ImportCase &c = GetParam();
    // The list fed in one piece is the yardstick. The runs below are compared with it, and it
    // alone is held against what the case expects.
    const songlist::Import got =
        importInPieces(c.list, 0, c.substitute, c.skipBad, c.skipDuplicates);
    // Read as a stream, in whatever pieces it comes, the same.
    for (std::size_t piece : c.list.size() < 200000 ? std::vector<std::size_t>{1, 3, 4096}
                                                    : std::vector<std::size_t>{1 << 16}) {
        // Pieces of 1 and 3 bytes cut through UTF-8 characters, CR LF pairs, doubled quotes and
        // the byte-order mark, so the import has to carry its state from one piece to the next.
        // Lists of 200,000 bytes or more go in 64 KiB pieces, to keep the run short.
        for (const bool byRoom : {false, true}) {
            const songlist::Import again = importInPieces(c.list, piece, c.substitute, c.skipBad,
                                                          c.skipDuplicates, nullptr, 0, byRoom);
            EXPECT_EQ(again.catalogue, got.catalogue) << piece << " " << byRoom;
            EXPECT_EQ(describe(again.messages), describe(got.messages)) << piece << " " << byRoom;
        }
    }
    // With a hash under which every song meets every other, the same: songs
    // are told apart by their bytes, whether still held or already taken
    // (each song is held to every one before it: small lists only).
    if (c.list.size() < 20000)
        for (std::size_t piece : {0, 3}) {
            // Under a constant hash each song looks like a repeat of those before it until their
            // bytes are compared. Piece 0 keeps the earlier songs within one feed; piece 3 has
            // them taken away in between, so the comparison must go through readTaken.
            const songlist::Import met =
                importInPieces(c.list, piece, c.substitute, c.skipBad, c.skipDuplicates,
                               [](std::string_view, std::string_view, std::string_view) {
                                   return std::uint64_t{0x5EED};
                               });
            EXPECT_EQ(met.catalogue, got.catalogue) << piece;
            EXPECT_EQ(describe(met.messages), describe(got.messages)) << piece;
        }
    // Whether the import should fail is worked out from the messages, not stated by the case. An
    // expected error fails it, unless skipBad is set: then the error stands for a song left out
    // and the rest is written.
    const bool fails = std::any_of(c.said.begin(), c.said.end(),
                                   [&](const Said &s) { return s.error && !c.skipBad; });
    EXPECT_EQ(got.failed, fails) << describe(got.messages);
    if (fails)
        EXPECT_EQ(got.catalogue, "");
    else
        EXPECT_EQ(songLines(got.catalogue), c.lines) << describe(got.messages);
    // An ASSERT, because the loop below reads both vectors by one index. The cases thus fix the
    // number and the order of the messages, and an unexpected warning fails a case as much as a
    // missing one.
    ASSERT_EQ(got.messages.size(), c.said.size()) << describe(got.messages);
    for (std::size_t i = 0; i < c.said.size(); ++i) {
        EXPECT_EQ(got.messages[i].line, c.said[i].line) << describe(got.messages);
        EXPECT_EQ(got.messages[i].error, c.said[i].error) << describe(got.messages);
        if (c.said[i].row >= 0) {
            EXPECT_EQ(got.messages[i].row, c.said[i].row) << describe(got.messages);
        }
        if (!c.said[i].song.empty()) {
            EXPECT_EQ(got.messages[i].song, c.said[i].song) << describe(got.messages);
        }
        EXPECT_NE(got.messages[i].text.find(c.said[i].fragment), std::string::npos)
            << "wanted \"" << c.said[i].fragment << "\" in\n"
            << describe(got.messages);
    }
}

// A song line with the given first six columns and DAM number, nothing else.
std::string line(const std::string &texts, const std::string &dam = "1") {
    // Makes the 19 columns of a song line: six texts from the caller, two empty quoted ones, an
    // empty 9th column, the number in the 10th, and nine commas for the empty columns 11 to 19. A
    // song with a memo or a second number does not fit this and is written out in its case.
    return texts + ",\"\",\"\",," + dam + ",,,,,,,,,";
}

// The last argument makes the test's name from the case's, so names must differ and hold letters,
// digits or underscores. An example of the arithmetic in them is CutsOnACharacterBoundary: 19
// letters and 10 あ make 19 + 20 = 39 bytes in Shift-JIS. The limit is 37, so one あ goes and 19 +
// 18 = 37 bytes remain, which are 28 characters. Its memo of 62 letters and one あ makes 64 bytes
// and is cut to 62, as half an あ is not kept.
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
        ImportCase{
            "Quoting",
            std::string(head) + "\"Yes, \"\"I\"\" do\",,\"a\r\nb\",1\r\n\"x\",,\"\",2\r\n",
            {},
            {{2, true, "column C (artist) holds a line break, which a catalogue line cannot hold"},
             {2, true, "--substitute writes a space for it (U+000A)"}}},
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
                   {{2, false,
                     "column A (title) is too long for the finder; kept 「…ああああああああ」 "
                     "(28 characters; 39 bytes in Shift-JIS, cut to 37)"},
                    {2, false,
                     "column B (memo) is too long for the finder; kept 「…mmmmmmmm」 "
                     "(62 characters; 64 bytes in Shift-JIS, cut to 62)"}}},
        ImportCase{
            "UnknownColumnAndNoNumber",
            "歌,ジャンル,DAM\r\nA,pop,\r\n",
            {"\"A\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",,,,,,,,,,,"},
            {{1, false, "column B (ジャンル) is not a column of the catalogue: left out"},
             {2, false, "no number on any karaoke system: the finder never lists this song"}}},
        ImportCase{"NumberNotDigits",
                   "title,DAM\r\nA,12a\r\n",
                   {line("\"A\",\"\",\"\",\"\",\"\",\"\"", "12a")},
                   {{2, false, "column B (DAM): the number \"12a\" holds other characters"}}},
        ImportCase{"BlankRowsSkipped",
                   "title,DAM\r\n,\r\n\r\nA,1\r\n",
                   {line("\"A\",\"\",\"\",\"\",\"\",\"\"")},
                   {}},
        ImportCase{"NoShiftJisForm",
                   std::string(head) + "恋の歌♡,,,1\r\n",
                   {},
                   {{2, true,
                     "column A (title): ♡ cannot be written in the catalogue; retype it, or "
                     "--substitute writes 〓 for it (U+2661, no Shift-JIS form)"}}},
        ImportCase{
            "QuoteCommaInAText",
            std::string(head) + "\"a\"\",b\",,,1\r\n,,\",x\",2\r\n",
            {},
            {{2, true, "column A (title): a double quote before a comma would end the column"},
             {3, true, "column C (artist) begins with a comma, which would end the column"}}},
        ImportCase{
            "CommaQuoteInAText",
            std::string(head) + "\"a,\"\"b\",,,1\r\n",
            {line("\"a,\"b\",\"\",\"\",\"\",\"\",\"\"")},
            {{2, false,
              "column A (title): a comma before a double quote; the finder reads it right"}}},
        ImportCase{
            "NumberTooLong",
            std::string(head) + "A,,,1234567890\r\n",
            {},
            {{2, true,
              "column D (DAM): the number \"1234567890\" is too long for the finder; shorten "
              "it to 9 characters (10 bytes)"}}},
        ImportCase{"CommaInANumber",
                   "title,DAM\r\nA,\"1,2\"\r\n",
                   {},
                   {{2, true, "column B (DAM): a comma in the number would end its column"}}},
        ImportCase{"TwoColumnsForOne",
                   "title,曲名,DAM\r\nA,B,1\r\n",
                   {},
                   {{1, true, "column B (曲名) names the same column as column A (title)"}}},
        ImportCase{"Empty", "\xEF\xBB\xBF", {}, {{1, true, "the list is empty"}}},
        ImportCase{"OneByteOrderMarkDropped",
                   "\xEF\xBB\xBF\xEF\xBB\xBFtitle,\"D\nAM\"\r\nA,1\r\n",
                   {},
                   {{1, false, "column A (\xEF\xBB\xBFtitle) is not a column of the catalogue"},
                    {1, false, "column B (D\nAM) is not a column of the catalogue"},
                    {1, true, "no title column"}}},
        ImportCase{"MoreFieldsThanTheHeader",
                   std::string(head) + "A,,,1,x\r\n",
                   {},
                   {{2, true, "5 cells, more than the 4 columns the first row names"}}},
        ImportCase{"ManyColumnsLeftOutSaidWithACount",
                   "title,DAM,c1,c2,c3,c4,c5,c6,c7,c8,c9,c10,c11,c12,,\r\nA,1\r\n",
                   {line("\"A\",\"\",\"\",\"\",\"\",\"\"")},
                   [] {
                       std::vector<Said> said;
                       // The columns of c1 to c10 are C to L: 'B' + 1 is C and 'B' + 10 is L.
                       // Those ten get a message each; c11 and c12 do not.
                       for (int c = 1; c <= 10; ++c)
                           said.push_back({1, false,
                                           "column " + std::string(1, static_cast<char>('B' + c)) +
                                               " (c" + std::to_string(c) + ") is not a column"});
                       // The header ends in two commas after c12, which makes two columns with no
                       // name. They are said in one message, before the count of the named ones,
                       // c11 and c12, in the next.
                       said.push_back({1, false, "2 columns without a name: left out"});
                       said.push_back({1, false, "2 more columns not of the catalogue: left out"});
                       return said;
                   }()},
        ImportCase{"NoTitleColumn", "artist,DAM\r\nA,1\r\n", {}, {{1, true, "no title column"}}},
        ImportCase{
            "NeitherUtf8NorShiftJis",
            std::string(head) + "A,\x82\x20,,1\r\n",
            {},
            {{2, true, "column B (reading): bytes that are not UTF-8; save the list as UTF-8"}}},
        ImportCase{"ShiftJis",
                   sjis("曲名,よみ,歌手,DAM\r\n表示,ひょうじ,ﾊﾙｶ,1\r\n"),
                   {line("\"表示\",\"ヒョウジ\",\"ﾋｮｳｼﾞ\",\"ﾊﾙｶ\",\"\",\"\"")},
                   {}},
        ImportCase{"ShiftJisAfterAsciiRows",
                   "title,DAM\r\n" +
                       [] {
                           std::string rows;
                           // 10,000 rows of 9 bytes put 90,000 bytes of plain ASCII, which fit
                           // UTF-8 and Shift-JIS alike, before the first byte that tells them
                           // apart. The numbers differ so that no row repeats another, since a
                           // repeat would bring a warning and the case expects none.
                           for (int i = 10000; i < 20000; ++i)
                               rows += "A," + std::to_string(i) + "\r\n";
                           return rows;
                       }() +
                       sjis("表,2\r\n"),
                   [] {
                       std::vector<std::string> lines;
                       // The same range as in the list above; the two loops have to be changed
                       // together.
                       for (int i = 10000; i < 20000; ++i)
                           lines.push_back(
                               line("\"A\",\"\",\"\",\"\",\"\",\"\"", std::to_string(i)));
                       lines.push_back(line("\"表\",\"\",\"\",\"\",\"\",\"\"", "2"));
                       return lines;
                   }(),
                   {}},
        ImportCase{"NeitherNamesTheColumns",
                   sjis("曲名,DAM\r\n表,1\r\n") + "\x85\x40,2\r\n",
                   {},
                   {{1, true, "column A: its name is not UTF-8"}, {1, true, "no title column"}}},
        ImportCase{"ShiftJisBadByteLate",
                   sjis("曲名,DAM\r\n") +
                       [] {
                           std::string rows;
                           for (int i = 0; i < 14000; ++i)
                               rows += sjis("表," + std::to_string(i) + "\r\n");
                           return rows;
                       }() +
                       "\x85\x40,2\r\n",
                   {},
                   {{14002, true,
                     "column A (曲名): bytes that are not Shift-JIS (CP932); save the list as "
                     "UTF-8, or name its encoding with --from-encoding (the byte "
                     "0x85)"}}},
        ImportCase{"Utf16LittleEndianTabs",
                   "\xFF\xFE" + encoded("曲名\t歌手\tDAM\r\n恋の歌\tA, B\t１２\r\n", "UTF-16LE"),
                   {line("\"恋の歌\",\"\",\"\",\"A, B\",\"\",\"\"", "12")},
                   {{2, false, "column C (DAM): full-width digits or hyphens"}}},
        ImportCase{"Utf16BigEndian",
                   "\xFE\xFF" + encoded("title,DAM\nA,1\n", "UTF-16BE"),
                   {line("\"A\",\"\",\"\",\"\",\"\",\"\"")},
                   {}},
        ImportCase{"Utf16CutShort",
                   "\xFF\xFE" + encoded("title,DAM\nA,1\n", "UTF-16LE") + "\x41",
                   {},
                   {{3, true, "bytes that are not UTF-16LE"}}},
        ImportCase{"Substituted",
                   std::string(head) + "恋の歌♡,,,1\r\n",
                   {line("\"恋の歌〓\",\"\",\"\",\"\",\"\",\"\"")},
                   {{2, false, "column A (title): ♡ written as 〓 (U+2661, no Shift-JIS form)"}},
                   true},
        ImportCase{"SubstitutedColumnEndsAndControls",
                   std::string(head) +
                       "\"\"\"Yes\"\", I do\",,\",x\",1\r\n\"a\tb\",,\"c\nd\",2\r\n",
                   {line("\"\"Yes＂, I do\",\"\",\"\",\"，x\",\"\",\"\""),
                    line("\"a b\",\"\",\"\",\"c d\",\"\",\"\"", "2")},
                   {{2, false, "column A (title): a double quote before a comma written as ＂", 2,
                     "\"Yes\", I do"},
                    {2, false, "column C (artist): its first comma written as ，"},
                    {3, false, "column A (title): a control character written as a space (U+0009)",
                     3, "a b"},
                    {3, false, "column C (artist): a line break written as a space (U+000A)"}},
                   true},
        ImportCase{"RowsCountRecordsAsASpreadsheetDoes",
                   std::string(head) + "\"two\r\nlines\",,,1\r\n\r\nB,,,12a\r\n",
                   {line("\"two  lines\",\"\",\"\",\"\",\"\",\"\""),
                    line("\"B\",\"\",\"\",\"\",\"\",\"\"", "12a")},
                   {{2, false, "a line break written as a space (U+000D)", 2, "two  lines"},
                    {2, false, "a line break written as a space (U+000A)", 2},
                    {5, false, "holds other characters", 4, "B"}},
                   true},
        ImportCase{
            "SongsWithErrorsLeftOut",
            std::string(head) + "A,,,1\r\n恋♡,,,2\r\nC,,,1234567890\r\nD,,,4\r\n",
            {line("\"A\",\"\",\"\",\"\",\"\",\"\""), line("\"D\",\"\",\"\",\"\",\"\",\"\"", "4")},
            {{3, true, "♡ cannot be written in the catalogue", 3, "恋♡"},
             {4, true, "is too long for the finder", 4, "C"}},
            false,
            true},
        ImportCase{"DuplicatesNamedWithTheFirstRow",
                   std::string(head) + "A,,x,1\r\nA,,y,1\r\nA,よみ,x,1\r\nA,,x,2\r\n",
                   {line("\"A\",\"\",\"\",\"x\",\"\",\"\""),
                    line("\"A\",\"\",\"\",\"y\",\"\",\"\""),
                    line("\"A\",\"ヨミ\",\"ﾖﾐ\",\"x\",\"\",\"\""),
                    line("\"A\",\"\",\"\",\"x\",\"\",\"\"", "2")},
                   {{4, false,
                     "the same song as row 2 (the same title, artist and numbers): written twice; "
                     "--skip-duplicates leaves the later out",
                     4, "A"}}},
        ImportCase{
            "DuplicatesSkipped",
            std::string(head) + "A,,x,1\r\nB,,x,1\r\nA,,x,1\r\nA,,x,1\r\n",
            {line("\"A\",\"\",\"\",\"x\",\"\",\"\""), line("\"B\",\"\",\"\",\"x\",\"\",\"\"")},
            {{4, false, "the same song as row 2 (the same title, artist and numbers): left out", 4},
             {5, false, "the same song as row 2", 5}},
            false,
            false,
            true},
        // An earlier song named by its row wherever it stands among 80: the
        // first, on either side of every 32nd, after blank rows, a song left
        // out, a cell of two lines and duplicates skipped.
        [] {
            // The case is built by code so that the list, the expected lines and the expected
            // messages grow together. row and fileLine follow the list as it is written, and the
            // messages take their numbers from them.
            ImportCase c{"DuplicatesNamedByTheirRowsPastRowsWithoutSongs", head, {}, {}};
            c.skipBad = c.skipDuplicates = true;
            // Both start at 1, the header. They run side by side until a cell with a line break
            // takes two file lines for one row; from then on fileLine is one ahead.
            long row = 1, fileLine = 1;
            std::vector<long> rowOf; // of each song written
            // Adds the row of song k, new or repeated: the same k gives the same title, artist and
            // number, and that is what makes a duplicate. Both counters stand on the new row when
            // it returns, and its callers rely on that.
            const auto song = [&](int k) {
                c.list += "S" + std::to_string(k) + ",,x," + std::to_string(k + 1) + "\r\n";
                ++row;
                ++fileLine;
            };
            // A song not met before. song() has to come first, since the row noted for k is the
            // one it has just stepped to. rowOf is filled in the order of k, so rowOf[k] is song
            // k's row.
            const auto fresh = [&](int k) {
                song(k);
                rowOf.push_back(row);
                c.lines.push_back(line("\"S" + std::to_string(k) + "\",\"\",\"\",\"x\",\"\",\"\"",
                                       std::to_string(k + 1)));
            };
            for (int k = 0; k < 80; ++k) {
                fresh(k);
                // The three disturbances shift the rows against the songs. Song 10 is in row 12,
                // and after three blank rows song 11 is in row 16. Song 40 is in row 45, the row
                // left out is 46, and song 41 is in row 47. Song 50 is in row 56, the cell of two
                // lines is row 57, and song 51 is in row 58.
                if (k == 10) {
                    c.list += "\r\n\r\n\r\n";
                    row += 3;
                    fileLine += 3;
                } else if (k == 40) {
                    c.list += "恋♡,,,2\r\n";
                    // The increments stand inside the braces, which C++ evaluates from left to
                    // right, so both counters name the row just added.
                    c.said.push_back({++fileLine, true, "♡ cannot be written", ++row});
                } else if (k == 50) {
                    c.list += "\"M\nN\",,x,99\r\n";
                    // The message is given for the record's first line. The line below then steps
                    // fileLine once more, for the second line of the cell, while row stays.
                    c.said.push_back({++fileLine, true, "holds a line break", ++row});
                    ++fileLine;
                }
            }
            // Adds song k a second time and expects it to be left out under the first one's row.
            // The " (" after the number ends it: without that, "row 3" would also be found in "row
            // 36".
            const auto again = [&](int k) {
                song(k);
                c.said.push_back({fileLine, false,
                                  "the same song as row " + std::to_string(rowOf[k]) + " (", row});
            };
            // Song 0 is the first, 31 to 33 lie round a multiple of 32, 11, 41 and 51 come right
            // after the disturbances, and 79 is the last. Song 0 again shows that a repeat, itself
            // left out, does not take the first one's place.
            for (int k : {0, 31, 32, 33, 11, 41, 51, 79, 0})
                again(k);
            // A new song after nine skipped ones: rows go on being counted through duplicates, so
            // song 80 is in row 96 and its repeat in row 97 must name 96.
            fresh(80);
            again(80);
            // A title with a doubled quote is its own string, which the
            // next record's overwrites.
            c.list += "\"Q\"\"1\",,x,1\r\n\"Q\"\"1\",,x,1\r\n\"Q\"\"2\",,x,1\r\n";
            // Two lines for three rows: the second Q"1 is the duplicate, in row + 2, and names row
            // + 1. Q"2 has the same artist and number and must not be taken for another Q"1.
            c.lines.push_back(line("\"Q\"1\",\"\",\"\",\"x\",\"\",\"\""));
            c.lines.push_back(line("\"Q\"2\",\"\",\"\",\"x\",\"\",\"\""));
            c.said.push_back({fileLine + 2, false,
                              "the same song as row " + std::to_string(row + 1) + " (", row + 2,
                              "Q\"1"});
            return c;
        }(),
        ImportCase{
            "FullWidthNumbers",
            "title,DAM,JOYSOUND\r\nA,９０１２－３４,１\r\nB,５−６,7\r\n",
            {"\"A\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",,9012-34,1,,,,,,,,",
             "\"B\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",,5-6,7,,,,,,,,"},
            {{2, false, "column B (DAM): full-width digits or hyphens in the number, written"},
             {2, false, "column C (JOYSOUND): full-width digits or hyphens in the number"},
             {3, false, "column B (DAM): full-width digits or hyphens in the number"}}},
        ImportCase{"FullWidthLettersInANumberStay",
                   "title,DAM\r\nA,１２ａ\r\n",
                   {line("\"A\",\"\",\"\",\"\",\"\",\"\"", "12ａ")},
                   {{2, false, "full-width digits or hyphens"},
                    {2, false, "the number \"１２ａ\" holds other characters"}}},
        ImportCase{"FormulaGuardsTakenOff",
                   "title,memo,DAM\r\n'=1+2,''x,'-1\r\n'x,'@a,2\r\n",
                   {"\"=1+2\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",,-1,,,,,,,,,'x",
                    "\"'x\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",,2,,,,,,,,,@a"},
                   {}},
        ImportCase{"NoSongs",
                   "title,DAM\r\n\r\n,\r\n",
                   {},
                   {{4, true, "no song in the list: a catalogue without songs is not written"}}},
        ImportCase{"RecordBeyondTheBound",
                   "title,DAM\r\n\"" + std::string(songlist::longestRecord + 1, 'a'),
                   {},
                   {{2, true, "a record of more than 8 MiB"}}},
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
                   {{2, true,
                     "the song's texts together are too long for the finder's line; shorten "
                     "them (256 bytes, the finder reads 255)"}}}),
    [](const auto &param) { return std::string(param.param.name); });

// Bytes of no character in a converted list, met in a later piece than the
// songs before them: said of their line alone, no song named (the record
// last read is no longer in hand), and the rows after them still counted
// as the sheet shows them.
TEST(ImportConverted, BytesOfNoCharacterNameNoSongAndKeepTheRows) {
    // The header is row 1, S0 to S1999 are rows 2 to 2001, the odd bytes are in row 2002, T0 to
    // T1999 are rows 2003 to 4002 and C is row 4003. The rows in between are ASCII, which EUC-JP
    // writes with the same bytes, so they need no conversion here.
    std::string list = encoded("title,DAM\r\n", "EUC-JP");
    for (int i = 0; i < 2000; ++i)
        list += "S" + std::to_string(i) + "," + std::to_string(i + 1) + "\r\n";
    list += encoded("あ", "EUC-JP") + "\xFF\xFF,1\r\n"; // row 2002
    for (int i = 0; i < 2000; ++i)
        list += "T" + std::to_string(i) + "," + std::to_string(i + 1) + "\r\n";
    // A number of 23 digits is used as a probe: its error names a row and a song, which shows
    // whether the count held through the 2,000 rows after the odd bytes.
    list += "C,12345678901234567890123\r\n"; // row 4003
    // The list is about 43,600 bytes. In pieces of 4096 it takes eleven feeds and the odd bytes
    // come in the sixth, well after the first songs; the larger size takes it all in one.
    for (const std::size_t piece : {std::size_t{4096}, std::size_t{1} << 16}) {
        SCOPED_TRACE(piece);
        songlist::Import im;
        songlist::ImportOptions options{"tunedeck-import 9.9.9"};
        options.fromEncoding = "EUC-JP";
        songlist::importStart(im, options);
        for (std::size_t at = 0; at < list.size(); at += piece)
            songlist::importFeed(im, std::string_view(list).substr(at, piece));
        songlist::importFinish(im);
        // One message for each of the two \xFF bytes and one for the long number. Nothing takes
        // the messages between the feeds here, so they are still gathered in im at the end.
        ASSERT_EQ(im.messages.size(), 3u) << describe(im.messages);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(im.messages[i].line, 2002);
            EXPECT_EQ(im.messages[i].text, "bytes that are not EUC-JP");
            // Row 0 and an empty song mean that the message names neither; the file's line is all
            // there is to go by.
            EXPECT_EQ(im.messages[i].row, 0);
            EXPECT_EQ(im.messages[i].song, "");
        }
        EXPECT_EQ(im.messages[2].row, 4003);
        EXPECT_EQ(im.messages[2].song, "C");
        EXPECT_NE(im.messages[2].text.find("too long for the finder"), std::string::npos);
    }
}

// The table of songs met sized at once from the list's size, once 64 KiB
// have been read, finds what it finds grown: songs met before it is sized
// and after.
TEST(ImportDuplicates, TheSameWhenTheTableIsSizedFromTheListsSize) {
    // Song i stands in row i + 2, so the 4,000 songs fill rows 2 to 4001. Each 40th is then
    // repeated: 100 rows, beginning with row 4002 for song 0 and row 4003 for song 40.
    std::string list = head;
    for (int i = 0; i < 4000; ++i)
        list += "Song " + std::to_string(i) + ",,Artist,1" + std::to_string(i) + "\r\n";
    for (int i = 0; i < 4000; i += 40)
        list += "Song " + std::to_string(i) + ",,Artist,1" + std::to_string(i) + "\r\n";
    // A list of 64 KiB or less would never reach the point at which the table is sized, and the
    // two runs would prove nothing.
    ASSERT_GT(list.size(), 1u << 16);
    for (const bool skip : {false, true}) {
        const songlist::Import grown = importInPieces(list, 1 << 14, false, false, skip);
        // The size told, 4 MiB, is far above the list's real one. It is a hint for the table and
        // must not change what is found; the run above gets 0, which is no size at all.
        const songlist::Import sized =
            importInPieces(list, 1 << 14, false, false, skip, nullptr, 4 * (1 << 20));
        EXPECT_EQ(sized.catalogue, grown.catalogue);
        EXPECT_EQ(describe(sized.messages), describe(grown.messages));
        // One message for each repeat, whether it is written twice or left out. The second is song
        // 40's, and song 40 first stood in row 42. The space after 42 keeps a longer number from
        // matching.
        ASSERT_EQ(grown.messages.size(), 100u) << describe(grown.messages);
        EXPECT_EQ(grown.messages[1].row, 4003);
        EXPECT_NE(grown.messages[1].text.find("the same song as row 42 "), std::string::npos)
            << grown.messages[1].text;
    }
}

// Every name of every column, in any case and width, lands in its column.
TEST(ImportColumnNames, EachNameFillsItsColumn) {
    // The names of one column are tried one at a time, since two names for the same column in one
    // list are an error. column counts from 0 and is used as the index into the line's fields.
    const struct {
        std::vector<std::string> names;
        int column; // 0-based catalogue column
    } columns[] = {
        {{"title", "TITLE", "ｔｉｔｌｅ", "曲名", "タイトル", "ﾀｲﾄﾙ", "歌", " title "}, 0},
        {{"reading", "title_reading", "ヨミ", "ﾖﾐ", "よみ", "読み", "曲名ヨミ", "曲名よみ",
          "ふりがな", "フリガナ"},
         1},
        {{"title_reading2"}, 2},
        {{"artist", "歌手", "アーティスト", "名前", "歌手名", "アーティスト名"}, 3},
        {{"artist_reading", "歌手ヨミ", "歌手よみ", "アーティストヨミ", "名前ヨミ"}, 4},
        {{"artist_reading2"}, 5},
        {{"extra1"}, 6},
        {{"extra2"}, 7},
        {{"X2000", "X2000番号"}, 8},
        {{"dam", "ＤＡＭ", "DAM番号"}, 9},
        {{"Joysound", "JOYSOUND", "JOYSOUND番号"}, 10},
        {{"Prologue21"}, 11},
        {{"BeMAX'S"}, 12},
        {{"GIGA"}, 13},
        {{"U-KARA"}, 14},
        {{"DAM-C2"}, 15},
        {{"NET70000"}, 16},
        {{"孫悟空", "孫悟空番号"}, 17},
        {{"memo", "メモ", "備考"}, 18},
    };
    for (const auto &c : columns) {
        for (const std::string &name : c.names) {
            SCOPED_TRACE(name);
            const bool isTitle = c.column == 0;
            // Each list needs one more column for a number. X2000 serves, except when X2000 is
            // itself under test, where DAM takes its place. The name "dam" gives the list
            // "title,dam,X2000" with "T,7,1" below it.
            const std::string number = c.column == 8 ? ",DAM" : ",X2000";
            // A name for the title column has to be the title column of its list, because without
            // one the import fails; so the 7 goes there and the T is not written. For the other
            // names the title is T and the 7 comes second.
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
            // getline gives no field after a final comma, so a line without a memo yields 18
            // fields. Filling up to 19 lets at() reach the last column, and a 7 that went astray
            // shows as a wrong value and not as an exception.
            while (fields.size() < 19)
                fields.emplace_back();
            // In the catalogue the first eight columns are texts in quotes; the numbers and the
            // memo after them stand bare.
            const std::string want = c.column < 8 ? "\"7\"" : "7";
            EXPECT_EQ(fields.at(static_cast<std::size_t>(c.column)), want) << text;
        }
    }
}

// Export, then import: a catalogue the checker finds clean comes back byte
// for byte after its header.
std::string roundTrip(const std::string &catalogue) {
    // The checks are EXPECTs, so the trip goes on after a failure and the caller's comparison
    // still shows what came back. The export must have nothing to say, since each of its messages
    // would tell of something lost.
    const songlist::Export exported = songlist::exportCatalogue(catalogue);
    EXPECT_TRUE(exported.messages.empty()) << describe(exported.messages);
    const songlist::Import back = importSongList(exported.list, "t");
    EXPECT_FALSE(back.failed) << describe(back.messages);
    // The header is left out because the import writes its own. A catalogue shorter than a header,
    // as after a failed import, is returned as it is, since substr would throw on it.
    return back.catalogue.size() >= 140 ? back.catalogue.substr(140) : back.catalogue;
}

// Read as binary so that the CR LF ends and the Shift-JIS bytes arrive unchanged. The file's name
// is joined to the folder at compile time, so the test may run from anywhere.
std::string sampleBytes() {
    std::ifstream in(TUNEDECK_SOURCE_DIR "/examples/tunedeck.csv", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ExportThenImport, TheSampleComesBackWhole) {
    const std::string sample = sampleBytes();
    // Only a catalogue without findings is promised to come back whole, so this is checked first.
    // A flaw in the sample then shows as such and not as a broken round trip.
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
    // getline takes off the LF and leaves the CR in l, so adding "\n" restores the line byte for
    // byte. number steps for dropped lines too; otherwise it would drift away from the checker's
    // count after the first one.
    for (std::string l; std::getline(in, l); ++number)
        if (!bad.count(number)) out += l + "\n";
    return out;
}

TEST(ExportThenImport, GeneratedCataloguesComeBackWhole) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        catgen::Options options;
        options.seed = seed;
        options.songs = 3000;
        // The findings are removed before the trip and the remainder is checked again, since
        // dropping lines is itself a change to the catalogue.
        const std::string clean = cleanPart(catgen::generateCatalogue(options));
        ASSERT_TRUE(tdcheck::checkCatalogue(clean, "x").empty()) << seed;
        // Guards the test against its own filter: if most of the 3,000 songs were dropped, the
        // trip would succeed with little left to compare.
        ASSERT_GT(tdcheck::songCount(clean), 2500) << seed;
        EXPECT_EQ(roundTrip(clean), clean.substr(140)) << seed;
    }
}

TEST(Export, TakesTheSongsAsTheFinderDoes) {
    // 138 bytes and CR LF make the 140 of a header. The export looks for songs after it, and its
    // text has no effect on what is expected here.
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

// The summary says how the list was read and where each column went, so
// that a column left out cannot hide among the warnings.
TEST(ImportSummary, SaysTheEncodingAndEveryColumn) {
    // An empty encoding means that none was told. The three endings in the texts say where the
    // encoding came from: "(detected)" from the bytes, "(from its byte-order mark)", or "(as
    // told)". In the first case one reading fills two columns; in the second the list has a column
    // for the second reading itself, and the first is then named alone.
    const struct {
        std::string list;
        std::string encoding; // --from-encoding
        std::vector<std::string> summary;
    } cases[] = {
        {"曲名,よみ,ジャンル,DAM\r\nA,あ,pop,1\r\n",
         "",
         {"read as UTF-8 (detected)", "column A (曲名) into title",
          "column B (よみ) into title_reading in katakana and title_reading2 in half-width",
          "column C (ジャンル) left out", "column D (DAM) into DAM"}},
        {"\xEF\xBB\xBFtitle,reading,title_reading2\r\nA,b,c\r\n",
         "",
         {"read as UTF-8 (from its byte-order mark)", "column A (title) into title",
          "column B (reading) into title_reading",
          "column C (title_reading2) into title_reading2"}},
        {sjis("歌,メモ\r\nA,メモ\r\n"),
         "",
         {"read as Shift-JIS (CP932) (detected)", "column A (歌) into title",
          "column B (メモ) into memo"}},
        {"\xFF\xFE" + encoded("title\r\nA\r\n", "UTF-16LE"),
         "",
         {"read as UTF-16LE (from its byte-order mark)", "column A (title) into title"}},
        {encoded("曲名\r\n表\r\n", "EUC-JP"),
         "euc-jp",
         {"read as euc-jp (as told)", "column A (曲名) into title"}},
        {sjis("曲名\r\n表\r\n"),
         "sjis",
         {"read as Shift-JIS (CP932) (as told)", "column A (曲名) into title"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.summary.front());
        songlist::Import im;
        songlist::importStart(im, songlist::ImportOptions{"t", c.encoding, false});
        songlist::importFeed(im, c.list);
        songlist::importFinish(im);
        // The whole vector is compared, so a column without its line fails the case, and so does a
        // line too many or out of order.
        EXPECT_EQ(im.summary, c.summary) << describe(im.messages);
    }
    songlist::Import unknown;
    songlist::importStart(unknown, songlist::ImportOptions{"t", "NO-SUCH-CODE", false});
    songlist::importFeed(unknown, "title\r\nA\r\n");
    EXPECT_TRUE(unknown.failed && unknown.stopped);
    EXPECT_EQ(describe(unknown.messages), "  0 error: iconv knows no encoding NO-SUCH-CODE\n");
}

// The UTF-8 of a BMP character, by hand rather than by the code under test.
std::string utf8Of(char32_t c) {
    std::string u;
    // One, two or three bytes; characters beyond U+FFFF are not dealt with, and the callers here
    // pass none. ♡, U+2661, takes three: E0 | 2 is E2, 80 | 19 is 99 and 80 | 21 is A1, in
    // hexadecimal. U+00D7 takes two, C3 97.
    if (c < 0x80) {
        u += static_cast<char>(c);
    } else if (c < 0x800) {
        u += static_cast<char>(0xC0 | (c >> 6));
        u += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        u += static_cast<char>(0xE0 | (c >> 12));
        u += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        u += static_cast<char>(0x80 | (c & 0x3F));
    }
    return u;
}

// The code tables give what iconv gives: every Shift-JIS code converted at
// once by one iconv call, and every character of the BMP likewise.
TEST(ShiftJisTables, AsIconvConvertsEveryCode) {
    std::vector<unsigned> codes;
    for (unsigned b = 0; b < 0x100; ++b)
        codes.push_back(b);
    // The two-byte codes have leads from 81 to 9F and from E0 to FC. The bytes A0 to DF are no
    // leads: half-width katakana lie among them as single bytes, which the loop above has already
    // covered. The trail 7F is not used in Shift-JIS.
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead)
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail)
            if ((lead <= 0x9F || lead >= 0xE0) && trail != 0x7F) codes.push_back(lead << 8 | trail);
    std::string sjisText, utf8Text;
    long withCharacter = 0;
    for (unsigned code : codes) {
        std::string bytes;
        if (code > 0xFF) bytes += static_cast<char>(code >> 8);
        bytes += static_cast<char>(code & 0xFF);
        const char32_t c = songlist::characterOfSjis(code);
        // 0xFFFFFFFF stands for "no character". iconv has to refuse the same bytes, and it is
        // asked about them one code at a time, because a refusal throws and would end the
        // conversion of a longer text.
        if (c == 0xFFFFFFFF) {
            EXPECT_THROW(utf8(bytes), std::runtime_error) << std::hex << code;
            continue;
        }
        ++withCharacter;
        // Codes with a character are gathered and converted together after the loop, so one call
        // serves for thousands of them. Both strings grow in the same order, which lets the two
        // results be compared as a whole.
        sjisText += bytes;
        utf8Text += utf8Of(c);
    }
    // A table that gave no character for codes iconv refuses and few for the rest would leave
    // little to compare below; this asks for a full one.
    EXPECT_GT(withCharacter, 7000);
    EXPECT_EQ(utf8(sjisText), utf8Text);

    std::string characters, wanted;
    // The way back is tested by itself, because CP932 has several codes for some characters: a
    // code turned into a character and back need not be the same code. The surrogates, D800 to
    // DFFF, are skipped, as they are halves of UTF-16 pairs and have no UTF-8 form.
    for (char32_t c = 1; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const int code = songlist::sjisOfCharacter(c);
        // Here a negative value means that Shift-JIS has no code for the character, and the
        // converter must refuse it too.
        if (code < 0) {
            EXPECT_THROW(sjis(utf8Of(c)), std::runtime_error)
                << std::hex << static_cast<unsigned>(c);
            continue;
        }
        characters += utf8Of(c);
        // The lead byte goes first and is written only when there is one; a code up to FF is a
        // single byte.
        if (code > 0xFF) wanted += static_cast<char>(code >> 8);
        wanted += static_cast<char>(code & 0xFF);
    }
    EXPECT_EQ(sjis(characters), wanted);
}

// Export: a text a spreadsheet would run as a formula gets an apostrophe,
// and the import takes exactly that one off again.
TEST(ExportThenImport, FormulaGuardsComeBackAsTheyWere) {
    const std::string header = std::string(138, 'h') + "\r\n";
    const std::string rest = ",\"\",\"\",\"\",\"\",\"\",\"\",\"\",,1,,,,,,,,,";
    // A title that begins with an apostrophe gets another. If '=b went out as it is, the import
    // would take its apostrophe for a guard and bring back =b; as ''=b it loses one and is '=b
    // again. In a=b the sign is not in front, so nothing is added.
    const struct {
        std::string title; // in the catalogue
        std::string cell;  // in the list
    } cases[] = {
        {"=HYPERLINK(1)", "'=HYPERLINK(1)"},
        {"+1+2", "'+1+2"},
        {"-2", "'-2"},
        {"@memo", "'@memo"},
        {"'a", "''a"},
        {"'=b", "''=b"},
        {"''", "'''"},
        {"a=b", "a=b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        const std::string file = header + "\"" + c.title + "\"" + rest + "=cmd|' /C calc'!A0\r\n";
        const songlist::Export exported = songlist::exportCatalogue(file);
        // The quotes and the comma round the cell are part of the search, so one apostrophe too
        // many or too few is noticed. The memo is looked for as well, since it is guarded like the
        // title.
        EXPECT_NE(exported.list.find("\"" + c.cell + "\","), std::string::npos) << exported.list;
        EXPECT_NE(exported.list.find(",\"'=cmd|' /C calc'!A0\""), std::string::npos)
            << exported.list;
        EXPECT_EQ(roundTrip(file), file.substr(140));
    }
}

// A zero byte hides the rest of its page from the finder, and from the
// export; it says so.
TEST(Export, SaysWhatAZeroByteHides) {
    const std::string header = std::string(138, 'h') + "\r\n";
    const std::string song = "\"A\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",,1,,,,,,,,,\r\n";
    // The second song is the first with "A" replaced: substr(3) leaves out those three bytes, and
    // "B and a zero byte and a quote go in front. Two good songs follow it, to be hidden.
    const std::string file =
        header + song + "\"B" + std::string(1, '\0') + "\"" + song.substr(3) + song + song;
    const songlist::Export got = songlist::exportCatalogue(file);
    EXPECT_EQ(got.songs, 1);
    ASSERT_EQ(got.messages.size(), 1u) << describe(got.messages);
    // The zero stands after the header, the whole first song, and the two bytes "B in front of it.
    // The file is a few hundred bytes long, less than a page, so the rest of the page is the rest
    // of the file, and the two last songs go uncounted.
    const long zero = 140 + static_cast<long>(song.size()) + 2;
    EXPECT_EQ(got.messages[0].line, 3);
    EXPECT_EQ(got.messages[0].text, "a zero byte at offset " + std::to_string(zero) +
                                        ": the finder skips the rest of its page, " +
                                        std::to_string(static_cast<long>(file.size()) - zero) +
                                        " bytes, and the songs in them are not exported");
}

// The commands: exit status, the file written whole or not at all.
class ImportCommand : public ::testing::Test {
  protected:
    // Each test has a folder to itself, so a listing of it shows just what the test and the
    // programs put there. TearDown removes whatever dir names at the end; a test that changes
    // folders on the way has to remove the earlier ones itself.
    void SetUp() override { dir = testsupport::makeTempDirectory(); }
    void TearDown() override { testsupport::removeTree(dir); }
    // Runs a shell command in the folder. The parentheses let the outer redirections hold for the
    // whole of it, be it a pipeline or several commands, while the arguments may carry
    // redirections of their own, such as "- >got" or "<list.csv", which then win. With /dev/null
    // as input, a program that reads standard input ends at once and does not wait for a terminal.
    testsupport::ProgramRun run(const std::string &program, const std::string &arguments) {
        const std::string command = "cd " + dir + " && (" + program + " " + arguments +
                                    ") </dev/null >" + dir + "/stdout 2>" + dir + "/stderr";
        const int status = std::system(command.c_str());
        // The output member holds standard error alone; what went to standard output is read with
        // read("stdout"). A shell that did not exit normally counts as -1, which no test takes for
        // a program's status.
        testsupport::ProgramRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read("stderr")};
        return r;
    }
    // A file that is missing or cannot be opened reads as an empty string. Some tests rely on that
    // for a catalogue that must not have been written.
    std::string read(const std::string &name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::string dir;
};

TEST_F(ImportCommand, WritesWholeOrNotAtAll) {
    testsupport::writeFile(dir + "/tunedeck.csv", "the old catalogue");
    testsupport::writeFile(dir + "/bad.csv", "title,DAM\r\nA,1\r\n恋♡,2\r\n");
    // The list has one good song and one with an error, and exit status 1 stands for a list
    // refused. The good song is not written either, so the summary counts both as left out, though
    // only one has an error.
    auto r = run(IMPORT_BINARY, "-o tunedeck.csv bad.csv");
    EXPECT_EQ(r.exitStatus, 1) << r.output;
    EXPECT_EQ(r.output, "bad.csv: row 3 「恋♡」: error: column A (title): ♡ cannot be written in "
                        "the catalogue; retype it, or --substitute writes 〓 for it (U+2661, no "
                        "Shift-JIS form)\n"
                        "tunedeck-import: read as UTF-8 (detected)\n"
                        "tunedeck-import: column A (title) into title\n"
                        "tunedeck-import: column B (DAM) into DAM\n"
                        "tunedeck-import: nothing written: 1 song has errors; --skip-bad would "
                        "write the other 1 song; 0 written, 0 changed, 2 left out\n");
    EXPECT_EQ(read("tunedeck.csv"), "the old catalogue");
    EXPECT_EQ(read("stdout"), "");

    testsupport::writeFile(dir + "/good.csv", "title,DAM\r\nA,1\r\nB,\r\n");
    // A warning does not hold the catalogue back: B has no number and is written all the same, and
    // the status is 0. The arguments come in the other order this time, the list before -o.
    r = run(IMPORT_BINARY, "good.csv -o tunedeck.csv");
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(r.output, "good.csv: row 3 「B」: warning: no number on any karaoke system: the "
                        "finder never lists this song; add its number\n"
                        "tunedeck-import: read as UTF-8 (detected)\n"
                        "tunedeck-import: column A (title) into title\n"
                        "tunedeck-import: column B (DAM) into DAM\n"
                        "tunedeck-import: 2 songs written to tunedeck.csv; 2 written, 0 changed, "
                        "0 left out\n");
    const std::string written = read("tunedeck.csv");
    // The 45 characters are the fixed start of the header; what follows in it is not compared.
    EXPECT_EQ(written.substr(0, 45), "tunedeck catalogue written by tunedeck-import");
    EXPECT_EQ(songLines(written).size(), 2u);
    // Nothing is left beside it.
    r = run("ls", "");
    // stdout and stderr are in the list because the shell makes them before ls runs. A file used
    // while writing and not removed would show here.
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
    // Status 2 is for files that cannot be opened and for a wrong command line, as against 1 for a
    // list that was read and refused. The name in the message is the one given, not a full path.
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
    // The export is given no input and finds tunedeck.csv in the folder it runs in. The import
    // then reads the exported list, and only the headers of the two catalogues may differ.
    auto r = run(EXPORT_BINARY, "-o songs.csv");
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    r = run(IMPORT_BINARY, "songs.csv -o again.csv");
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(read("again.csv").substr(140), sampleBytes().substr(140));
}

// ---- the commands: where they write, what they hold, how they end ----

struct Ended {
    int status;        // as waitpid gives it
    std::string error; // what it wrote on standard error
};

// Runs arguments in dir with stdin from /dev/null, stdout and stderr to
// dir/stdout and dir/stderr, its address space limited to addressSpace
// bytes when not 0; during runs in the meantime.
Ended runChild(const std::string &dir, const std::vector<std::string> &arguments,
               const std::function<void(pid_t)> &during = {}, rlim_t addressSpace = 0) {
    // The program is the direct child here, unlike in run(), where a shell stands in between. So
    // the pid handed to during is the program's own, for a signal to reach it, and the limit falls
    // on it alone.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        const struct rlimit limit { addressSpace, addressSpace };
        // Set in the child, since a limit set in the parent would hold for the tests as well.
        // Failures in the child end with _exit, which does not run the exit handlers or flush the
        // buffers copied from the test program.
        if (addressSpace != 0 && ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
        ::dup2(::open("/dev/null", O_RDONLY), 0);
        ::dup2(::open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        ::dup2(::open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        // execv wants an array of pointers closed by a null pointer. It does not search PATH, so
        // the first argument must be a path that still holds after the chdir. If execv returns, it
        // has failed, and the child leaves with 127.
        std::vector<char *> argv;
        for (const std::string &a : arguments)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // Runs in the test program while the child works, and the wait comes after it. A during that
    // writes to a FIFO has to close it before it returns, or the child would wait for more input
    // and the test for the child.
    if (during) during(pid);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Read after the wait, when the child has written the last of it.
    std::ifstream err(dir + "/stderr", std::ios::binary);
    return Ended{status, {std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>()}};
}

// The names in a folder, sorted, one a line.
std::string listing(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = ::opendir(dir.c_str())) {
        // readdir gives the names in no set order, so they are sorted below; two listings can then
        // be compared as strings. A folder that cannot be opened lists as empty.
        while (const dirent *e = ::readdir(d))
            if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
                names.emplace_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string &n : names)
        out += n + "\n";
    return out;
}

// A listing without the files a run writes itself.
std::string withoutRunFiles(std::string names) {
    // A listing taken before the first run lacks these files and a later one has them, so both
    // sides of a comparison go through here. Each name is removed once, together with its line
    // end.
    for (const char *name : {"got\n", "stderr\n", "stdout\n"})
        if (const std::size_t at = names.find(name); at != std::string::npos)
            names.erase(at, std::strlen(name));
    return names;
}

bool exitedWith(const Ended &e, int code) {
    // WEXITSTATUS means something only for a normal exit, so WIFEXITED comes first; a program
    // killed by a signal is false for any code.
    return WIFEXITED(e.status) && WEXITSTATUS(e.status) == code;
}

// Writes bytes to a FIFO until the reader goes; a SIGPIPE is not taken.
void feedUntilClosed(const std::string &fifo, const std::string &first, const std::string &block,
                     long long most) {
    // The reader is expected to go away in the middle. By default the next write would then raise
    // SIGPIPE and end the test program; with the signal ignored, write fails and the loop ends.
    // The old handling is put back at the end.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    // Opening a FIFO for writing waits until someone opens it for reading, so no sleep is needed
    // for the program to get ready.
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    bool open = ::write(fd, first.data(), first.size()) == static_cast<ssize_t>(first.size());
    // Stops at the first short or failed write, which means the reader has gone, or once most
    // bytes have been sent. Closing the FIFO then tells a reader that is still there that the list
    // has ended.
    for (long long sent = 0; open && sent < most; sent += static_cast<long long>(block.size()))
        open = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
    ::close(fd);
    ::sigaction(SIGPIPE, &old, nullptr);
}

constexpr char goodList[] = "title,DAM\r\nA,1\r\n";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// -o onto each kind of path: a symlink is followed and stays a link, a FIFO
// or a device is written through and stays what it is, "-" is standard
// output; nothing is left beside any of them.
TEST_F(ImportCommand, WritesThroughWhatIsNotARegularFile) {
    // setUp and reader may be empty, and so may landsIn when the bytes cannot be read back. type
    // is looked at only when the output is out.csv itself.
    struct Kind {
        const char *name;
        std::string setUp;   // shell commands run in the folder first
        std::string reader;  // a shell command run beside the program
        std::string output;  // after -o
        std::string landsIn; // the file that gets the bytes
        mode_t type;         // what the output path still is
    };
    std::vector<Kind> kinds = {
        {"symlink", "echo old >real.csv && ln -s real.csv out.csv", "", "out.csv", "real.csv",
         S_IFLNK},
        {"symlink chain to a new file", "mkdir sub && ln -s sub/new.csv a && ln -s a out.csv", "",
         "out.csv", "sub/new.csv", S_IFLNK},
        {"FIFO", "mkfifo out.csv", "cat out.csv >got &", "out.csv", "got", S_IFIFO},
        {"standard output", "", "", "- >got", "got", S_IFREG},
        {"/dev/stdout on a pipe", "", "", "/dev/stdout | cat >got", "got", S_IFREG},
        {"/dev/stdout on a file", "", "", "/dev/stdout >got", "got", S_IFREG},
    };
    // Making a device node takes root's rights, so this kind is tried only then. What is written
    // to it cannot be read again; the test sees that it is still a character device.
    if (::geteuid() == 0)
        kinds.push_back({"device", "mknod out.csv c 1 3", "", "out.csv", "", S_IFCHR});
    for (const auto &[program, input, begins] :
         {std::tuple{IMPORT_BINARY, "list.csv", "tunedeck catalogue written by"},
          std::tuple{EXPORT_BINARY, "cat.csv", "\xEF\xBB\xBFtitle,"}}) {
        for (const Kind &k : kinds) {
            SCOPED_TRACE(std::string(program) + " -o " + k.name);
            // A new folder for each kind, since out.csv is something else each time. dir is
            // replaced, so TearDown removes the last one.
            testsupport::removeTree(dir);
            dir = testsupport::makeTempDirectory();
            testsupport::writeFile(dir + "/list.csv", goodList);
            testsupport::writeFile(dir + "/cat.csv", sampleBytes());
            if (!k.setUp.empty()) {
                ASSERT_EQ(run(k.setUp, "").exitStatus, 0);
            }
            // Taken after the setup, so the link or FIFO and its target are in it. The new file of
            // the symlink chain lands in sub and does not change this listing.
            const std::string before = listing(dir);
            // For the FIFO the command becomes "cat out.csv >got & program list.csv -o out.csv;
            // wait". The reader must be started first and in the background, because opening a
            // FIFO waits for the other side; the wait lets cat finish got before it is read.
            const auto r = run(k.reader + " " + program, std::string(input) + " -o " + k.output +
                                                             (k.reader.empty() ? "" : "; wait"));
            EXPECT_EQ(r.exitStatus, 0) << r.output;
            struct stat info {};
            const bool named = k.output == "out.csv";
            // lstat looks at the link itself, where stat would follow it and show a regular file.
            // For the kinds that write to standard output, out.csv must not exist at all.
            ASSERT_EQ(::lstat((dir + "/out.csv").c_str(), &info) == 0, named);
            if (named) {
                EXPECT_EQ(info.st_mode & S_IFMT, k.type);
            }
            if (!k.landsIn.empty()) {
                EXPECT_TRUE(read(k.landsIn).starts_with(begins));
            }
            EXPECT_EQ(withoutRunFiles(listing(dir)), withoutRunFiles(before));
        }
    }
}

// An output that is the input (the same file, by any name) is refused
// before anything is read or written.
TEST_F(ImportCommand, RefusesToWriteOverItsInput) {
    const struct {
        const char *program;
        std::string arguments;
    } cases[] = {
        {EXPORT_BINARY, "tunedeck.csv -o tunedeck.csv"}, {EXPORT_BINARY, "-o ./tunedeck.csv"},
        {EXPORT_BINARY, "tunedeck.csv -o link.csv"},     {IMPORT_BINARY, "list.csv -o list.csv"},
        {IMPORT_BINARY, "-o list.csv <list.csv"},
    };
    testsupport::writeFile(dir + "/tunedeck.csv", sampleBytes());
    testsupport::writeFile(dir + "/list.csv", goodList);
    ASSERT_EQ(::symlink("tunedeck.csv", (dir + "/link.csv").c_str()), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto r = run(c.program, c.arguments);
        EXPECT_EQ(r.exitStatus, 2) << r.output;
        EXPECT_NE(r.output.find(" is the input: name another file with -o"), std::string::npos)
            << r.output;
        // Both files are read again after each case. An output opened for writing before the check
        // would have been emptied by then.
        EXPECT_EQ(read("tunedeck.csv"), sampleBytes());
        EXPECT_EQ(read("list.csv"), goodList);
    }
}

// A list the import refuses leaves the catalogue as it was, and nothing beside it.
TEST_F(ImportCommand, ARefusedListLeavesTheCatalogue) {
    const struct {
        std::string list;
        std::string said;
    } cases[] = {
        {"title,DAM\r\n", "no song in the list"},
        {"title,DAM\r\n\r\n,\r\n", "no song in the list"},
        {"", "the list is empty"},
        {"title,DAM\r\nA,1\r\nB,1234567890\r\n", "shorten it to 9 characters"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.said);
        testsupport::writeFile(dir + "/tunedeck.csv", "the old catalogue");
        testsupport::writeFile(dir + "/list.csv", c.list);
        // Taken anew for each list, after the files are written, so that a stray file is charged
        // to the case that left it.
        const std::string before = listing(dir);
        const auto r = run(IMPORT_BINARY, "list.csv -o tunedeck.csv");
        EXPECT_EQ(r.exitStatus, 1) << r.output;
        EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
        EXPECT_EQ(read("tunedeck.csv"), "the old catalogue");
        EXPECT_EQ(withoutRunFiles(listing(dir)), withoutRunFiles(before));
    }
}

// Memory follows the longest line, not the input: under a fixed limit of
// its address space, an endless line of zero bytes ends at the record
// bound and an endless list at the largest catalogue the finder loads. The
// sanitizers need more address space than any such limit: there, only a
// shorter list, which then ends normally. Nothing is left behind.
TEST_F(ImportCommand, MemoryIsBoundedByTheLongestLine) {
    // 64 MiB, which has to hold the program itself, its libraries and a record of up to 8 MiB. 0
    // tells runChild to set no limit.
    const rlim_t limit = sanitized ? 0 : 64 << 20;
    testsupport::writeFile(dir + "/tunedeck.csv", "the old catalogue");
    const std::string before = listing(dir);
    // /dev/zero never gives a line end, so the first record grows until the import refuses it.
    // Without that bound the run would end by the address-space limit, or not at all where none is
    // set.
    Ended e = runChild(dir, {IMPORT_BINARY, "/dev/zero", "-o", "tunedeck.csv"}, {}, limit);
    EXPECT_TRUE(exitedWith(e, 1)) << e.status << e.error;
    EXPECT_NE(e.error.find("a record of more than 8 MiB"), std::string::npos) << e.error;

    ASSERT_EQ(::mkfifo((dir + "/list.fifo").c_str(), 0600), 0);
    std::string block;
    // Each row makes a line of 254 bytes, near the most the finder reads.
    const std::string row = std::string(37, 't') + "," + std::string(18, 'r') + "," +
                            std::string(37, 'a') + "," + std::string(18, 'r') + "," +
                            std::string(37, 'e') + "," + std::string(36, 'e') + ",1\r\n";
    while (block.size() < (1 << 16))
        block += row;
    // With its CR LF such a line takes 256 bytes, so some two million of them, about 400 MB of
    // list, pass the catalogue's bound of 536870911 bytes. The 1 TiB is a stop for a program that
    // would go on reading, and is not reached when the bound holds. The sanitized run sends 16
    // MiB, which stays below it.
    const long long most = sanitized ? 16ll << 20 : 1ll << 40;
    e = runChild(
        dir, {IMPORT_BINARY, "list.fifo", "-o", "tunedeck.csv"},
        [&](pid_t) {
            feedUntilClosed(dir + "/list.fifo",
                            "title,reading,artist,artist_reading,extra1,extra2,DAM\r\n", block,
                            most);
        },
        limit);
    if (!sanitized) {
        EXPECT_TRUE(exitedWith(e, 1)) << e.status << e.error;
        EXPECT_NE(e.error.find("the catalogue would pass 536870911 bytes, the most the finder "
                               "loads"),
                  std::string::npos)
            << e.error;
        EXPECT_EQ(read("tunedeck.csv"), "the old catalogue");
    } else {
        EXPECT_TRUE(exitedWith(e, 0)) << e.status << e.error;
    }
    ::unlink((dir + "/list.fifo").c_str());
    if (!sanitized) {
        EXPECT_EQ(withoutRunFiles(listing(dir)), withoutRunFiles(before));
    }

    // The export likewise, on a catalogue larger than the limit (sparse:
    // zero bytes, each hiding the rest of its page).
    const int fd = ::open((dir + "/large.csv").c_str(), O_WRONLY | O_CREAT, 0644);
    // ftruncate makes the file longer without writing to it: the new part reads as zero bytes and
    // takes hardly any disk space. 100 MiB is more than the address space allowed, so a program
    // that held the whole file in memory could not end well.
    ASSERT_EQ(::ftruncate(fd, sanitized ? 8 << 20 : 100 << 20), 0);
    ::close(fd);
    e = runChild(dir, {EXPORT_BINARY, "large.csv", "-o", "songs.csv"}, {}, limit);
    EXPECT_TRUE(exitedWith(e, 0)) << e.status << e.error.substr(0, 200);
    // The summary comes last, after whatever is said of the zero bytes, so just the end is
    // compared. A failure prints the last 200 bytes at most.
    EXPECT_TRUE(e.error.ends_with("tunedeck-export: 0 songs exported\n"))
        << e.error.substr(e.error.size() - std::min<std::size_t>(e.error.size(), 200));
}

// A room owner's list of 40 songs as a spreadsheet saves it (a byte-order
// mark, CR LF, its own column names, a title with a double quote before a
// comma, ♡ and 😊, a long title, full-width numbers, a song listed twice,
// one with no number yet): each change named by its row and title, and the
// counts on the last line.
TEST_F(ImportCommand, ARoomOwnersListGoesInWhole) {
    // The counts follow from the rows. With --substitute the songs in rows 3 to 7 are changed,
    // which makes 5: row 7 has two warnings and counts once, and rows 9 and 10 are only remarked
    // on. With --skip-bad rows 3, 4 and 5 are left out, which leaves 37 of 40 songs, and rows 6
    // and 7 are the 2 changed. With neither, nothing is written, so all 40 are left out.
    const struct {
        const char *options;
        int status;
        long songs;                    // song lines written
        std::vector<std::string> said; // in this order
        std::string last;              // the last line
    } cases[] = {
        {"--substitute",
         0,
         40,
         {"row 3 「\"Yes\", I do」: warning: column A (曲名): a double quote before a comma "
          "written as ＂",
          "row 4 「恋の歌♡」: warning: column A (曲名): ♡ written as 〓",
          "row 5 「笑顔の理由😊」: warning: column A (曲名): 😊 written as 〓",
          "row 6 「世界の終わりと始まりの間で君と見た景色を…」: warning: column A (曲名) is too "
          "long for the finder; kept 「…の間で君と見た景」 (18 characters",
          "row 7 「星降る夜」: warning: column D (DAM): full-width digits",
          "row 7 「星降る夜」: warning: column E (JOYSOUND): full-width digits",
          "row 9 「夏の終わりに」: warning: the same song as row 2",
          "row 10 「まだ番号のない新曲」: warning: no number on any karaoke system"},
         "tunedeck-import: 40 songs written to tunedeck.csv; 40 written, 5 changed, 0 left out\n"},
        {"--substitute --skip-duplicates",
         0,
         39,
         {"row 9 「夏の終わりに」: warning: the same song as row 2 (the same title, artist and "
          "numbers): left out"},
         "tunedeck-import: 39 songs written to tunedeck.csv; 39 written, 5 changed, 1 left out\n"},
        {"",
         1,
         0,
         {"row 3 「\"Yes\", I do」: error: column A (曲名): a double quote before a comma",
          "row 4 「恋の歌♡」: error:", "row 5 「笑顔の理由😊」: error:"},
         "tunedeck-import: nothing written: 3 songs have errors; --skip-bad would write the "
         "other 37 songs; 0 written, 0 changed, 40 left out\n"},
        {"--skip-bad",
         0,
         37,
         {"row 3 「\"Yes\", I do」: left out:", "row 4 「恋の歌♡」: left out:",
          "row 5 「笑顔の理由😊」: left out:"},
         "tunedeck-import: 37 songs written to tunedeck.csv; 37 written, 2 changed, 3 left out\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        ::unlink((dir + "/tunedeck.csv").c_str());
        const auto r =
            run(IMPORT_BINARY, std::string(c.options) + " " + ROOM_LIST + " -o tunedeck.csv");
        EXPECT_EQ(r.exitStatus, c.status) << r.output;
        // After a refused list there is no file, read gives an empty string and songLines no
        // lines, which matches the 0. This depends on the unlink above, since the catalogue of an
        // earlier case would be counted otherwise.
        EXPECT_EQ(songLines(read("tunedeck.csv")).size(), static_cast<std::size_t>(c.songs));
        std::size_t at = 0;
        for (const std::string &said : c.said) {
            // Each search starts where the last one found its text, so the messages have to come
            // in the order given; others may stand between them. After a miss, at stays, and the
            // remaining ones are still looked for.
            const std::size_t found = r.output.find(said, at);
            EXPECT_NE(found, std::string::npos) << said << "\nin\n" << r.output;
            if (found != std::string::npos) at = found;
        }
        EXPECT_TRUE(r.output.ends_with(c.last)) << r.output;
    }
}

// A first row as wide as a record may be (empty columns up to the record
// bound) is read in bounded memory and time, its unnamed columns and those
// past a sheet's width said in one warning each with their count; a row
// wider still is said once too.
TEST_F(ImportCommand, AWideFirstRowIsBoundedAndSaidOnce) {
    const rlim_t limit = sanitized ? 0 : 64 << 20;
    // Leaves 64 bytes of the record bound for the names in front of the commas and for the last
    // row, which is a little longer.
    const std::size_t empty = songlist::longestRecord - 64;
    // The first row has 2 + empty columns: title, DAM and the unnamed ones. The last row, with one
    // comma more and an x at its end, has empty + 3 cells, one more than there are columns, which
    // is the error that makes the status 1.
    testsupport::writeFile(dir + "/wide.csv", "title,DAM" + std::string(empty, ',') +
                                                  "\r\nA,1\r\nB,2" + std::string(empty + 1, ',') +
                                                  "x\r\n");
    const auto started = std::chrono::steady_clock::now();
    const Ended e = runChild(dir, {IMPORT_BINARY, "wide.csv", "-o", "tunedeck.csv"}, {}, limit);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_TRUE(exitedWith(e, 1)) << e.status << e.error.substr(0, 2000);
    // Fewer than 12 lines for millions of columns shows that they are counted and not listed. The
    // output is cut in the failure messages for the same reason.
    EXPECT_LT(std::count(e.error.begin(), e.error.end(), '\n'), 12) << e.error.substr(0, 2000);
    // Of the first mostFields columns two have names, so mostFields - 2 have none. The rest, empty
    // + 2 - mostFields, lie past that width and are given by number in a message of their own.
    EXPECT_NE(e.error.find(std::to_string(songlist::mostFields - 2) + " columns without a name"),
              std::string::npos)
        << e.error.substr(0, 2000);
    EXPECT_NE(e.error.find(std::to_string(empty + 2 - songlist::mostFields) +
                           " columns after column " + std::to_string(songlist::mostFields)),
              std::string::npos)
        << e.error.substr(0, 2000);
    EXPECT_NE(e.error.find(std::to_string(empty + 3) + " cells"), std::string::npos)
        << e.error.substr(0, 2000);
}

// An import ended by a signal removes what it was writing; the catalogue
// stays whole and the process ends by that signal.
TEST_F(ImportCommand, ASignalLeavesNothingBehind) {
    ASSERT_EQ(::mkfifo((dir + "/list.fifo").c_str(), 0600), 0);
    testsupport::writeFile(dir + "/tunedeck.csv", "the old catalogue");
    const std::string before = listing(dir);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const Ended e =
            runChild(dir, {IMPORT_BINARY, "list.fifo", "-o", "tunedeck.csv"}, [&](pid_t pid) {
                // Opening for writing waits for the program to open the FIFO, so it is running,
                // past its start, when the list is sent.
                const int fd = ::open((dir + "/list.fifo").c_str(), O_WRONLY);
                std::string list = "title,DAM\r\n";
                // 20,000 rows of 5 bytes are about 100,000 bytes, more than a pipe holds by
                // default on Linux. The write therefore returns only after the program has read a
                // good part of the list.
                for (int i = 0; i < 20000; ++i)
                    list += "A,1\r\n";
                EXPECT_EQ(::write(fd, list.data(), list.size()), static_cast<ssize_t>(list.size()));
                // Time for the program to take up what is left and wait for more. The FIFO stays
                // open until after the signal: a close before it would end the list, and the
                // import could finish and replace the catalogue.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                ::kill(pid, signal);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ::close(fd);
            });
        // The program must end by the signal itself, not by an exit with some status, so that a
        // shell or script that started it sees the interruption. runChild makes this visible,
        // having no shell in between.
        EXPECT_TRUE(WIFSIGNALED(e.status) && WTERMSIG(e.status) == signal) << e.status << e.error;
        EXPECT_EQ(read("tunedeck.csv"), "the old catalogue");
        EXPECT_EQ(withoutRunFiles(listing(dir)), withoutRunFiles(before));
    }
}

// A FIFO named as the list is waited for until its writer comes, as cat does.
TEST_F(ImportCommand, AFifoIsWaitedForItsWriter) {
    ASSERT_EQ(::mkfifo((dir + "/list.fifo").c_str(), 0600), 0);
    const Ended e = runChild(dir, {IMPORT_BINARY, "list.fifo", "-o", "tunedeck.csv"}, [&](pid_t) {
        // The program is started first and has 300 ms to open the FIFO with no writer there. A
        // program that took this for an empty list would refuse it and fail the status check
        // below.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int fd = ::open((dir + "/list.fifo").c_str(), O_WRONLY);
        // strlen leaves out the zero byte that ends goodList, which is no part of the list.
        EXPECT_EQ(::write(fd, goodList, std::strlen(goodList)),
                  static_cast<ssize_t>(std::strlen(goodList)));
        ::close(fd);
    });
    EXPECT_TRUE(exitedWith(e, 0)) << e.error;
    EXPECT_EQ(songLines(read("tunedeck.csv")).size(), 1u);
}

} // namespace
