// Reading a workbook's first sheet, its cells as the sheet shows them. A
// large sheet is parsed by a few expat parsers at once, each given a piece
// of whole rows, while another thread inflates it; the rows go to onRow in
// their order. Why: expat parsing the XML of a large sheet took half of
// the import, in one thread.
#include "catalogue/list_csv.h"
#include "catalogue/list_xlsx_parts.h"
#include "catalogue/list_xlsx_rows.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace songlist::xlsxparts {

namespace {

// ---- the sheet ----

// A row read by one of several parsers: its r, or -1 for the row after the last.
struct ParsedRow {
    long given;                      // its r attribute, or -1
    std::vector<std::string> cells;  // its cells, none when it has none
    std::vector<XlsxCellNote> notes; // its cells read as empty, and why
};

struct Sheet {
    const SheetReading *reading;       // the workbook's strings and forms, and onRow
    std::vector<ParsedRow> *collected; // where rows go instead of onRow, if not nullptr
    XML_Parser parser = nullptr;       // to stop it
    bool stopped = false;              // onRow said to stop
    std::string error;                 // a cell that cannot be read
    long row = 0;                      // the row in hand
    long given = -1;                   // its r attribute, or -1
    std::vector<std::string> cells;    // its cells
    std::vector<XlsxCellNote> notes;   // its cells read as empty, and why
    int column = -1;                   // the cell in hand's column, 0 for A
    std::string type;                  // its t attribute
    int style = 0;                     // its s attribute
    std::string value;                 // its value or inline text
    bool formula = false;              // it has a formula
    bool valued = false;               // it has a value or an inline text
    std::size_t valueFrom = 0;         // where the inline text element in hand starts in value
    bool inCell = false;               // inside a cell
    int inValue = 0;                   // inside its v, or a t of its inline string
    int inPhonetic = 0;                // inside a phonetic run
};

// The column of a cell reference ("BC12" is 54, counted from 0), or -1.
int columnOf(std::string_view reference) {
    int column = 0;
    std::size_t i = 0;
    for (; i < reference.size() && reference[i] >= 'A' && reference[i] <= 'Z'; ++i) {
        column = column * 26 + (reference[i] - 'A' + 1);
        if (column > static_cast<int>(mostFields)) return -1;
    }
    return i == 0 ? -1 : column - 1;
}

// The cell in hand's text, as the sheet shows it; a cell that shows no text
// of the owner's is read as empty, with a note.
bool cellText(Sheet &s, std::string &out) {
    std::string &v = s.value;
    if (s.formula && !s.valued) {
        s.notes.push_back({static_cast<std::size_t>(s.column),
                           "its formula has no value saved (the program that wrote the workbook "
                           "did not work it out): read as empty; open the workbook in a "
                           "spreadsheet and save it again"});
        out.clear();
        return true;
    }
    if (s.type == "e") {
        s.notes.push_back({static_cast<std::size_t>(s.column),
                           "the cell shows the error " + v +
                               ", not a text: read as empty; mend its formula in the spreadsheet"});
        out.clear();
        return true;
    }
    // A formula's text, as a string's, escapes what XML cannot hold.
    if (s.type == "str") decodeEscapes(v, 0);
    if (s.type == "s") {
        char *end = nullptr;
        const unsigned long index = std::strtoul(v.c_str(), &end, 10);
        if (v.empty() || *end != 0 || index >= s.reading->strings->starts.size()) {
            s.error = "a cell that names a shared string the workbook does not have (" + v + ")";
            return false;
        }
        const std::size_t from = s.reading->strings->starts[index];
        const std::size_t to = index + 1 < s.reading->strings->starts.size()
                                   ? s.reading->strings->starts[index + 1]
                                   : s.reading->strings->text.size();
        out.assign(s.reading->strings->text, from, to - from);
        return true;
    }
    if (s.type == "b") {
        out = v == "1" ? "TRUE" : v == "0" ? "FALSE" : v;
        return true;
    }
    if (s.type == "inlineStr" || s.type == "str" || s.type == "d" || v.empty()) {
        out = v;
        return true;
    }
    // A number: as written, unless its style makes it a date or pads it.
    const CellForm form =
        s.style >= 0 && static_cast<std::size_t>(s.style) < s.reading->forms.size()
            ? s.reading->forms[static_cast<std::size_t>(s.style)]
            : CellForm{NumberForm::plain, 0};
    char *end = nullptr;
    const double number = std::strtod(v.c_str(), &end);
    if (*end != 0) {
        out = v;
        return true;
    }
    if (form.form == NumberForm::zeros && v.find_first_not_of("0123456789") == std::string::npos) {
        out = std::string(v.size() < static_cast<std::size_t>(form.width)
                              ? static_cast<std::size_t>(form.width) - v.size()
                              : 0,
                          '0') +
              v;
        return true;
    }
    if (form.form == NumberForm::date || form.form == NumberForm::dateTime ||
        form.form == NumberForm::time) {
        out = dateText(number, form.form, s.reading->date1904);
        return true;
    }
    out = v;
    return true;
}

void sheetHandlers(XML_Parser parser, void *context) {
    static_cast<Sheet *>(context)->parser = parser;
    XML_SetUserData(parser, context);
    XML_SetElementHandler(
        parser,
        [](void *data, const XML_Char *name, const XML_Char **attributes) {
            auto &s = *static_cast<Sheet *>(data);
            const std::string_view element = localName(name);
            if (element == "row") {
                const XML_Char *r = attribute(attributes, "r");
                s.given = r ? std::atol(r) : -1;
                s.row = r ? s.given : s.row + 1;
                s.cells.clear();
                s.notes.clear();
                s.column = -1;
            } else if (element == "c") {
                const XML_Char *r = attribute(attributes, "r");
                s.column = r ? columnOf(r) : s.column + 1;
                const XML_Char *t = attribute(attributes, "t");
                s.type = t ? t : "";
                const XML_Char *style = attribute(attributes, "s");
                s.style = style ? std::atoi(style) : 0;
                s.value.clear();
                s.formula = false;
                s.valued = false;
                s.inCell = true;
            } else if (s.inCell && element == "f") {
                s.formula = true;
            } else if (s.inCell && (element == "v" || element == "t")) {
                ++s.inValue;
                s.valued = true;
                if (element == "t") s.valueFrom = s.value.size();
            } else if (element == "rPh") {
                ++s.inPhonetic;
            }
        },
        [](void *data, const XML_Char *name) {
            auto &s = *static_cast<Sheet *>(data);
            const std::string_view element = localName(name);
            if (element == "v" || element == "t") {
                if (s.inValue > 0) --s.inValue;
                // An inline string's text, as a shared string's, escapes what XML cannot hold.
                if (element == "t" && s.inCell && s.inPhonetic == 0)
                    decodeEscapes(s.value, s.valueFrom);
            } else if (element == "rPh") {
                --s.inPhonetic;
            } else if (element == "c") {
                s.inCell = false;
                if (s.column < 0 || s.column >= static_cast<int>(mostFields)) return;
                std::string text;
                if (!cellText(s, text)) {
                    XML_StopParser(s.parser, XML_FALSE);
                    return;
                }
                if (text.empty()) return;
                if (static_cast<std::size_t>(s.column) >= s.cells.size())
                    s.cells.resize(static_cast<std::size_t>(s.column) + 1);
                s.cells[static_cast<std::size_t>(s.column)] = std::move(text);
            } else if (element == "row" && s.collected) {
                s.collected->push_back({s.given, std::move(s.cells), std::move(s.notes)});
                s.cells.clear();
                s.notes.clear();
            } else if (element == "row") {
                if (s.cells.empty() && s.notes.empty()) return;
                if (!s.reading->onRow(s.reading->context, s.row, s.cells, s.notes)) {
                    s.stopped = true;
                    XML_StopParser(s.parser, XML_FALSE);
                }
            }
        });
    XML_SetCharacterDataHandler(parser, [](void *data, const XML_Char *text, int length) {
        auto &s = *static_cast<Sheet *>(data);
        if (!s.inCell || s.inValue <= 0 || s.inPhonetic > 0) return;
        if (s.value.size() + static_cast<std::size_t>(length) > longestCell) {
            s.error = "a cell of more than 8 MiB";
            XML_StopParser(s.parser, XML_FALSE);
            return;
        }
        s.value.append(text, static_cast<std::size_t>(length));
    });
}

// ---- pieces of whole rows (list_xlsx_rows.h finds where to cut) ----

// A piece of the rows is handed to a parser once it has about this much.
constexpr std::size_t pieceBytes = std::size_t{1} << 20;
// The sheet is inflated this much at a time.
constexpr std::size_t blockBytes = std::size_t{1} << 18;
// A sheet whose first row starts later than this is parsed by one parser.
constexpr std::size_t longestPrologue = std::size_t{1} << 20;
// At most this many parsers work at once.
constexpr unsigned mostParsers = 4;

// ---- parsing pieces in threads ----

// Whole rows of the sheet, in the order they come.
struct RowPiece {
    std::string xml;             // the rows' XML, let go once parsed
    std::vector<ParsedRow> rows; // the rows parsed
    std::size_t lines = 0;       // line feeds in the XML
    std::string xmlError;        // why it is not well-formed XML, if it is not
    unsigned long errorLine = 0; // where, counted from 1 in the piece
    std::string cellError;       // a cell that cannot be read, if one cannot
    bool taken = false;          // a parser has it
    bool done = false;           // parsed
};

struct Pipeline {
    const SheetReading *reading;                  // what the parsers need
    std::mutex lock;                              // guards all below
    std::condition_variable toParse;              // a piece came, or the end
    std::condition_variable parsed;               // a piece is parsed, or the reader ended
    std::condition_variable room;                 // a piece was taken off, or stopping
    std::deque<std::unique_ptr<RowPiece>> pieces; // not yet taken off, in order
    std::size_t mostPieces = 0;                   // the reader waits beyond this many
    bool readerDone = false;                      // no more pieces come
    bool stopping = false;                        // the rows are not wanted any more
    std::string readError;                        // why the rest could not be read
};

void parserLoop(Pipeline &p) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    std::unique_lock<std::mutex> hold(p.lock);
    for (;;) {
        RowPiece *next = nullptr;
        for (const auto &piece : p.pieces)
            if (!piece->taken) {
                next = piece.get();
                break;
            }
        if (p.stopping || (!next && p.readerDone)) break;
        if (!next) {
            p.toParse.wait(hold);
            continue;
        }
        next->taken = true;
        hold.unlock();
        Sheet s{p.reading, &next->rows};
        XML_ParserReset(parser, nullptr);
        sheetHandlers(parser, &s);
        // The rows alone are no document: one element holds them.
        const bool ok = XML_Parse(parser, "<rows>", 6, XML_FALSE) != XML_STATUS_ERROR &&
                        XML_Parse(parser, next->xml.data(), static_cast<int>(next->xml.size()),
                                  XML_FALSE) != XML_STATUS_ERROR &&
                        XML_Parse(parser, "</rows>", 7, XML_TRUE) != XML_STATUS_ERROR;
        if (!ok && !s.error.empty()) {
            next->cellError = s.error;
        } else if (!ok) {
            next->xmlError = XML_ErrorString(XML_GetErrorCode(parser));
            next->errorLine = XML_GetCurrentLineNumber(parser);
        }
        std::string().swap(next->xml);
        hold.lock();
        next->done = true;
        p.parsed.notify_all();
    }
    XML_ParserFree(parser);
}

