// tunedeck-import [-o FILE] [--from-encoding NAME] [--substitute] [--skip-bad]
// [--skip-duplicates] [INPUT]: makes a catalogue from a song list. Exit
// status 0 written, 1 errors in the list (nothing written), 2 the list cannot
// be read or the catalogue not written, or bad usage.
#include "catalogue/song_list.h"
#include "catalogue/whole_file.h"
#include "catalogue/xlsx_module.h"
#include "model/version.h"
#include "util/cli_options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int exitWritten = 0, exitListErrors = 1, exitCannot = 2;

constexpr cli::Program program{
    "tunedeck-import",
    "usage: tunedeck-import [-o FILE] [--from-encoding NAME] [--substitute]\n"
    "                       [--skip-bad] [--skip-duplicates] [INPUT]\n"
    "       tunedeck-import --help | --version\n"
    "Makes a catalogue for the finder from a song list (CSV or TSV, its first row\n"
    "naming the columns, or an Excel workbook's first sheet) read from INPUT or\n"
    "standard input, and writes it to FILE\n"
    "or to standard output. The list may be UTF-8, UTF-16 with a byte-order mark\n"
    "or Shift-JIS, found out from its bytes; --from-encoding names another (as\n"
    "iconv names it).\n"
    "  --substitute       write what the catalogue cannot hold as near as it can:\n"
    "                     〓 for a character Shift-JIS lacks, ＂ for a double quote\n"
    "                     before a comma, a space for a line break; each said\n"
    "  --skip-bad         leave out each song with an error and write the rest\n"
    "  --skip-duplicates  leave out a song the same as an earlier one (title,\n"
    "                     artist and numbers)\n"
    "Each message names the song by its row (the first row, the column names,\n"
    "is row 1) and its title. Messages and a summary go to standard error; the\n"
    "last line counts the songs written, changed and left out.\n"
    "Exit status: 0 written, 1 errors in the list (nothing written), 2 cannot\n"
    "read or write, or bad usage.\n"};

int importOption(void *context, int argc, const char *const *argv, int at) {
    auto &options = *static_cast<songlist::ImportOptions *>(context);
    const std::string_view option = argv[at];
    if (option == "--substitute") {
        options.substitute = true;
        return 1;
    }
    if (option == "--skip-bad") {
        options.skipBad = true;
        return 1;
    }
    if (option == "--skip-duplicates") {
        options.skipDuplicates = true;
        return 1;
    }
    if (option == "--from-encoding") {
        if (at + 1 == argc || *argv[at + 1] == 0)
            cli::usageError(program, "--from-encoding wants a NAME");
        options.fromEncoding = argv[at + 1];
        return 2;
    }
    return 0;
}

struct Run {
    std::string name;         // the list's name in messages
    bool skipBad = false;     // --skip-bad: a song's error leaves it out
    songlist::Import import;  // the import in hand
    wholefile::Output output; // where the catalogue goes
    long errors = 0;          // errors said so far
};

// "list.csv: row 11 「title」: warning: what happened", the row as a
// spreadsheet numbers it; a message about no row names the file's line.
void sayMessage(const Run &run, const songlist::Message &m) {
    std::string where = run.name;
    if (m.row > 0)
        where += ": row " + std::to_string(m.row);
    else if (m.line > 0)
        where += ": line " + std::to_string(m.line);
    if (!m.song.empty()) where += " 「" + m.song + "」";
    const char *kind = !m.error ? "warning" : m.leftOut && run.skipBad ? "left out" : "error";
    std::fprintf(stderr, "%s: %s: %s\n", where.c_str(), kind, m.text.c_str());
}

// The last line: what was written, or why nothing was, and the counts.
void sayCounts(const Run &run, bool written) {
    const songlist::Import &im = run.import;
    auto songs = [](long n) { return std::to_string(n) + (n == 1 ? " song" : " songs"); };
    const long all = im.songs + im.leftOut;
    std::string line;
    if (written) {
        line = songs(im.songs) + " written to " + run.output.shown + "; " +
               std::to_string(im.songs) + " written, " + std::to_string(im.changed) + " changed, " +
               std::to_string(im.leftOut) + " left out";
    } else if (im.listErrors == 0 && im.songErrors > 0) {
        line = "nothing written: " + songs(im.songErrors) +
               (im.songErrors == 1 ? " has" : " have") +
               " errors; --skip-bad would write the other " + songs(im.songs) +
               "; 0 written, 0 changed, " + std::to_string(all) + " left out";
    } else {
        line = std::to_string(run.errors) + (run.errors == 1 ? " error" : " errors") +
               ", nothing written; 0 written, 0 changed, " + std::to_string(all) + " left out";
    }
    std::fprintf(stderr, "tunedeck-import: %s\n", line.c_str());
}

