// tunedeck-check [FILE]: says whether the finder reads a catalogue (default
// tunedeck.csv) as it is meant, and how to mend it; then every line the
// finder would misread or drop, the songs it never lists or lists twice, and
// how many songs it reads. A file that is no catalogue at all (a song list)
// gets one line naming the command that makes one of it. Exit status 0 when
// the finder reads it all as meant, 1 when it does not (or it is no
// catalogue), 2 when the file cannot be read or the usage is wrong.
#include "catalogue/catalogue_check.h"
#include "catalogue/catalogue_read.h"
#include "catalogue/column_names.h"
#include "catalogue/list_csv.h"
#include "catalogue/sjis_text.h"
#include "catalogue/whole_file.h"
#include "model/catalogue_format.h"
#include "util/cli_options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int exitClean = 0, exitFindings = 1, exitUnreadable = 2;

int unreadable(const char *name, const char *why) {
    std::fprintf(stderr, "tunedeck-check: %s cannot be read: %s\n", name, why);
    return exitUnreadable;
}

struct Output {
    const char *name; // the file's name, at the start of each finding
    std::FILE *held;  // the findings, kept until the verdict above them is known
    std::string line; // the finding being written, kept for its room
};

// "name:line: reason (offset N)", put together here: printf, parsing its
// format each time, cost 4% of the work on a catalogue of 12,000 findings.
void print(void *context, const tdcheck::Finding &f) {
    auto &out = *static_cast<Output *>(context);
    const auto number = [&](long value) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        out.line.append(digits, end);
    };
    out.line.assign(out.name);
    out.line += ':';
    number(f.line);
    out.line += ": ";
    // The offset is for whoever mends the bytes: last, inside the reason's
    // own parentheses when it ends in some.
    if (!f.reason.empty() && f.reason.back() == ')') {
        out.line.append(f.reason, 0, f.reason.size() - 1);
        out.line += "; offset ";
    } else {
        out.line += f.reason;
        out.line += " (offset ";
    }
    number(f.offset);
    out.line += ")\n";
    std::fwrite(out.line.data(), 1, out.line.size(), out.held);
}

// The command that makes a catalogue of a song list: into tunedeck.csv, or
// beside it when the list is tunedeck.csv itself (the import refuses to
// write over what it reads).
std::string importCommand(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    const bool same =
        name.substr(slash == std::string_view::npos ? 0 : slash + 1) == td::catalogueFileName;
    return "tunedeck-import " + tdcheck::shellWord(name) + " -o " +
           (same ? std::string("tunedeck-new.csv (then rename it tunedeck.csv)")
                 : std::string(td::catalogueFileName));
}

