/*
 * Opens a workbook's zip, works out where its first sheet is and how its cells are to be shown,
 * and passes the sheet to readSheet, which sends the rows to the caller's sink. readXlsx drives it
 * in a fixed order: the workbook part gives a relationship id, the relationships turn that id into
 * a part name, and shared strings and styles are collected before the sheet, whose cells refer to
 * them by index. parsePart feeds the four parts parsed here to expat in chunks, with a set of
 * handlers that fill a plain struct passed as user data. The helpers in xlsxparts decode escapes,
 * match XML names and turn serial numbers into dates.
 */
#include "catalogue/list_xlsx.h"

#include "catalogue/list_xlsx_parts.h"

#include "catalogue/list_csv.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expat.h>
#include <map>
#include <minizip/unzip.h>

namespace songlist {

namespace xlsxparts {

// The parser is made without namespace handling, so names arrive with the prefix the file chose:
// "x:sheet" gives "sheet", and "sheet" stays as it is. The result is a view into n and lives no
// longer than n does.
std::string_view localName(std::string_view n) {
    const std::size_t colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Expat passes names and values alternately, ended by a null, hence the step of two. The prefix
// test is exact both ways: asking for "id" with prefixed set finds "r:id" but not a bare "id", and
// without it the reverse.
const XML_Char *attribute(const XML_Char **attributes, std::string_view name, bool prefixed) {
    for (int i = 0; attributes[i]; i += 2) {
        const std::string_view full(attributes[i]);
        if (localName(attributes[i]) == name &&
            (full.find(':') != std::string_view::npos) == prefixed)
            return attributes[i + 1];
    }
    return nullptr;
}

std::string notWellFormed(const std::string &name, const char *why, unsigned long line) {
    char where[64];
    std::snprintf(where, sizeof where, " at line %lu", line);
    return "its part " + name + " is not well-formed XML (" + why + where + ")";
}

bool parsePart(unzFile zip, const std::string &name, void (*handlers)(XML_Parser, void *),
               void *context, std::string &error, bool &missing) {
    // Cleared first so that a caller can tell an absent part from one that is there but fails;
    // both return false with error set.
    missing = false;
    // The 1 asks minizip for a case-sensitive match, so the name must be spelled as in the zip's
    // directory.
    if (unzLocateFile(zip, name.c_str(), 1) != UNZ_OK) {
        missing = true;
        error = "it has no " + name;
        return false;
    }
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
        error = "its part " + name + " cannot be opened";
        return false;
    }
    XML_Parser parser = XML_ParserCreate(nullptr);
    handlers(parser, context);
    // One static buffer serves all calls and keeps 64 KiB off the stack. A handler must therefore
    // not start another parsePart, nor may two threads parse at once, since the bytes expat is
    // reading would be overwritten.
    static char buffer[1 << 16];
    bool ok = true;
    for (;;) {
        const int got = unzReadCurrentFile(zip, buffer, sizeof buffer);
        if (got < 0) {
            error = "its part " + name + " is damaged or cut short";
            ok = false;
            break;
        }
        // A read of 0 bytes is still passed on, as the final chunk: that is when expat reports a
        // document that ends with elements left open.
        if (XML_Parse(parser, buffer, got, got == 0) == XML_STATUS_ERROR) {
            // A handler that stops the parser ends up here. That counts as success, so ok stays
            // true and error is left alone.
            if (XML_GetErrorCode(parser) == XML_ERROR_ABORTED) break; // stopped on purpose
            error = notWellFormed(name, XML_ErrorString(XML_GetErrorCode(parser)),
                                  XML_GetCurrentLineNumber(parser));
            ok = false;
            break;
        }
        if (got == 0) break;
    }
    XML_ParserFree(parser);
    // The close must run whatever ok is, so it stands first in the condition. Minizip compares the
    // CRC at the close, once the part has been read to its end; an earlier error is kept because
    // it is nearer to the cause.
    if (unzCloseCurrentFile(zip) == UNZ_CRCERROR && ok) {
        error = "its part " + name + " is damaged (its CRC does not match)";
        ok = false;
    }
    return ok;
}

int escapedUnit(std::string_view text, std::size_t i) {
    // The first test keeps the unsigned subtraction from wrapping when i lies past the end. Six
    // characters are needed, "_x" and four digits; the closing underscore is left to the caller,
    // as escapeAt checks it.
    if (i > text.size() || text.size() - i < 6 || text[i] != '_' || text[i + 1] != 'x') return -1;
    int unit = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        const char c = text[k];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

namespace {

// The unit of the escape _xHHHH_ at text[i], or -1.
int escapeAt(std::string_view text, std::size_t i) {
    const int unit = escapedUnit(text, i);
    return unit >= 0 && i + 6 < text.size() && text[i + 6] == '_' ? unit : -1;
}

// Writes character c as UTF-8 at out, which it moves on.
void putUtf8At(std::string &text, std::size_t &out, char32_t c) {
    // Overwrites bytes already in the string and never grows it, so the caller must have read at
    // least as many bytes as c takes. For example 0xE9 becomes the two bytes C3 A9.
    const auto put = [&](unsigned value) { text[out++] = static_cast<char>(value); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

} // namespace

void decodeEscapes(std::string &text, std::size_t from) {
    std::size_t in = text.find("_x", from);
    if (in == std::string::npos) return;
    // Each escape of seven letters becomes at most three bytes (a pair of
    // fourteen at most four), so the text is written over as it is read.
    std::size_t out = in;
    // out never passes in, so the letters still to be read are intact. What has been written is
    // not read again: "_x005F_x000D_" gives "_x000D_", because reading goes on after the first
    // seven letters.
    while (in < text.size()) {
        const int unit = text[in] == '_' ? escapeAt(text, in) : -1;
        const bool high = unit >= 0xD800 && unit < 0xDC00;
        const int low = high ? escapeAt(text, in + 7) : -1;
        // A pair is joined into one character: _xD83D__xDE00_ gives 0x10000 + (0x3D << 10) + 0x200
        // = 0x1F600, written as four bytes in place of fourteen.
        if (high && low >= 0xDC00 && low < 0xE000) {
            putUtf8At(text, out,
                      0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                          (static_cast<char32_t>(low) - 0xDC00));
            in += 14;
        } else if (unit >= 0 && (unit < 0xD800 || unit >= 0xE000)) {
            putUtf8At(text, out, static_cast<char32_t>(unit));
            in += 7;
        } else if (unit >= 0) {
            for (const std::size_t end = in + 7; in < end;) // a lone surrogate is no character
                text[out++] = text[in++];
        } else {
            text[out++] = text[in++];
        }
    }
    text.resize(out);
}

namespace {

// The date of a day count from 1970-01-01 (the civil calendar's algorithm).
void civilDate(long days, int &year, int &month, int &day) {
    // Moves the origin to 1 March of year 0, so that a leap day falls at the end of a counted
    // year. An era is 400 years, or 146097 days. Day 0 becomes 719468: era 4, year 369 of it, day
    // 306 of that year, which is month part 10 and so 1 January.
    days += 719468;
    // Division truncates towards zero, so negative counts are shifted first to round down;
    // dayOfEra then stays within 0 to 146096.
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long dayOfEra = days - era * 146097;
    const long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long monthPart = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * monthPart + 2) / 5 + 1);
    month = static_cast<int>(monthPart < 10 ? monthPart + 3 : monthPart - 9);
    // January and February belong to the counted year that began the March before, so they get one
    // more: 369 + 1600 + 1 = 1970.
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2));
}

} // namespace

std::string dateText(double serial, NumberForm form, bool date1904) {
    // The whole part is the day and the fraction the time, rounded to a second: 45292.5 is
    // 2024-01-01 and 43200 seconds, 12:00:00. The serial must be finite and its day must fit a
    // long.
    long days = static_cast<long>(std::floor(serial));
    long seconds = std::lround((serial - static_cast<double>(days)) * 86400.0);
    // Rounding can reach a full day: 1.999999 gives 86400 seconds, which would print as 24:00:00.
    // It is carried to day 2 at 00:00:00, before the day is turned into a date.
    if (seconds == 86400) {
        ++days;
        seconds = 0;
    }
    // Day 0 of the 1900 system is 1899-12-31, and it counts a 29 February
    // 1900 that never was: from day 61 on, 1899-12-30 is day 0.
    const long unixDays = date1904 ? days - 24107 : days >= 61 ? days - 25569 : days - 25568;
    char buffer[32];
    std::string out;
    if (form != NumberForm::time) {
        int y = 0, m = 0, d = 0;
        civilDate(unixDays, y, m, d);
        if (!date1904 && days == 60) y = 1900, m = 2, d = 29; // as the spreadsheet shows it
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", y, m, d);
        out = buffer;
    }
    if (form == NumberForm::time || form == NumberForm::dateTime) {
        std::snprintf(buffer, sizeof buffer, "%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
        if (!out.empty()) out += ' ';
        out += buffer;
    }
    return out;
}

} // namespace xlsxparts

namespace {

using xlsxparts::attribute;
using xlsxparts::CellForm;
using xlsxparts::localName;
using xlsxparts::NumberForm;
using xlsxparts::parsePart;
using xlsxparts::SharedStrings;

// ---- the workbook and its relationships ----

struct Workbook {
    std::string firstSheetId; // the relationship id of the first sheet
    bool date1904 = false;    // dates count from 1904-01-01
};

void workbookHandlers(XML_Parser parser, void *context) {
    XML_SetUserData(parser, context);
    XML_SetElementHandler(
        parser,
        [](void *data, const XML_Char *name, const XML_Char **attributes) {
            auto &book = *static_cast<Workbook *>(data);
            const std::string_view element = localName(name);
            // Takes the first sheet element that has a prefixed id. Those after it are ignored,
            // since the id is then no longer empty.
            if (element == "sheet" && book.firstSheetId.empty()) {
                if (const XML_Char *id = attribute(attributes, "id", true)) book.firstSheetId = id;
            } else if (element == "workbookPr") {
                const XML_Char *d = attribute(attributes, "date1904");
                book.date1904 = d && (std::strcmp(d, "1") == 0 || std::strcmp(d, "true") == 0);
            }
        },
        nullptr);
}

struct Relationships {
    std::map<std::string, std::string> targets; // by id
    std::string sharedStrings;                  // the shared strings' target, if any
    std::string styles;                         // the styles' target, if any
};

void relationshipHandlers(XML_Parser parser, void *context) {
    XML_SetUserData(parser, context);
    XML_SetElementHandler(
        parser,
        [](void *data, const XML_Char *name, const XML_Char **attributes) {
            auto &rels = *static_cast<Relationships *>(data);
            if (localName(name) != "Relationship") return;
            const XML_Char *id = attribute(attributes, "Id");
            const XML_Char *type = attribute(attributes, "Type");
            const XML_Char *target = attribute(attributes, "Target");
            if (!id || !target) return;
            rels.targets[id] = target;
            const std::string_view t = type ? type : "";
            // Matched by its ending because the address in front of it differs between the
            // transitional and strict variants of the format.
            if (t.ends_with("/sharedStrings")) rels.sharedStrings = target;
            if (t.ends_with("/styles")) rels.styles = target;
        },
        nullptr);
}

// A target of the workbook's relationships as a name in the zip.
std::string partName(const std::string &target) {
    // A leading slash means the root of the zip, whose names have none: "/xl/styles.xml" becomes
    // "xl/styles.xml". Other targets are relative to the workbook's folder, so "styles.xml" gives
    // the same name.
    if (target.starts_with("/")) return target.substr(1);
    return "xl/" + target;
}

// ---- shared strings ----

void sharedStringHandlers(XML_Parser parser, void *context) {
    XML_SetUserData(parser, context);
    XML_SetElementHandler(
        parser,
        [](void *data, const XML_Char *name, const XML_Char **) {
            auto &s = *static_cast<SharedStrings *>(data);
            const std::string_view element = localName(name);
            if (element == "si") {
                ++s.inSi;
                // Recorded even for an item without text, because cells name a string by its
                // position and a skipped item would shift those after it.
                s.starts.push_back(s.text.size());
            } else if (element == "t") {
                ++s.inT;
                s.tFrom = s.text.size();
            } else if (element == "rPh") {
                ++s.inPhonetic;
            }
        },
        [](void *data, const XML_Char *name) {
            auto &s = *static_cast<SharedStrings *>(data);
            const std::string_view element = localName(name);
            if (element == "si") --s.inSi;
            if (element == "t") {
                --s.inT;
                // Decoding waits for the end of the element, as expat may deliver a text in pieces
                // and split an escape between them. Starting at tFrom leaves earlier text alone,
                // so what was decoded before is not decoded twice.
                if (s.inSi > 0 && s.inPhonetic == 0) xlsxparts::decodeEscapes(s.text, s.tFrom);
            }
            if (element == "rPh") --s.inPhonetic;
        });
    XML_SetCharacterDataHandler(parser, [](void *data, const XML_Char *text, int length) {
        auto &s = *static_cast<SharedStrings *>(data);
        if (s.inSi <= 0 || s.inT <= 0 || s.inPhonetic > 0) return;
        // Measures the string in hand, not the whole table; starts is not empty here because inSi
        // is above zero. The flag does not stop the parse: readXlsx looks at it afterwards and
        // refuses the workbook.
        if (s.text.size() - s.starts.back() + static_cast<std::size_t>(length) >
            xlsxparts::longestCell) {
            s.tooLong = true;
            return;
        }
        s.text.append(text, static_cast<std::size_t>(length));
    });
}

// ---- styles: which cells hold dates, and which numbers are padded with zeros ----

// How a number format shows a number: a date or time when it has their
// letters outside quotes, escapes and brackets, padded when it is all zeros.
CellForm formOfCode(std::string_view code) {
    // Tested before the letters: "00000" gives zeros with width 5, so that 1234 can be shown as
    // 01234. A code such as "0.00" is not all zeros and ends up plain.
    if (!code.empty() && code.find_first_not_of('0') == std::string_view::npos)
        return {NumberForm::zeros, static_cast<int>(code.size())};
    bool day = false, time = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"') {
            // Jumps to the closing quote, and the loop's own step then passes it. A quote never
            // closed ends the scan, since nothing after it is outside quotes.
            i = code.find('"', i + 1);
            if (i == std::string_view::npos) break;
        } else if (c == '[') {
            i = code.find(']', i + 1);
            if (i == std::string_view::npos) break;
        } else if (c == '\\' || c == '_' || c == '*') {
            // The character after one of these is a literal, a width or a fill, so a letter there
            // says nothing about dates.
            ++i;
        } else if (c == ';') {
            break; // the first section decides
        } else {
            const char l = static_cast<char>(c | 0x20);
            // An m counts as a month as long as no hour or second letter came before it:
            // "yyyy-mm-dd" is a date, "hh:mm" a time, and "yyyy-mm-dd hh:mm" both.
            day = day || l == 'd' || l == 'y' || (l == 'm' && !time);
            time = time || l == 'h' || l == 's';
        }
    }
    if (day && time) return {NumberForm::dateTime, 0};
    if (day) return {NumberForm::date, 0};
    if (time) return {NumberForm::time, 0};
    return {NumberForm::plain, 0};
}