// Says the messages so far and writes the catalogue made so far.
bool takeWhatIsMade(Run &run) {
    for (const songlist::Message &m : run.import.messages) {
        run.errors += m.error;
        sayMessage(run, m);
    }
    run.import.messages.clear();
    // Written even when the import has failed (the output is then thrown
    // away): a song listed twice is held to the earlier one's line there.
    if (run.import.catalogue.empty()) return true;
    const bool ok = wholefile::writeOutput(program, run.output, run.import.catalogue);
    run.import.catalogue.clear();
    return ok;
}

// The bytes of the catalogue written so far, read again from the output.
bool readWritten(void *context, long long offset, std::size_t length, std::string &out) {
    return wholefile::readAt(static_cast<const Run *>(context)->output.fd, offset, length, out);
}

// The output goes first, because endBySignal does not return and a named temporary file would stay
// behind.
[[noreturn]] void endBy(Run &run, int signal) {
    wholefile::abandonOutput(run.output);
    wholefile::endBySignal(signal);
}

// A workbook's rows, fed to the import as CSV: a row the sheet skips is a
// blank row, so that the import numbers rows as the sheet does.
struct SheetFeed {
    Run *run;                         // the import and its output
    long nextRow;                     // the row the import takes next
    std::string csv;                  // rows made and not yet fed
    bool written;                     // no write has failed
    bool started;                     // the import has begun, at the sheet's first row with a cell
    songlist::ImportOptions *options; // for the first row's number
};

bool feedSheet(SheetFeed &f) {
    songlist::importFeed(f.run->import, f.csv);
    f.csv.clear();
    f.written = f.written && takeWhatIsMade(*f.run);
    return f.written && !f.run->import.stopped && wholefile::caughtSignal() == 0;
}

bool sheetRow(void *context, long row, const std::vector<std::string> &cells,
              const std::vector<songlist::XlsxCellNote> &notes) {
    auto &f = *static_cast<SheetFeed *>(context);
    if (!f.started) {
        f.options->firstRow = row;
        songlist::importStart(f.run->import, *f.options);
        f.nextRow = row;
        f.started = true;
    }
    for (; f.nextRow < row; ++f.nextRow)
        f.csv += "\r\n";
    for (const songlist::XlsxCellNote &note : notes)
        songlist::importCellNote(f.run->import, row, note.column, note.what);
    for (std::size_t c = 0; c < cells.size(); ++c) {
        if (c) f.csv += ',';
        songlist::writeCsvField(f.csv, cells[c], ',', false);
    }
    f.csv += "\r\n";
    ++f.nextRow;
    return f.csv.size() < (1 << 16) || feedSheet(f);
}