// Inflates the rest of the sheet, cuts its rows into pieces for the
// parsers, and checks what is around the rows with a parser of its own.
struct Reader {
    unzFile zip;               // the sheet is its current file
    std::string name;          // the sheet's part, for messages
    RowTags tags;              // where rows start and end
    std::string pending;       // inflated, not yet cut
    std::size_t prologueLines; // line feeds before the first row
    XML_Parser around;         // the XML before and after the rows
};

void readerLoop(Pipeline &p, Reader &r) {
    std::string error;
    std::vector<char> block(blockBytes);
    bool whole = false, inRows = true;
    std::size_t rowLines = 0;
    const auto feedAround = [&](const char *bytes, std::size_t n, bool last) {
        if (!error.empty() ||
            XML_Parse(r.around, bytes, static_cast<int>(n), last) != XML_STATUS_ERROR)
            return;
        error = notWellFormed(r.name, XML_ErrorString(XML_GetErrorCode(r.around)),
                              XML_GetCurrentLineNumber(r.around) + rowLines);
    };
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(p.lock);
            if (p.stopping) break;
        }
        bool end = false;
        const std::size_t cut = inRows && (whole || r.pending.size() >= pieceBytes)
                                    ? findCut(r.pending, r.tags, pieceBytes, whole, end)
                                    : std::string_view::npos;
        if (cut != std::string_view::npos) {
            auto piece = std::make_unique<RowPiece>();
            piece->xml.assign(r.pending, 0, cut);
            piece->lines =
                static_cast<std::size_t>(std::count(piece->xml.begin(), piece->xml.end(), '\n'));
            rowLines += piece->lines;
            r.pending.erase(0, cut);
            std::unique_lock<std::mutex> hold(p.lock);
            p.room.wait(hold, [&] { return p.stopping || p.pieces.size() < p.mostPieces; });
            p.pieces.push_back(std::move(piece));
            p.toParse.notify_one();
            hold.unlock();
            if (end) {
                inRows = false;
                feedAround(r.pending.data(), r.pending.size(), whole);
                std::string().swap(r.pending);
            }
            if (whole) break;
            continue;
        }
        if (whole) break;
        const int got =
            unzReadCurrentFile(r.zip, block.data(), static_cast<unsigned>(block.size()));
        if (got < 0) {
            error = "its part " + r.name + " is damaged or cut short";
            break;
        }
        whole = got == 0;
        if (inRows)
            r.pending.append(block.data(), static_cast<std::size_t>(got));
        else
            feedAround(block.data(), static_cast<std::size_t>(got), whole);
        if (!inRows && whole) break;
    }
    if (unzCloseCurrentFile(r.zip) == UNZ_CRCERROR && error.empty())
        error = "its part " + r.name + " is damaged (its CRC does not match)";
    std::lock_guard<std::mutex> hold(p.lock);
    p.readError = error;
    p.readerDone = true;
    p.toParse.notify_all();
    p.parsed.notify_all();
}

