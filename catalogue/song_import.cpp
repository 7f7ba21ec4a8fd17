#include "catalogue/import_state.h"

#include "catalogue/column_names.h"
#include "catalogue/sjis_text.h"
#include "model/catalogue_format.h"

#include <algorithm>
#include <cerrno>
#include <string>

namespace songlist {

const long long largestCatalogue = td::catalogueMaxBytes;
const std::size_t longestRecord = std::size_t{8} << 20;

void ImportStateDeleter::operator()(ImportState *state) const {
    if (state->converter != reinterpret_cast<iconv_t>(-1)) ::iconv_close(state->converter);
    delete state;
}

namespace {

void fail(Import &im) {
    im.failed = true;
}

} // namespace

void say(Import &im, bool error, const std::string &text) {
    settleSong(im);
    ImportState &s = *im.state;
    nameSong(s);
    im.messages.push_back(Message{s.line, error, text, s.row, s.songName, false});
    if (!error) return;
    ++im.listErrors;
    fail(im);
}

void saySong(Import &im, bool error, const std::string &text) {
    settleSong(im);
    ImportState &s = *im.state;
    nameSong(s);
    im.messages.push_back(Message{s.line, error, text, s.row, s.songName, error});
    if (error && !s.options.skipBad) fail(im);
}

namespace {

// Bytes beyond ASCII looked at before the encoding is judged.
constexpr std::size_t judgedBytes = 1 << 16;
// Columns left out that are named one by one; the rest are counted.
constexpr long namedLeftOutSaid = 10;

// The list's bytes, in the encoding in hand, as characters.
bool decodeText(const ImportState &s, std::string_view bytes, std::u32string &out,
                std::size_t &bad) {
    return s.coding == Coding::sjis ? decodeSjis(bytes, out, bad) : decodeUtf8(bytes, out, bad);
}

// A column's name as a spreadsheet shows it: A to Z, then AA, AB and so on.
std::string columnLetters(int position) {
    std::string letters;
    for (int n = position; n > 0; n = (n - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    return letters;
}

void readHeaderRow(Import &im) {
    ImportState &s = *im.state;
    std::u32string name;
    s.headerCells = s.reader.cells;
    long unnamed = 0, othersSaid = 0, others = 0; // columns left out, by kind
    for (std::size_t c = 0; c < s.fields.size(); ++c) {
        const int position = static_cast<int>(c) + 1;
        const std::string where = "column " + columnLetters(position);
        std::size_t bad = 0;
        const bool readable = decodeText(s, s.fields[c].text, name, bad);
        const std::string utf8 = readable ? encode(name) : "?";
        s.columns.push_back(Column{position, utf8, where + " (" + utf8 + ")"});
        if (!readable) {
            say(im, true, where + ": its name is not " + s.codingName);
            continue;
        }
        const Role role = roleOf(utf8);
        // Columns left out are said each by name up to a few, the rest and
        // those without a name in one warning each with their count.
        if (role == unknown && utf8.empty()) {
            ++unnamed;
        } else if (role == unknown && othersSaid < namedLeftOutSaid) {
            ++othersSaid;
            say(im, false, s.columns.back().label + " is not a column of the catalogue: left out");
        } else if (role == unknown) {
            ++others;
        }
        if (role == unknown) continue;
        int &source = s.source[static_cast<std::size_t>(role)];
        if (source >= 0) {
            say(im, true,
                s.columns.back().label + " names the same column as " +
                    s.columns[static_cast<std::size_t>(source)].label);
            continue;
        }
        source = static_cast<int>(c);
    }
    if (unnamed > 0)
        say(im, false,
            std::to_string(unnamed) + (unnamed == 1 ? " column" : " columns") +
                " without a name: left out");
    if (s.headerCells > mostFields)
        say(im, false,
            std::to_string(s.headerCells - mostFields) + " columns after column " +
                std::to_string(mostFields) + ", the most a sheet has: left out");
    if (others > 0)
        say(im, false,
            std::to_string(others) + " more " + (others == 1 ? "column" : "columns") +
                " not of the catalogue: left out");
    if (s.source[title] < 0) say(im, true, "no title column: name one title, 曲名, タイトル or 歌");
    s.readingsAsGiven = s.source[titleReading2] >= 0 || s.source[artistReading2] >= 0;
}

// Judges UTF-8 or Shift-JIS by the bytes from the first one beyond ASCII;
// cut: the text goes on after them.
void judgeCoding(ImportState &s, std::string_view sample, bool cut) {
    if (firstNotUtf8(sample, cut) == std::string_view::npos) {
        s.coding = Coding::utf8;
    } else if (isSjisText(sample, cut)) {
        s.coding = Coding::sjis;
        s.codingName = "Shift-JIS (CP932)";
    } else {
        s.coding = Coding::utf8;
        s.codingWhy = "neither UTF-8 nor Shift-JIS; read as UTF-8";
    }
}

// Says the notes on the cells of the row in hand, about its song when it is
// one.
void sayCellNotes(Import &im, bool song) {
    ImportState &s = *im.state;
    while (!s.cellNotes.empty() && s.cellNotes.front().row <= s.row) {
        const CellNote note = std::move(s.cellNotes.front());
        s.cellNotes.pop_front();
        const std::string text =
            (note.column < s.columns.size()
                 ? s.columns[note.column].label
                 : "column " + columnLetters(static_cast<int>(note.column) + 1)) +
            ": " + note.what;
        if (song) {
            s.songNamePending = true;
            saySong(im, false, text);
        } else {
            say(im, false, text);
        }
    }
}

// Sizes the table of songs met, once, for as many songs as the list holds
// at the rate of its first records: growing it rehashes each song some
// four times over.
void expectSongs(Import &im, bool end) {
    ImportState &s = *im.state;
    const long long read = s.fed - static_cast<long long>(s.raw.size() + s.text.size());
    // At the end, or before its first 64 KiB, there is nothing to gain.
    if (s.seenSized || s.options.listBytes <= 0 || end || read < (1 << 16)) return;
    s.seenSized = true;
    // Rows of the first bytes unlike the rest could ask for far more room
    // than the list fills: no more than 2 million songs (16 MB) are
    // expected, and a larger list's tables grow past that.
    const double most = 1 << 21;
    const double songs = static_cast<double>(im.songs + im.leftOut);
    const auto expected = static_cast<std::size_t>(std::min(
        most, static_cast<double>(s.options.listBytes) / static_cast<double>(read) * songs));
    s.seen.expect(expected);
    // The marks too, which would grow to twice as many as wanted.
    s.songRows.marks.reserve(expected / SongRows::marked * 17 / 16 + 1);
}

// Takes the complete records of the text in hand; at the end, all of them.
void takeRecords(Import &im, bool end) {
    ImportState &s = *im.state;
    if (!s.markLooked) { // a byte-order mark, dropped once
        if (!end && s.text.size() < 3) return;
        if (s.text.starts_with("\xEF\xBB\xBF")) s.text.erase(0, 3);
        s.markLooked = true;
    }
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
        const bool whole = got == CsvRead::record && s.text[s.reader.position - 1] == '\n';
        const bool readable =
            s.coding != Coding::undecided ||
            std::all_of(s.text.begin() + static_cast<long>(at),
                        s.text.begin() + static_cast<long>(s.reader.position),
                        [](char b) { return static_cast<unsigned char>(b) < 0x80; });
        if ((!whole && !end) || !readable) {
            s.reader.position = at;
            s.reader.line = lineAt;
            s.readAgainAt = 2 * (s.text.size() - at);
            break;
        }
        s.line = start;
        ++s.row;
        s.songName.clear();
        s.songNamePending = false;
        if (got == CsvRead::unterminated) {
            say(im, true, "a quoted field has no closing double quote");
            break;
        }
        if (!s.headerRead) {
            s.headerRead = true;
            readHeaderRow(im);
            sayCellNotes(im, false);
            continue;
        }
        const bool blank = std::all_of(s.fields.begin(), s.fields.end(), [](const CsvField &f) {
            return f.text.empty() && !f.quoted;
        });
        const bool song = !blank && s.source[title] >= 0;
        sayCellNotes(im, song);
        if (song) importSong(im);
    }
    settleSong(im); // before the bytes its title stands in move
    s.text.erase(0, s.reader.position);
    s.reader.position = 0;
    expectSongs(im, end);
    if (!end && s.text.size() > longestRecord) {
        s.line = s.reader.line;
        ++s.row;
        s.songName.clear();
        s.songNamePending = false;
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
    while (used < s.raw.size()) {
        char *from = s.raw.data() + used;
        std::size_t fromLeft = s.raw.size() - used;
        char *to = buffer;
        std::size_t toLeft = sizeof buffer;
        const std::size_t r = ::iconv(s.converter, &from, &fromLeft, &to, &toLeft);
        const std::string_view made(buffer, sizeof buffer - toLeft);
        s.textLines += std::count(made.begin(), made.end(), '\n');
        s.text += made;
        used = s.raw.size() - fromLeft;
        if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        if (errno == EINVAL && !end) break; // the rest of a character is still to come
        // Of the line alone: the record read last is no longer in hand
        // (its fields' texts are views of bytes taken since), and the rows
        // after go on from its row.
        const long row = s.row;
        s.line = s.textLines + 1;
        s.row = 0;
        s.songName.clear();
        s.songNamePending = false;
        say(im, true, "bytes that are not " + s.codingName);
        s.row = row;
        ++used;
    }
    s.raw.erase(0, used);
}

// The encoding from a byte-order mark, or as told.
void chooseCoding(Import &im) {
    ImportState &s = *im.state;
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
    im.changed = 0;
    im.leftOut = 0;
    im.songErrors = 0;
    im.listErrors = 0;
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
    s.headerCells = 0;
    s.source.fill(-1);
    s.readingsAsGiven = false;
    s.line = 1;
    s.row = options.firstRow - 1;
    s.songChanged = false;
    s.songNamePending = false;
    s.readAgainAt = 0;
    s.undecodable = false;
    s.fed = 0;
    s.seenSized = false;
    s.roomOpen = false;
    s.roomInText = false;
    s.roomAt = 0;
    s.halfForms = &halfForms();
    s.sjisCodes = sjisCodeTable();
    s.songLineSize = 0;
    std::string header = "tunedeck catalogue written by " + options.writer;
    header.resize(td::catalogueHeaderSize - 2, ' ');
    im.catalogue = header + "\r\n";
    s.made = static_cast<long long>(im.catalogue.size());
}

namespace {

// The bytes in raw: looked at for a byte-order mark, converted or taken as
// they are, and read.
void takeRaw(Import &im, bool end) {
    ImportState &s = *im.state;
    if (!s.bomLooked) {
        if (s.raw.size() < 3 && !end) return;
        s.bomLooked = true;
        chooseCoding(im);
        if (im.stopped) return;
    }
    if (s.coding == Coding::converted) {
        convertBytes(im, end);
    } else if (!s.raw.empty()) {
        if (s.text.empty())
            s.text.swap(s.raw);
        else
            s.text += s.raw;
        std::string().swap(s.raw); // its room is not wanted again
    }
    takeRecords(im, end);
}

} // namespace

void importFeed(Import &im, std::string_view bytes) {
    if (im.stopped) return;
    bytes.copy(importRoom(im, bytes.size()), bytes.size());
    importFed(im, bytes.size());
}

char *importRoom(Import &im, std::size_t length) {
    ImportState &s = *im.state;
    if (s.roomOpen) (s.roomInText ? s.text : s.raw).resize(s.roomAt);
    // The text once the first bytes are looked at and nothing is
    // converted; else raw, for them to be looked at or converted.
    s.roomInText = s.bomLooked && s.coding != Coding::converted;
    std::string &room = s.roomInText ? s.text : s.raw;
    s.roomAt = room.size();
    // Room for a piece and a record cut off before it, so that the text
    // is not grown to twice a piece.
    const std::size_t wanted = s.roomAt + length;
    if (wanted > room.capacity()) room.reserve(wanted + 4096);
    room.resize(wanted);
    s.roomOpen = true;
    return room.data() + s.roomAt;
}

void importFed(Import &im, std::size_t length) {
    ImportState &s = *im.state;
    (s.roomInText ? s.text : s.raw).resize(s.roomAt + length);
    s.roomOpen = false;
    if (im.stopped) return;
    s.fed += static_cast<long long>(length);
    if (s.roomInText)
        takeRecords(im, false);
    else
        takeRaw(im, false);
}

void importCellNote(Import &im, long row, std::size_t column, std::string what) {
    im.state->cellNotes.push_back({row, column, std::move(what)});
}

void importFinish(Import &im) {
    ImportState &s = *im.state;
    if (!im.stopped) {
        if (s.bomLooked && s.coding != Coding::converted)
            takeRecords(im, true);
        else
            takeRaw(im, true);
    }
    s.row = 0;
    s.songName.clear();
    s.songNamePending = false;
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
    long leftOutSaid = 0; // columns said left out by name; the rest are counted
    for (std::size_t c = 0; c < s.columns.size(); ++c) {
        const Column &column = s.columns[c];
        std::string to;
        for (int role = 0; role < roleCount; ++role)
            if (s.source[static_cast<std::size_t>(role)] == static_cast<int>(c)) {
                to = "into " + roleName(role);
                if (!s.readingsAsGiven && (role == titleReading || role == artistReading))
                    to += " in katakana and " + roleName(role + 1) + " in half-width";
            }
        if (to.empty() && (column.name.empty() || ++leftOutSaid > namedLeftOutSaid)) continue;
        im.summary.push_back(column.label + " " + (to.empty() ? std::string("left out") : to));
    }
    const std::size_t used = static_cast<std::size_t>(
        std::count_if(s.source.begin(), s.source.end(), [](int c) { return c >= 0; }));
    const std::size_t unsaid =
        s.headerCells - used - static_cast<std::size_t>(std::min(leftOutSaid, namedLeftOutSaid));
    if (unsaid > 0)
        im.summary.push_back(std::to_string(unsaid) +
                             (unsaid == 1 ? " other column" : " other columns") + " left out");
}

Import importSongList(std::string_view input, std::string_view writer) {
    Import im;
    importStart(im, ImportOptions{std::string(writer), {}, false});
    importFeed(im, input);
    importFinish(im);
    if (im.failed) im.catalogue.clear();
    return im;
}

} // namespace songlist