// Reads a workbook into the import; 0, or the exit status when it cannot be read.
int importWorkbook(Run &run, const std::string &path, songlist::ImportOptions options) {
    options.fromEncoding = "UTF-8"; // what expat gives
    options.formulaGuards = false;  // a cell's apostrophe is its own
    options.listBytes = 0;          // the workbook's size says little of its rows'
    SheetFeed feed{&run, 1, {}, true, false, &options};
    std::string error;
    const songlist::XlsxFunctions *xlsx = songlist::xlsxFunctions(error);
    if (!xlsx) {
        std::fprintf(stderr, "tunedeck-import: %s is an Excel workbook, which cannot be read: %s\n",
                     run.name.c_str(), error.c_str());
        wholefile::abandonOutput(run.output);
        return exitCannot;
    }
    const bool read = xlsx->read(path, sheetRow, &feed, error);
    if (wholefile::caughtSignal()) endBy(run, wholefile::caughtSignal());
    if (!read) {
        std::fprintf(stderr, "tunedeck-import: %s cannot be read: %s\n", run.name.c_str(),
                     error.c_str());
        wholefile::abandonOutput(run.output);
        return exitCannot;
    }
    if (!feed.started) songlist::importStart(run.import, options);
    if (!feed.csv.empty()) feedSheet(feed);
    if (feed.written && !run.import.stopped) songlist::importFinish(run.import);
    if (!feed.written || !takeWhatIsMade(run)) {
        wholefile::abandonOutput(run.output);
        return exitCannot;
    }
    if (!run.import.summary.empty())
        run.import.summary[0] = "read as an Excel workbook (its first sheet)";
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    songlist::ImportOptions options;
    options.writer = std::string("tunedeck-import ") + td::version;
    const wholefile::InputOutput io =
        wholefile::inputOutput(program, argc, argv, "song list", importOption, &options);
    if ((io.output.empty() || io.output == "-") && ::isatty(1))
        cli::usageError(program, "will not write a catalogue to a terminal: name a FILE with -o");
    wholefile::catchEndingSignals();

    Run run;
    run.skipBad = options.skipBad;
    run.import.readTaken = readWritten;
    run.import.takenContext = &run;
    const bool standardInput = io.input.empty() || io.input == "-";
    run.name = standardInput ? "standard input" : io.input;
    std::string why;
    const int fd = standardInput ? 0 : wholefile::openInput(io.input, false, why);
    if (fd < 0) {
        if (wholefile::caughtSignal()) wholefile::endBySignal(wholefile::caughtSignal());
        std::fprintf(stderr, "tunedeck-import: %s cannot be read: %s\n", run.name.c_str(),
                     why.c_str());
        return exitCannot;
    }
    struct stat input {};
    if (::fstat(fd, &input) != 0 || S_ISDIR(input.st_mode)) {
        std::fprintf(stderr, "tunedeck-import: %s cannot be read: %s\n", run.name.c_str(),
                     S_ISDIR(input.st_mode) ? "it is a directory" : std::strerror(errno));
        return exitCannot;
    }
    if (const std::optional<int> status = wholefile::openOutputOrStatus(
            program, io.output, input.st_dev, input.st_ino, run.output, exitCannot))
        return *status;

    if (S_ISREG(input.st_mode)) options.listBytes = input.st_size;
    char magic[4] = {};
    const bool workbook = S_ISREG(input.st_mode) && ::pread(fd, magic, sizeof magic, 0) == 4 &&
                          songlist::looksLikeZip({magic, sizeof magic});
    constexpr std::size_t piece = 1 << 17; // bytes read at a time
    bool written = true;
    if (workbook) {
        ::close(fd);
        if (const int status = importWorkbook(run, io.input, options)) return status;
    } else {
        songlist::importStart(run.import, options);
    }
    while (!workbook && !run.import.stopped) {
        const ssize_t n = ::read(fd, songlist::importRoom(run.import, piece), piece);
        const int readError = errno;
        songlist::importFed(run.import, n > 0 ? static_cast<std::size_t>(n) : 0);
        if (wholefile::caughtSignal()) endBy(run, wholefile::caughtSignal());
        if (n == 0) break;
        if (n < 0) {
            if (readError == EINTR) continue;
            std::fprintf(stderr, "tunedeck-import: %s cannot be read: %s\n", run.name.c_str(),
                         std::strerror(readError));
            wholefile::abandonOutput(run.output);
            return exitCannot;
        }
        written = written && takeWhatIsMade(run);
        if (!written) break;
    }
    if (!workbook && written && !run.import.stopped) songlist::importFinish(run.import);
    written = written && takeWhatIsMade(run);
    if (wholefile::caughtSignal()) endBy(run, wholefile::caughtSignal());
    for (const std::string &line : run.import.summary)
        std::fprintf(stderr, "tunedeck-import: %s\n", line.c_str());
    if (!written) {
        wholefile::abandonOutput(run.output);
        return exitCannot;
    }
    if (run.import.failed) {
        wholefile::abandonOutput(run.output);
        sayCounts(run, false);
        return exitListErrors;
    }
    if (!wholefile::finishOutput(program, run.output)) {
        wholefile::abandonOutput(run.output);
        if (wholefile::caughtSignal()) wholefile::endBySignal(wholefile::caughtSignal());
        return exitCannot;
    }
    sayCounts(run, true);
    return exitWritten;
}
