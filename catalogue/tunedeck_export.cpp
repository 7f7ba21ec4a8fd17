// tunedeck-export [-o FILE] [CATALOGUE]: writes the songs of a catalogue,
// read as the finder reads them, as a UTF-8 CSV song list. Exit status 0
// written, 2 the catalogue cannot be read or the list not written, or bad usage.
#include "catalogue/column_names.h"
#include "catalogue/song_list.h"
#include "catalogue/whole_file.h"
#include "catalogue/xlsx_module.h"
#include "model/catalogue_format.h"
#include "util/cli_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns a catalogue into a song list, as CSV or as a workbook, in one pass. songlist::exportFile
// reads the open catalogue and calls drain as text and messages pile up; for a workbook the rows
// go to bookRow instead, into a temporary file that finishBook then copies to the output. Both
// callbacks share one Run, whose written flag stays false after the first failure and, like a
// caught signal, makes them return false to stop the export. The output is finished only when
// everything before it succeeded, and abandoned otherwise.
constexpr int exitWritten = 0, exitCannot = 2;

constexpr cli::Program program{
    "tunedeck-export", "usage: tunedeck-export [-o FILE] [CATALOGUE]\n"
                       "       tunedeck-export --help | --version\n"
                       "Writes the songs of CATALOGUE (default tunedeck.csv), read as the finder\n"
                       "reads them, to FILE or standard output as a UTF-8 CSV song list that\n"
                       "tunedeck-import makes into a catalogue again. A text that a spreadsheet\n"
                       "would take for a formula gets an apostrophe before it. A FILE named\n"
                       "*.xlsx gets an Excel workbook instead, every cell text. Warnings, and the\n"
                       "number of songs, go to standard error.\n"
                       "Exit status: 0 written, 2 cannot read or write, or bad usage.\n"};

struct Run {
    std::string name;                              // the catalogue's name in messages
    wholefile::Output output;                      // where the list goes
    bool written = true;                           // no write has failed
    // Its state stays null until the module's start succeeds, which main tests before any row is
    // sent.
    songlist::XlsxWriter book{nullptr, 0};         // the workbook being written, for a *.xlsx FILE
    std::string bookPath;                          // its own temporary file
    std::string bookError;                         // why a row could not be written
    const songlist::XlsxFunctions *xlsx = nullptr; // the workbook module, for a *.xlsx FILE
};

bool bookRow(void *context, const std::vector<std::string> &cells) {
    auto &run = *static_cast<Run *>(context);
    // Once a row has failed, the short circuit keeps later rows from the writer, so bookError
    // keeps the first failure's reason.
    run.written = run.written && run.xlsx->row(run.book, cells, run.bookError);
    return run.written && wholefile::caughtSignal() == 0;
}

// Whether the output is to be a workbook: a file named *.xlsx.
bool workbookNamed(const std::string &name) {
    // A shorter name has no five-character ending to take, and substr would be given a
    // wrapped-around position. The empty name is caught here too, and gets CSV.
    if (name.size() < 5) return false;
    std::string end = name.substr(name.size() - 5);
    // Only ASCII capitals are folded, whatever the locale: LIST.XLSX ends in .xlsx after this and
    // counts as a workbook.
    for (char &c : end)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return end == ".xlsx";
}

// The workbook made in its temporary file, copied to the output as the CSV
// would be; the temporary file is removed either way.
bool finishBook(Run &run) {
    std::string error;
    // The workbook has to be finished before it is opened for reading below.
    bool ok = run.xlsx->finish(run.book, error);
    if (!ok)
        std::fprintf(stderr, "tunedeck-export: the workbook cannot be written: %s\n",
                     error.c_str());
    std::FILE *made = ok ? std::fopen(run.bookPath.c_str(), "rb") : nullptr;
    if (ok && !made) {
        std::fprintf(stderr, "tunedeck-export: the workbook cannot be read back: %s\n",
                     std::strerror(errno));
        ok = false;
    }
    static char buffer[1 << 16];
    // ok is tested before fread, so a null made is never read, and a failed write ends the copy. A
    // workbook of 100,000 bytes goes out as 65,536 and then 34,464.
    for (std::size_t n; ok && (n = std::fread(buffer, 1, sizeof buffer, made)) > 0;)
        ok = wholefile::writeOutput(program, run.output, {buffer, n});
    if (made) std::fclose(made);
    ::unlink(run.bookPath.c_str());
    return ok;
}

