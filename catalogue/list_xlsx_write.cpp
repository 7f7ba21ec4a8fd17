// Writing a song list as a workbook. libxlsxwriter makes every part of it
// but the sheet's rows; those are written here as the same XML its
// constant-memory mode writes, deflated by zlib in a few threads at once, and
// put into the workbook's zip by minizip. Why: libxlsxwriter deflates the
// sheet in one thread at its fixed level, which took nearly all of an export.
// One difference on purpose: a text's underscore that begins the letters of
// an escape is written as _x005F_, so that the text is read back as it is.
#include "catalogue/list_xlsx.h"

#include "catalogue/list_xlsx_parts.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zlib.h>

namespace songlist {

namespace {

// How hard the sheet is deflated: the fastest level, as the rows' XML is
// mostly the same few tags, which it packs nearly as well as the default.
constexpr int packLevel = 1;
// The rows' XML is handed to the threads in pieces of about this size.
constexpr std::size_t pieceBytes = std::size_t{1} << 20;
// At most this many threads deflate.
constexpr unsigned mostPackers = 4;
// The most characters a cell holds (lxw_strerror's figure for a longer one).
constexpr std::size_t longestText = 32767;
// No column yet.
constexpr std::size_t noColumn = ~std::size_t{0};

// A piece of the sheet's XML and what it deflates to: raw deflate, ended by
// a sync flush (or finished, for the last), so that pieces are one stream
// when put one after another.
struct Piece {
    std::string xml;      // the XML
    std::string packed;   // it deflated
    std::size_t size = 0; // the XML's size, kept once the XML is let go
    uLong crc = 0;        // the XML's CRC-32
    bool last = false;    // it ends the stream
    bool taken = false;   // a thread is deflating it
    bool done = false;    // packed and crc are ready
};

// Starts z, zeroed, as a raw deflate at packLevel: every piece's, so that they join up.
bool startDeflate(z_stream &z) {
    return deflateInit2(&z, packLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

// Deflates a piece with the stream given, reset for it; false when zlib fails.
bool pack(z_stream &z, Piece &p) {
    if (deflateReset(&z) != Z_OK) return false;
    p.crc =
        crc32(0, reinterpret_cast<const Bytef *>(p.xml.data()), static_cast<uInt>(p.xml.size()));
    p.packed.resize(deflateBound(&z, static_cast<uLong>(p.xml.size())) + 16);
    z.next_in = reinterpret_cast<Bytef *>(p.xml.data());
    z.avail_in = static_cast<uInt>(p.xml.size());
    z.next_out = reinterpret_cast<Bytef *>(p.packed.data());
    z.avail_out = static_cast<uInt>(p.packed.size());
    const int e = deflate(&z, p.last ? Z_FINISH : Z_SYNC_FLUSH);
    if (z.avail_in != 0 || (p.last ? e != Z_STREAM_END : e != Z_OK)) return false;
    p.packed.resize(p.packed.size() - z.avail_out);
    p.packed.shrink_to_fit();
    p.size = p.xml.size();
    std::string().swap(p.xml); // only its size is needed now
    return true;
}

} // namespace

struct XlsxWriterState {
    std::string path;                            // where the workbook goes
    std::string partsPath;                       // libxlsxwriter's workbook, rows left out
    lxw_workbook *book;                          // libxlsxwriter's workbook
    std::size_t columns;                         // the columns that are text
    std::string style;                           // the text format's index, as the s of a cell
    std::string rows;                            // rows' XML not yet handed out
    std::string escaped;                         // the cell in hand's text, escaped
    std::deque<std::unique_ptr<Piece>> pieces;   // handed out, not yet spooled, in order
    std::mutex lock;                             // guards pieces, closing and failed
    std::condition_variable toPack;              // a piece is handed out, or closing
    std::condition_variable packed;              // a piece is done
    std::vector<std::thread> packers;            // the threads that deflate
    bool closing = false;                        // no more pieces come
    bool failed = false;                         // zlib or the spool failed
    std::FILE *spool = nullptr;                  // the deflated rows, in order
    uLong crc = 0;                               // the CRC-32 of the rows spooled
    std::uint64_t size = 0;                      // their size
    long firstRow = -1, lastRow = -1;            // rows with a cell (0 is the header)
    std::size_t firstColumn = 0, lastColumn = 0; // columns with a cell or a format
};

namespace {

void packerLoop(XlsxWriterState &s) {
    z_stream z{};
    const bool ready = startDeflate(z);
    std::unique_lock<std::mutex> hold(s.lock);
    for (;;) {
        Piece *next = nullptr;
        for (const auto &p : s.pieces)
            if (!p->taken) {
                next = p.get();
                break;
            }
        if (!next) {
            if (s.closing) break;
            s.toPack.wait(hold);
            continue;
        }
        next->taken = true;
        hold.unlock();
        const bool ok = ready && pack(z, *next);
        hold.lock();
        next->done = true;
        s.failed = s.failed || !ok;
        s.packed.notify_all();
    }
    if (ready) deflateEnd(&z);
}

// Writes the pieces done at the front to the spool, waiting for them until
// at most keep are left. Holds the lock.
void spoolDone(XlsxWriterState &s, std::unique_lock<std::mutex> &hold, std::size_t keep) {
    for (;;) {
        while (!s.pieces.empty() && s.pieces.front()->done) {
            const Piece &p = *s.pieces.front();
            s.failed = s.failed ||
                       std::fwrite(p.packed.data(), 1, p.packed.size(), s.spool) != p.packed.size();
            s.crc = crc32_combine(s.crc, p.crc, static_cast<z_off_t>(p.size));
            s.size += p.size;
            s.pieces.pop_front();
        }
        if (s.pieces.size() <= keep) return;
        s.packed.wait(hold);
    }
}

// Hands the rows' XML in hand to the threads; with drain, waits until every
// piece is spooled, else only while too many are in hand.
void handOut(XlsxWriterState &s, bool drain) {
    auto piece = std::make_unique<Piece>();
    piece->xml.swap(s.rows);
    s.rows.reserve(pieceBytes + pieceBytes / 4);
    std::unique_lock<std::mutex> hold(s.lock);
    s.pieces.push_back(std::move(piece));
    s.toPack.notify_one();
    spoolDone(s, hold, drain ? 0 : 2 * s.packers.size());
}

void stopPackers(XlsxWriterState &s) {
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.closing = true;
        s.toPack.notify_all();
    }
    for (std::thread &t : s.packers)
        t.join();
    s.packers.clear();
}

// A column's letters: 0 is A, 26 is AA.
void appendColumn(std::string &out, std::size_t column) {
    char letters[8];
    int n = 0;
    for (std::size_t c = column + 1; c > 0; c = (c - 1) / 26)
        letters[n++] = static_cast<char>('A' + (c - 1) % 26);
    while (n > 0)
        out += letters[--n];
}

// Whether a byte is written otherwise in a cell: &, < and > as entities, a
// control character but tab and line feed as _xHHHH_, as libxlsxwriter does.
bool escaped(char byte) {
    const auto c = static_cast<unsigned char>(byte);
    return c == '&' || c == '<' || c == '>' || (c < 0x20 && c != '\t' && c != '\n');
}

// Whether the underscore at text[i] would be read as the start of an
// escape: "_xHHHH" followed by an underscore or by a byte written as an
// escape (which starts with one).
bool readAsEscape(const std::string &text, std::size_t i) {
    if (xlsxparts::escapedUnit(text, i) < 0 || i + 6 >= text.size()) return false;
    const char next = text[i + 6];
    return next == '_' || (next != '&' && next != '<' && next != '>' && escaped(next));
}

// Whether a text is written in a cell as it is.
bool plain(const std::string &text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (escaped(text[i]) || (text[i] == '_' && readAsEscape(text, i))) return false;
    return true;
}

// A text as it is written in a cell.
void appendEscaped(std::string &out, const std::string &text) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '_' && readAsEscape(text, i)) {
            out.append(text, from, i - from);
            from = i + 1;
            out += "_x005F_";
            continue;
        }
        if (!escaped(text[i])) continue;
        out.append(text, from, i - from);
        from = i + 1;
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "_x%04X_", c);
            out += code;
        }
    }
    out.append(text, from, std::string::npos);
}