// Hands the rows to onRow in their order; false with the cause in error.
bool takeRows(Pipeline &p, const SheetReading &reading, std::size_t prologueLines,
              std::string &error, const std::string &name) {
    long previous = 0;
    std::size_t lines = prologueLines;
    for (;;) {
        std::unique_ptr<RowPiece> piece;
        {
            std::unique_lock<std::mutex> hold(p.lock);
            p.parsed.wait(hold, [&] {
                return (!p.pieces.empty() && p.pieces.front()->done) ||
                       (p.pieces.empty() && p.readerDone);
            });
            if (p.pieces.empty()) {
                if (!p.readError.empty()) error = p.readError;
                return p.readError.empty();
            }
            piece = std::move(p.pieces.front());
            p.pieces.pop_front();
            p.room.notify_one();
        }
        for (ParsedRow &row : piece->rows) {
            const long number = row.given >= 0 ? row.given : previous + 1;
            previous = number;
            if ((!row.cells.empty() || !row.notes.empty()) &&
                !reading.onRow(reading.context, number, row.cells, row.notes))
                return true; // stopped on purpose
        }
        if (!piece->cellError.empty()) {
            error = "its first sheet has " + piece->cellError;
            return false;
        }
        if (!piece->xmlError.empty()) {
            error = notWellFormed(name, piece->xmlError.c_str(), lines + piece->errorLine);
            return false;
        }
        lines += piece->lines;
    }
}

} // namespace