// What the file is when it is no catalogue at all, judged by its first
// bytes; empty when it may be one (the check then says what is wrong).
std::string notACatalogue(std::string_view name, std::string_view start) {
    const bool utf16 = start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF");
    const bool bom = start.starts_with("\xEF\xBB\xBF");
    if (bom) start.remove_prefix(3);
    const std::size_t lineFeed = start.find('\n');
    // A catalogue's header is one line of 140 bytes; whatever its words, it
    // is not a song list's column names.
    const bool header = lineFeed + 1 == static_cast<std::size_t>(td::catalogueHeaderSize) && !bom;
    // The sample as far as its last whole line, judged as UTF-8.
    const std::string_view whole = start.substr(0, start.rfind('\n') + 1);
    const bool anyHigh = std::any_of(whole.begin(), whole.end(),
                                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    const bool utf8 =
        bom || (anyHigh && songlist::firstNotUtf8(whole, false) == std::string_view::npos &&
                !tdread::isShiftJis(whole));
    if (utf16)
        return "not a catalogue but UTF-16 text (a spreadsheet's Unicode text, likely a song "
               "list); make a catalogue of it with: " +
               importCommand(name);
    bool names = false; // the first row names a title column, as a song list's does
    if (!header && lineFeed != std::string_view::npos) {
        songlist::CsvReader reader = songlist::csvReader(start.substr(0, lineFeed + 1));
        std::vector<songlist::CsvField> fields;
        long line = 0;
        if (songlist::readCsvRecord(reader, fields, line) == songlist::CsvRead::record)
            for (const songlist::CsvField &field : fields) {
                std::string utf8Name(field.text);
                std::u32string chars;
                std::size_t bad = 0;
                if (!utf8 && songlist::decodeSjis(field.text, chars, bad))
                    utf8Name = songlist::encode(chars);
                names = names || songlist::roleOf(utf8Name) == songlist::title;
            }
    }
    const std::string coding = bom       ? "UTF-8 with a byte-order mark"
                               : utf8    ? "UTF-8"
                               : anyHigh ? "Shift-JIS"
                                         : "plain text";
    if (names)
        return "not a catalogue but a song list (" + coding +
               ", its first row naming the columns, as a spreadsheet saves it); make a catalogue "
               "of it with: " +
               importCommand(name);
    if (!utf8) return {};
    if (header)
        return "not yet a catalogue: its text is UTF-8, and the finder reads Shift-JIS; convert "
               "it with: iconv -f UTF-8 -t CP932 " +
               tdcheck::shellWord(name) + " > " + tdcheck::shellWord(std::string(name) + ".cp932") +
               " (then check that)";
    return "not a catalogue: UTF-8 text with neither a catalogue's header nor a first row naming "
           "the columns; put one there (曲名,歌手,DAM, ...) and make a catalogue of it with: " +
           importCommand(name);
}

// Bytes of the file read again, by the descriptor in context.
bool readAgain(void *context, long offset, std::size_t length, std::string &out) {
    return wholefile::readAt(*static_cast<const int *>(context), offset, length, out);
}

// The first line: what the finder makes of the file, and what to do.
std::string verdict(const tdcheck::CheckPass &pass) {
    const auto count = [](long n, const char *one, const char *many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    const long notes = pass.noNumber + pass.duplicates;
    if (pass.findings == 0 && notes == 0)
        return "a good catalogue: the finder reads all " + count(pass.songs, "song", "songs");
    std::string out;
    if (pass.findings > 0)
        out = "the finder misreads or drops part of it (" +
              count(pass.findings, "finding", "findings") +
              " below); mend those lines, or make the catalogue again from your song list with "
              "tunedeck-import";
    else
        out = "the finder reads all " + count(pass.songs, "song", "songs");
    std::string songs;
    if (pass.noNumber > 0)
        songs =
            count(pass.noNumber, "song has", "songs have") + " no number and can never be listed";
    if (pass.duplicates > 0)
        songs += (songs.empty() ? "" : ", ") + count(pass.duplicates, "song is", "songs are") +
                 " listed twice";
    if (!songs.empty())
        out += (pass.findings > 0 ? "; " : ", but ") + songs +
               ": add their numbers or remove them (below)";
    return out;
}

constexpr cli::Program program{
    "tunedeck-check", "usage: tunedeck-check [FILE]\n"
                      "       tunedeck-check --help | --version\n"
                      "Says whether the finder reads the catalogue FILE (default tunedeck.csv)\n"
                      "as it is meant and how to mend it, then lists every line it would misread\n"
                      "or drop, the songs it never lists or lists twice, and how many songs it\n"
                      "reads. A song list instead of a catalogue gets the command that makes one.\n"
                      "FILE must be a regular file. Exit status: 0 nothing found, 1 findings,\n"
                      "2 the file cannot be read, or bad usage.\n"};

} // namespace

int main(int argc, char **argv) {
    const auto operands = cli::operandsOnly(program, argc, argv);
    if (operands.size() > 1) cli::usageError(program, "takes one catalogue at most");
    const char *name = operands.empty() ? td::catalogueFileName : operands[0].data();
    // A FIFO or a device is refused before it is read.
    std::string why;
    const int fd = wholefile::openInput(name, true, why);
    if (fd < 0) return unreadable(name, why.c_str());
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return unreadable(name, std::strerror(error));
    }

    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    {
        static char start[1 << 16];
        const ssize_t got = ::pread(fd, start, sizeof start, 0);
        const std::string what =
            got > 0 ? notACatalogue(name, {start, static_cast<std::size_t>(got)}) : "";
        if (!what.empty()) {
            ::close(fd);
            std::printf("%s: %s\n", name, what.c_str());
            return std::fflush(stdout) == 0 ? exitFindings : exitUnreadable;
        }
    }
    std::FILE *held = std::tmpfile();
    if (!held) {
        const int error = errno;
        ::close(fd);
        std::fprintf(stderr, "tunedeck-check: no room for the findings: %s\n",
                     std::strerror(error));
        return exitUnreadable;
    }
    static char heldBuffer[1 << 16];
    std::setvbuf(held, heldBuffer, _IOFBF, sizeof heldBuffer);
    Output output{name, held, {}};
    tdcheck::CheckPass pass;
    tdcheck::checkStart(pass, name, static_cast<long>(info.st_size), print, &output);
    pass.songSink = print;
    int file = fd; // read again for the songs whose keys meet
    pass.readBack = readAgain;
    pass.readContext = &file;

    tdcheck::checkSize(pass);
    if (!tdread::readFile(pass.read, fd, static_cast<long>(info.st_size))) {
        const int error = errno;
        ::close(fd);
        return unreadable(name, std::strerror(error));
    }
    tdcheck::checkFinish(pass);
    ::close(fd);

    std::printf("%s: %s\n", name, verdict(pass).c_str());
    std::rewind(held);
    static char copy[1 << 16];
    for (std::size_t n; (n = std::fread(copy, 1, sizeof copy, held)) > 0;)
        std::fwrite(copy, 1, n, stdout);
    const bool heldWhole = !std::ferror(held);
    std::fclose(held);
    const std::string songs = std::to_string(pass.songs) + (pass.songs == 1 ? " song" : " songs");
    if (pass.findings == 0)
        std::printf("%s: nothing the finder would misread or drop, %s\n", name, songs.c_str());
    else
        std::printf("%s: %ld finding%s, %s\n", name, pass.findings, pass.findings == 1 ? "" : "s",
                    songs.c_str());
    // Songs with no number or listed twice are read as written: said, but
    // they leave the status to what the finder misreads or drops.
    return std::fflush(stdout) == 0 && heldWhole ? (pass.findings ? exitFindings : exitClean)
                                                 : exitUnreadable;
}
