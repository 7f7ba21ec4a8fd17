/*
 * Turns a catalogue of Shift-JIS lines into a UTF-8 song list, either as CSV text gathered in an
 * Export or as rows of cells handed to its onRow. exportFile reads a descriptor and
 * exportCatalogue bytes in memory, but both take the same path: exportStart, then readHeader,
 * readPage for page after page, and readFinish. The tdread reader calls exportLine back for the
 * lines it finds, and an ExportPass carries the output, the stop flag and the working buffers
 * between those calls.
 */
#include "catalogue/song_list.h"

#include "catalogue/catalogue_read.h"
#include "catalogue/column_names.h"
#include "catalogue/sjis_text.h"
#include "model/catalogue_format.h"
#include "search/parser.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unistd.h>

namespace songlist {

namespace {

// Both exports hand readPage pieces of this size; a shorter piece tells them that the input has
// ended.
constexpr long pageBytes = static_cast<long>(td::catalogueTextPage);

// Serves as the reader's context, so it must outlive the reading. song, utf8 and row hold nothing
// between lines that matters; keeping them here lets their memory be used again.
struct ExportPass {
    Export *out;                                         // what the export gives
    long fileSize;                                       // the catalogue's length
    bool (*drain)(void *context, Export &out) = nullptr; // takes what is made, or stops
    void *context = nullptr;                             // handed to drain
    bool stopped = false;                                // drain said to stop
    td::CatalogueLine song{};                            // the line in hand, parsed
    std::string utf8;                                    // a column in UTF-8
    std::string row;                                     // the row in hand
};

void exportLine(void *context, const tdread::FileLine &l) {
    auto &pass = *static_cast<ExportPass *>(context);
    if (pass.stopped) return;
    Export &out = *pass.out;
    if (l.pageZero >= 0) {
        // Pages are counted from the header's end. With a header of H bytes, a zero at H +
        // pageBytes + 5 gives a page start of H + pageBytes and pageBytes - 5 bytes skipped, the
        // zero included; if the file ends 20 bytes into that page, 15.
        const long pageStart = td::catalogueHeaderSize +
                               (l.pageZero - td::catalogueHeaderSize) / pageBytes * pageBytes;
        const long skipped = std::min(pageStart + pageBytes, pass.fileSize) - l.pageZero;
        out.messages.push_back(Message{l.number, false,
                                       "a zero byte at offset " + std::to_string(l.pageZero) +
                                           ": the finder skips the rest of its page, " +
                                           std::to_string(skipped) +
                                           " bytes, and the songs in them are not exported"});
    }
    if (l.finder) {
        td::CatalogueLine &song = pass.song;
        td::parseCatalogueLine(l.finder->text, song);
        if (song.title[0] != 0) { // else the finder takes no song from this line
            // In the order of the first columns of exportColumnNames, since one index serves both.
            const char *const texts[] = {song.title,   song.titleReading1,  song.titleReading2,
                                         song.artist,  song.artistReading1, song.artistReading2,
                                         song.column7, song.column8};
            const std::vector<std::string> &names = exportColumnNames();
            std::string &row = pass.row;
            row.clear();
            pass.out->cells.clear();
            // Adds one cell to the row in hand. Undecodable bytes give one warning per cell,
            // however many there are, and the cell is still written.
            auto field = [&](int column, std::string_view sjis, bool quoted) {
                bool replaced = false;
                utf8OfSjis(sjis, pass.utf8, replaced);
                if (replaced)
                    out.messages.push_back(
                        Message{l.number, false,
                                "column " + std::to_string(column + 1) + " (" +
                                    names[static_cast<std::size_t>(column)] +
                                    "): bytes with no character, written as U+FFFD"});
                if (out.onRow) { // a cell is text as it is: no guard
                    out.cells.push_back(pass.utf8);
                    return;
                }
                if (column > 0) row += ',';
                // The apostrophe goes in before writeCsvField, so that it lands inside any quotes.
                if (needsFormulaGuard(pass.utf8)) pass.utf8.insert(0, 1, '\'');
                writeCsvField(row, pass.utf8, ',', quoted);
            };
            for (int c = 0; c < td::textColumnCount; ++c) {
                std::string_view t = texts[c];
                // One quote at most comes off each end, as writeCsvField puts its own around the
                // text: "Abc" in the catalogue is passed on as Abc. A text that is a single quote
                // becomes empty.
                if (t.starts_with('"')) t.remove_prefix(1);
                if (t.ends_with('"')) t.remove_suffix(1);
                field(c, t, true);
            }
            for (int m = 0; m < td::machineCount; ++m)
                field(td::textColumnCount + m, song.numbers[m], false);
            field(td::separatorCount, song.memo, true);
            if (out.onRow) {
                pass.stopped = !out.onRow(out.rowContext, out.cells);
            } else {
                out.list += row;
                out.list += "\r\n";
            }
            ++out.songs;
        }
    }
    // Drains at 64 KiB of text or at once for a message. drain has to empty both, or the next line
    // calls it again; with onRow the list stays empty, so only messages lead here.
    if (pass.drain && (out.list.size() >= (1 << 16) || !out.messages.empty()))
        pass.stopped = !pass.drain(pass.context, out);
}

void exportStart(ExportPass &pass, tdread::ReadPass &read, Export &out, long fileSize) {
    // The caller's sink is kept while everything else in out starts afresh, so an Export can be
    // used again.
    const ExportRowSink onRow = out.onRow;
    void *const rowContext = out.rowContext;
    out = Export{"\xEF\xBB\xBF", {}, 0, onRow, rowContext, {}};
    const std::vector<std::string> &names = exportColumnNames();
    if (onRow) {
        // The byte-order mark belongs to CSV text alone; onRow gets the column names as its first
        // row instead.
        out.list.clear();
        pass.stopped = !onRow(rowContext, names);
    } else {
        for (std::size_t c = 0; c < names.size(); ++c) {
            if (c) out.list += ',';
            writeCsvField(out.list, names[c], ',', false);
        }
        out.list += "\r\n";
    }
    pass.out = &out;
    pass.fileSize = fileSize;
    read.context = &pass;
    read.onStart = nullptr;
    read.onLine = exportLine;
    tdread::readStart(read, fileSize);
}

} // namespace

// Reads from the descriptor's current position and leaves it open. False means a read failed, or
// drain refused while a read was interrupted; a stop asked for from exportLine still returns true.
bool exportFile(int fd, long fileSize, Export &out, bool (*drain)(void *context, Export &out),
                void *context) {
    ExportPass pass;
    pass.drain = drain;
    pass.context = context;
    auto read = std::make_unique<tdread::ReadPass>();
    exportStart(pass, *read, out, fileSize);
    // Shared by all calls, so two must not overlap. The header is read into it too and must not be
    // longer than a page.
    static char buffer[pageBytes];
    // Repeats short reads until want bytes are in; true with got below want means the file ended.
    auto fill = [&](std::size_t want, std::size_t &got) {
        got = 0;
        while (got < want) {
            const ssize_t r = ::read(fd, buffer + got, want - got);
            if (r == 0) break;
            if (r < 0) {
                if (errno == EINTR) {
                    // An interrupted read gives the caller a chance to stop before it is tried
                    // again.
                    if (pass.drain && !pass.drain(pass.context, out)) return false;
                    continue;
                }
                return false;
            }
            got += static_cast<std::size_t>(r);
        }
        return true;
    };
    std::size_t got = 0;
    if (!fill(td::catalogueHeaderSize, got)) return false;
    tdread::readHeader(*read, {buffer, got});
    if (got == static_cast<std::size_t>(td::catalogueHeaderSize)) {
        // A file that ends exactly on a page boundary gets one last, empty page: after two full
        // pages, readPage is called a third time with 0 bytes.
        do {
            if (!fill(pageBytes, got)) return false;
            tdread::readPage(*read, {buffer, got});
        } while (got == static_cast<std::size_t>(pageBytes) && !pass.stopped);
    }
    if (!pass.stopped) tdread::readFinish(*read);
    // Hands over what has gathered since the last drain; its answer no longer matters.
    if (drain && !pass.stopped) drain(context, out);
    return true;
}

// No drain or onRow is set, so the whole list and its messages stay in the result. The loop ends
// on a short or empty page, as in exportFile.
Export exportCatalogue(std::string_view file) {
    Export out;
    ExportPass pass;
    auto read = std::make_unique<tdread::ReadPass>();
    exportStart(pass, *read, out, static_cast<long>(file.size()));
    tdread::readHeader(*read,
                       file.substr(0, std::min<std::size_t>(file.size(), td::catalogueHeaderSize)));
    if (file.size() >= static_cast<std::size_t>(td::catalogueHeaderSize))
        for (std::size_t at = td::catalogueHeaderSize;;) {
            const std::string_view page =
                file.substr(at, std::min<std::size_t>(file.size() - at, pageBytes));
            tdread::readPage(*read, page);
            at += page.size();
            if (page.size() != static_cast<std::size_t>(pageBytes)) break;
        }
    tdread::readFinish(*read);
    return out;
}

} // namespace songlist