CellForm formOfBuiltIn(int id) {
    // A style may name these formats by id alone, with no code in the file to scan, so their forms
    // are listed here. Id 1 gets the same result as the code "0", and an id not listed is plain.
    if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) ||
        (id >= 50 && id <= 58))
        return {NumberForm::date, 0};
    if (id == 22) return {NumberForm::dateTime, 0};
    if ((id >= 18 && id <= 21) || (id >= 32 && id <= 33) || (id >= 45 && id <= 47))
        return {NumberForm::time, 0};
    if (id == 1) return {NumberForm::zeros, 1};
    return {NumberForm::plain, 0};
}

struct Styles {
    std::map<int, std::string> codes; // the workbook's own number formats, by id
    std::vector<int> cellFormats;     // the number format of each cell style
    int inCellXfs = 0;                // inside the cell styles
};

void styleHandlers(XML_Parser parser, void *context) {
    XML_SetUserData(parser, context);
    XML_SetElementHandler(
        parser,
        [](void *data, const XML_Char *name, const XML_Char **attributes) {
            auto &s = *static_cast<Styles *>(data);
            const std::string_view element = localName(name);
            if (element == "numFmt") {
                const XML_Char *id = attribute(attributes, "numFmtId");
                const XML_Char *code = attribute(attributes, "formatCode");
                if (id && code) s.codes[std::atoi(id)] = code;
            } else if (element == "cellXfs") {
                ++s.inCellXfs;
            } else if (element == "xf" && s.inCellXfs > 0) {
                const XML_Char *id = attribute(attributes, "numFmtId");
                s.cellFormats.push_back(id ? std::atoi(id) : 0);
            }
        },
        [](void *data, const XML_Char *name) {
            auto &s = *static_cast<Styles *>(data);
            if (localName(name) == "cellXfs") --s.inCellXfs;
        });
}

} // namespace