bool spaceAt(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Characters in UTF-8 text: its bytes that begin one.
std::size_t characters(const std::string &text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Deflates text with a stream of its own, as a sync-flushed piece or the last.
bool packText(const std::string &text, bool last, Piece &out) {
    z_stream z{};
    if (!startDeflate(z)) return false;
    out.xml = text;
    out.last = last;
    const bool ok = pack(z, out);
    deflateEnd(&z);
    return ok;
}

// libxlsxwriter's sheet with the rows put in: before them, its XML up to
// its empty sheetData, the dimension made the rows'; after them, the rest.
bool splitSheet(const XlsxWriterState &s, const std::string &sheet, std::string &before,
                std::string &after) {
    const std::string empty = "<sheetData/>";
    const std::size_t at = sheet.find(empty);
    const std::size_t dimension = sheet.find("<dimension ref=\"");
    const std::size_t dimensionEnd =
        dimension == std::string::npos ? std::string::npos : sheet.find("\"/>", dimension);
    if (at == std::string::npos || dimensionEnd == std::string::npos || dimensionEnd > at)
        return false;
    const long firstRow = s.firstRow < 0 ? 0 : s.firstRow, lastRow = s.lastRow < 0 ? 0 : s.lastRow;
    std::string ref;
    const std::size_t firstColumn = s.firstColumn == noColumn ? 0 : s.firstColumn;
    appendColumn(ref, firstColumn);
    ref += std::to_string(firstRow + 1);
    if (firstRow != lastRow || firstColumn != s.lastColumn) {
        ref += ':';
        appendColumn(ref, s.lastColumn);
        ref += std::to_string(lastRow + 1);
    }
    before = sheet.substr(0, dimension) + "<dimension ref=\"" + ref +
             sheet.substr(dimensionEnd, at - dimensionEnd) + "<sheetData>";
    after = "</sheetData>" + sheet.substr(at + empty.size());
    return true;
}

// A part's date and attributes in the workbook, as libxlsxwriter gave them.
zip_fileinfo entryOf(const unz_file_info64 &info) {
    zip_fileinfo zi{};
    zi.dosDate = info.dosDate;
    zi.internal_fa = info.internal_fa;
    zi.external_fa = info.external_fa;
    return zi;
}

// Copies one part of libxlsxwriter's zip, in hand, to out as it is deflated.
bool copyPart(unzFile parts, zipFile out, const std::string &name, const unz_file_info64 &info) {
    int method = 0, level = 0;
    if (unzOpenCurrentFile2(parts, &method, &level, 1) != UNZ_OK) return false;
    const zip_fileinfo zi = entryOf(info);
    bool ok = zipOpenNewFileInZip2_64(out, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr,
                                      method, level, 1, 1) == ZIP_OK;
    char buffer[1 << 14];
    for (int got; ok && (got = unzReadCurrentFile(parts, buffer, sizeof buffer)) != 0;)
        ok = got > 0 && zipWriteInFileInZip(out, buffer, static_cast<unsigned>(got)) == ZIP_OK;
    ok = unzCloseCurrentFile(parts) == UNZ_OK && ok;
    return zipCloseFileInZipRaw64(out, info.uncompressed_size, info.crc) == ZIP_OK && ok;
}

// Writes the sheet part: libxlsxwriter's, in hand, with the spooled rows in it.
bool writeSheet(XlsxWriterState &s, unzFile parts, zipFile out, const std::string &name,
                const unz_file_info64 &info) {
    std::string sheet(static_cast<std::size_t>(info.uncompressed_size), '\0');
    if (unzOpenCurrentFile(parts) != UNZ_OK) return false;
    const int got = unzReadCurrentFile(parts, sheet.data(), static_cast<unsigned>(sheet.size()));
    if (unzCloseCurrentFile(parts) != UNZ_OK || got != static_cast<int>(sheet.size())) return false;
    std::string before, after;
    Piece head, tail;
    if (!splitSheet(s, sheet, before, after) || !packText(before, false, head) ||
        !packText(after, true, tail))
        return false;
    const zip_fileinfo zi = entryOf(info);
    if (zipOpenNewFileInZip2_64(out, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                packLevel, 1, 1) != ZIP_OK)
        return false;
    bool ok = zipWriteInFileInZip(out, head.packed.data(),
                                  static_cast<unsigned>(head.packed.size())) == ZIP_OK;
    std::rewind(s.spool);
    char buffer[1 << 16];
    for (std::size_t n; ok && (n = std::fread(buffer, 1, sizeof buffer, s.spool)) > 0;)
        ok = zipWriteInFileInZip(out, buffer, static_cast<unsigned>(n)) == ZIP_OK;
    ok = ok && !std::ferror(s.spool) &&
         zipWriteInFileInZip(out, tail.packed.data(), static_cast<unsigned>(tail.packed.size())) ==
             ZIP_OK;
    uLong crc = crc32_combine(head.crc, s.crc, static_cast<z_off_t>(s.size));
    crc = crc32_combine(crc, tail.crc, static_cast<z_off_t>(tail.size));
    const std::uint64_t size = before.size() + s.size + after.size();
    return zipCloseFileInZipRaw64(out, size, crc) == ZIP_OK && ok;
}

// Makes the workbook at s.path from libxlsxwriter's parts and the rows.
bool assemble(XlsxWriterState &s, std::string &error) {
    unzFile parts = unzOpen64(s.partsPath.c_str());
    zipFile out = parts ? zipOpen64(s.path.c_str(), APPEND_STATUS_CREATE) : nullptr;
    bool ok = out != nullptr;
    for (int e = ok ? unzGoToFirstFile(parts) : UNZ_END_OF_LIST_OF_FILE; ok && e == UNZ_OK;
         e = unzGoToNextFile(parts)) {
        unz_file_info64 info{};
        char name[256];
        ok = unzGetCurrentFileInfo64(parts, &info, name, sizeof name, nullptr, 0, nullptr, 0) ==
             UNZ_OK;
        if (ok && std::strcmp(name, "xl/worksheets/sheet1.xml") == 0)
            ok = writeSheet(s, parts, out, name, info);
        else if (ok)
            ok = copyPart(parts, out, name, info);
    }
    if (out) ok = zipClose(out, nullptr) == ZIP_OK && ok;
    if (parts) unzClose(parts);
    if (!ok) error = "its parts cannot be put together";
    return ok;
}

// Ends a workbook: the threads stopped, the files removed but s.path.
void release(XlsxWriterState *s) {
    stopPackers(*s);
    if (s->book) workbook_close(s->book);
    if (s->spool) std::fclose(s->spool);
    if (!s->partsPath.empty()) ::unlink(s->partsPath.c_str());
    delete s;
}

} // namespace

XlsxWriter xlsxStart(const std::string &path, std::size_t columns, std::string &error) {
    auto *s = new XlsxWriterState;
    s->path = path;
    s->columns = columns;
    s->firstColumn = columns > 0 ? 0 : noColumn;
    s->lastColumn = columns > 0 ? columns - 1 : 0;
    s->partsPath = path + "-parts-XXXXXX";
    const int made = ::mkstemp(s->partsPath.data());
    if (made < 0) {
        s->partsPath.clear();
        s->book = nullptr;
    } else {
        ::close(made);
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE; // it holds no rows anyway
        s->book = workbook_new_opt(s->partsPath.c_str(), &options);
    }
    // The spool lies beside the workbook, gone from the directory at once.
    std::string spoolPath = path + "-rows-XXXXXX";
    const int spool = ::mkstemp(spoolPath.data());
    if (spool >= 0) {
        ::unlink(spoolPath.c_str());
        s->spool = ::fdopen(spool, "w+b");
        if (!s->spool) ::close(spool);
    }
    if (!s->book || !s->spool) {
        error = "the workbook cannot be made";
        release(s);
        return {nullptr, 0};
    }
    lxw_worksheet *sheet = workbook_add_worksheet(s->book, "songs");
    lxw_format *text = workbook_add_format(s->book);
    format_set_num_format(text, "@");
    if (!sheet ||
        (columns > 0 && worksheet_set_column(sheet, 0, static_cast<lxw_col_t>(columns - 1),
                                             LXW_DEF_COL_WIDTH, text) != LXW_NO_ERROR)) {
        error = "the workbook's sheet cannot be made";
        release(s);
        return {nullptr, 0};
    }
    s->style = std::to_string(lxw_format_get_xf_index(text));
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < std::min(cores, mostPackers); ++i)
        s->packers.emplace_back(packerLoop, std::ref(*s));
    return {s, 0};
}