bool readSheet(unzFile zip, const std::string &name, const SheetReading &reading,
               std::string &error) {
    Sheet whole{&reading, nullptr};
    bool missing = false;
    const auto oneParser = [&] {
        if (!parsePart(zip, name, sheetHandlers, &whole, error, missing)) return false;
        if (!whole.error.empty()) error = "its first sheet has " + whole.error;
        return whole.error.empty();
    };
    if (unzLocateFile(zip, name.c_str(), 1) != UNZ_OK || unzOpenCurrentFile(zip) != UNZ_OK)
        return oneParser(); // which says why
    Reader r{zip, name, {}, {}, 0, nullptr};
    std::vector<char> block(blockBytes);
    std::size_t start = std::string_view::npos;
    bool single = false;
    while (start == std::string_view::npos && !single && r.pending.size() <= longestPrologue) {
        const int got = unzReadCurrentFile(zip, block.data(), static_cast<unsigned>(block.size()));
        if (got <= 0) break;
        r.pending.append(block.data(), static_cast<std::size_t>(got));
        start = firstRow(r.pending, r.tags, single);
    }
    if (start == std::string_view::npos) {
        unzCloseCurrentFile(zip);
        return oneParser();
    }
    r.prologueLines = static_cast<std::size_t>(
        std::count(r.pending.begin(), r.pending.begin() + static_cast<long>(start), '\n'));
    r.around = XML_ParserCreate(nullptr);
    const bool prologueOk = XML_Parse(r.around, r.pending.data(), static_cast<int>(start),
                                      XML_FALSE) != XML_STATUS_ERROR;
    if (!prologueOk) {
        error = notWellFormed(name, XML_ErrorString(XML_GetErrorCode(r.around)),
                              XML_GetCurrentLineNumber(r.around));
        XML_ParserFree(r.around);
        unzCloseCurrentFile(zip);
        return false;
    }
    r.pending.erase(0, start);
    Pipeline p;
    p.reading = &reading;
    const unsigned parsers =
        std::min(mostParsers, std::max(1u, std::thread::hardware_concurrency()));
    p.mostPieces = parsers + 2;
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < parsers; ++i)
        threads.emplace_back(parserLoop, std::ref(p));
    threads.emplace_back(readerLoop, std::ref(p), std::ref(r));
    const bool ok = takeRows(p, reading, r.prologueLines, error, name);
    {
        std::lock_guard<std::mutex> hold(p.lock);
        p.stopping = true;
        p.toParse.notify_all();
        p.room.notify_all();
    }
    for (std::thread &t : threads)
        t.join();
    XML_ParserFree(r.around);
    return ok;
}

} // namespace songlist::xlsxparts