bool readXlsx(const std::string &path, XlsxRowSink onRow, void *context, std::string &error) {
    unzFile zip = unzOpen64(path.c_str());
    if (!zip) {
        error = "not an Excel workbook, or one cut short: it is no zip file whose directory can "
                "be read";
        return false;
    }
    // Closes the zip on every return below; it is made after the null check, so it always holds an
    // open file.
    struct Closer {
        unzFile zip;
        ~Closer() { unzClose(zip); }
    } closer{zip};
    bool missing = false;
    const auto notAWorkbook = [&](const std::string &why) {
        // why may refer to error itself, which works because the new text is put together in full
        // before it is assigned.
        error = "not an Excel workbook: " + why;
        return false;
    };
    Workbook book;
    if (!parsePart(zip, "xl/workbook.xml", workbookHandlers, &book, error, missing))
        return missing ? notAWorkbook(error + " (a zip of something else, or one cut short)")
                       : notAWorkbook(error);
    Relationships rels;
    if (!parsePart(zip, "xl/_rels/workbook.xml.rels", relationshipHandlers, &rels, error, missing))
        return notAWorkbook(error);
    const auto sheet = rels.targets.find(book.firstSheetId);
    // An empty id means no usable sheet element was found; an id without a relationship leaves no
    // part to open.
    if (book.firstSheetId.empty() || sheet == rels.targets.end())
        return notAWorkbook("it names no sheet");
    SharedStrings strings;
    // A workbook need not have shared strings or styles, so an absent relationship is passed over.
    // One that is given but whose part is missing or unreadable fails the whole read.
    if (!rels.sharedStrings.empty()) {
        if (!parsePart(zip, partName(rels.sharedStrings), sharedStringHandlers, &strings, error,
                       missing))
            return notAWorkbook(error);
        if (strings.tooLong) return notAWorkbook("a shared string of more than 8 MiB");
    }
    Styles styles;
    if (!rels.styles.empty() &&
        !parsePart(zip, partName(rels.styles), styleHandlers, &styles, error, missing))
        return notAWorkbook(error);
    // Holds a pointer to strings, which must stay in place and unchanged until readSheet returns.
    xlsxparts::SheetReading reading{&strings, {}, book.date1904, onRow, context};
    // Runs after the whole styles part is read, so the order of codes and cell styles within it
    // does not matter. forms keeps the order of cellFormats, so a cell's style number indexes it
    // directly, and the workbook's own code wins over a built-in form of the same id.
    for (const int id : styles.cellFormats) {
        const auto code = styles.codes.find(id);
        reading.forms.push_back(code != styles.codes.end() ? formOfCode(code->second)
                                                           : formOfBuiltIn(id));
    }
    if (!xlsxparts::readSheet(zip, partName(sheet->second), reading, error))
        return notAWorkbook(error);
    return true;
}

} // namespace songlist