bool xlsxRow(XlsxWriter &writer, const std::vector<std::string> &cells, std::string &error) {
    XlsxWriterState &s = *writer.state;
    const auto full =
        std::find_if(cells.begin(), cells.end(), [](const std::string &c) { return !c.empty(); });
    if (full == cells.end()) {
        ++writer.rows; // a row of no cells is not written
        return true;
    }
    if (writer.rows >= static_cast<long>(LXW_ROW_MAX) || cells.size() > LXW_COL_MAX) {
        error = lxw_strerror(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE);
        return false;
    }
    const std::string row = std::to_string(writer.rows + 1);
    s.rows += "<row r=\"" + row + "\">";
    for (std::size_t c = 0; c < cells.size(); ++c) {
        const std::string &text = cells[c];
        if (text.empty()) continue; // its column is text already
        if (text.size() > longestText && characters(text) > longestText) {
            error = lxw_strerror(LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED);
            return false;
        }
        if (s.firstRow < 0) s.firstRow = writer.rows;
        s.lastRow = writer.rows;
        s.firstColumn = std::min(s.firstColumn, c);
        s.lastColumn = std::max(s.lastColumn, c);
        s.rows += "<c r=\"";
        appendColumn(s.rows, c);
        s.rows += row;
        s.rows += "\" s=\"";
        s.rows += s.style;
        const bool asItIs = plain(text);
        if (!asItIs) {
            s.escaped.clear();
            appendEscaped(s.escaped, text);
        }
        const std::string &shown = asItIs ? text : s.escaped;
        // Spaces at an end are kept as the escaped text has them.
        s.rows += spaceAt(shown.front()) || spaceAt(shown.back())
                      ? "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">"
                      : "\" t=\"inlineStr\"><is><t>";
        s.rows += shown;
        s.rows += "</t></is></c>";
    }
    s.rows += "</row>";
    ++writer.rows;
    if (s.rows.size() < pieceBytes) return true;
    handOut(s, false);
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.failed) error = "the sheet cannot be deflated or spooled";
    return !s.failed;
}

bool xlsxFinish(XlsxWriter &writer, std::string &error) {
    XlsxWriterState *s = writer.state;
    if (!s) return false;
    writer.state = nullptr;
    handOut(*s, true);
    stopPackers(*s);
    bool ok = !s->failed && std::fflush(s->spool) == 0;
    if (!ok) error = "the sheet cannot be deflated or spooled";
    const lxw_error e = workbook_close(s->book);
    s->book = nullptr;
    if (ok && e != LXW_NO_ERROR) {
        error = lxw_strerror(e);
        ok = false;
    }
    ok = ok && assemble(*s, error);
    release(s);
    return ok;
}

} // namespace songlist