bool drain(void *context, songlist::Export &out) {
    auto &run = *static_cast<Run *>(context);
    for (const songlist::Message &m : out.messages)
        std::fprintf(stderr, "%s:%ld: warning: %s\n", run.name.c_str(), m.line, m.text.c_str());
    // Taken messages must be cleared here, or the next call would print them again.
    out.messages.clear();
    if (run.written && !out.list.empty())
        run.written = wholefile::writeOutput(program, run.output, out.list);
    // Cleared even when nothing was written, so that the list does not grow in memory after a
    // failure. For a workbook it is empty already.
    out.list.clear();
    return run.written && wholefile::caughtSignal() == 0;
}

} // namespace

int main(int argc, char **argv) {
    const wholefile::InputOutput io = wholefile::inputOutput(program, argc, argv, "catalogue");
    wholefile::catchEndingSignals();
    Run run;
    run.name = io.input.empty() ? td::catalogueFileName : io.input;
    std::string why;
    const int fd = wholefile::openInput(run.name, true, why);
    struct stat input {};
    // A failed fstat is told by why alone, since fd is still valid; the test below therefore looks
    // at both.
    if (fd >= 0 && ::fstat(fd, &input) != 0) why = std::strerror(errno);
    if (fd < 0 || !why.empty()) {
        std::fprintf(stderr, "tunedeck-export: %s cannot be read: %s\n", run.name.c_str(),
                     why.c_str());
        return exitCannot;
    }
    // The device and inode come from the fstat above and identify the catalogue whatever path
    // names it. A status returned here ends the run before any export starts.
    if (const std::optional<int> status = wholefile::openOutputOrStatus(
            program, io.output, input.st_dev, input.st_ino, run.output, exitCannot))
        return *status;
    songlist::Export out;
    const bool book = workbookNamed(io.output);
    if (book) {
        std::string error;
        run.xlsx = songlist::xlsxFunctions(error);
        if (!run.xlsx) {
            std::fprintf(stderr, "tunedeck-export: the workbook cannot be made: %s\n",
                         error.c_str());
            wholefile::abandonOutput(run.output);
            return exitCannot;
        }
        // An empty TMPDIR counts as unset.
        const char *tmp = std::getenv("TMPDIR");
        std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/tunedeck-export-XXXXXX";
        // mkstemp replaces the X's in place, so path holds the real name afterwards, and the file
        // already exists when the module is given that path.
        const int made = ::mkstemp(path.data());
        if (made >= 0) {
            ::close(made);
            run.bookPath = path;
            run.book = run.xlsx->start(path, songlist::exportColumnNames().size(), error);
        }
        // Either step may have failed: errno tells why for mkstemp, error for start. The temporary
        // file is removed only if it was made.
        if (made < 0 || !run.book.state) {
            std::fprintf(stderr, "tunedeck-export: the workbook cannot be made: %s\n",
                         made < 0 ? std::strerror(errno) : error.c_str());
            if (made >= 0) ::unlink(path.c_str());
            wholefile::abandonOutput(run.output);
            return exitCannot;
        }
        // With onRow set, out.list stays empty and drain only passes on messages.
        out.onRow = bookRow;
        out.rowContext = &run;
    }
    const bool read = songlist::exportFile(fd, static_cast<long>(input.st_size), out, drain, &run);
    // Saved at once, because the printing, finishing and unlinking below may change errno before
    // it is reported.
    const int readError = errno;
    if (book && !run.bookError.empty())
        std::fprintf(stderr, "tunedeck-export: the workbook cannot be written: %s\n",
                     run.bookError.c_str());
    if (book && (!read || !run.written || wholefile::caughtSignal())) {
        std::string ignored;
        // The writer is finished on this path as well, but its error is dropped: the run has
        // already failed or been interrupted.
        run.xlsx->finish(run.book, ignored);
        ::unlink(run.bookPath.c_str());
    } else if (book) {
        run.written = finishBook(run);
    }
    // Comes after the temporary workbook is removed and before the other failures, so that an
    // interrupted run ends by its signal and not with status 2.
    if (wholefile::caughtSignal()) {
        wholefile::abandonOutput(run.output);
        wholefile::endBySignal(wholefile::caughtSignal());
    }
    if (!read) {
        std::fprintf(stderr, "tunedeck-export: %s cannot be read: %s\n", run.name.c_str(),
                     std::strerror(readError));
        wholefile::abandonOutput(run.output);
        return exitCannot;
    }
    // finishOutput is not called after a failed write; if it fails itself, the output is abandoned
    // just the same.
    if (!run.written || !wholefile::finishOutput(program, run.output)) {
        wholefile::abandonOutput(run.output);
        return exitCannot;
    }
    std::fprintf(stderr, "tunedeck-export: %ld song%s exported\n", out.songs,
                 out.songs == 1 ? "" : "s");
    return exitWritten;
}
