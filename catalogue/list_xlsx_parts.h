// What the reading of a workbook's parts shares with the reading of its
// sheet: names and attributes of the XML, the shared strings, the forms of
// numbers, the parsing of a part as it is inflated, and the format's escape
// of a character in a text, which the writer uses too.
#pragma once

#include "catalogue/list_xlsx.h"

#include <cstddef>
#include <expat.h>
#include <minizip/unzip.h>
#include <string>
#include <string_view>
#include <vector>

namespace songlist::xlsxparts {

// The longest cell read: as long as a record of a CSV list may be.
constexpr std::size_t longestCell = std::size_t{8} << 20;

// An element's or attribute's name without its namespace prefix.
std::string_view localName(std::string_view name);

// The value of the attribute with this local name (and a prefix, when
// prefixed), or nullptr.
const XML_Char *attribute(const XML_Char **attributes, std::string_view name,
                          bool prefixed = false);

// The message for a part whose XML expat refused: why, at that line.
std::string notWellFormed(const std::string &name, const char *why, unsigned long line);

// One part of the zip, parsed as it is inflated. handlers set the callbacks
// and their user data on the parser. false with the cause in error; missing
// tells a part that is not there.
bool parsePart(unzFile zip, const std::string &name, void (*handlers)(XML_Parser, void *),
               void *context, std::string &error, bool &missing);

// A text of a cell writes a character XML cannot hold, a CR or another
// control character, as _xHHHH_ (its UTF-16 unit in hex, either case), and
// an underscore that would begin such letters as _x005F_.

// The unit of the "_xHHHH" at text[i], or -1 when there is none there; it is
// an escape when an underscore follows.
int escapedUnit(std::string_view text, std::size_t i);

// Decodes the escapes in text from from on, in place, each into its
// character in UTF-8 (two escapes of a surrogate pair into one); a lone
// surrogate, and an _x not followed by four hex digits and _, stay as they
// are. Only texts holding "_x" are touched.
void decodeEscapes(std::string &text, std::size_t from);

struct SharedStrings {
    std::string text;                // every string, one after another
    std::vector<std::size_t> starts; // where each starts in text; one more at the end
    int inSi = 0;                    // inside a string item
    int inT = 0;                     // inside a text element of it
    std::size_t tFrom = 0;           // where the text element in hand starts in text
    int inPhonetic = 0;              // inside a phonetic run, whose text is not the cell's
    bool tooLong = false;            // a string passed longestCell
};

enum class NumberForm : unsigned char { plain, date, dateTime, time, zeros };

struct CellForm {
    NumberForm form; // how a number in the cell is shown
    int width;       // for zeros: the digits it is padded to
};

// A serial date of the workbook as yyyy-mm-dd, hh:mm:ss or both (by form).
std::string dateText(double serial, NumberForm form, bool date1904);

// What reading the sheet needs of the workbook, and where its rows go.
struct SheetReading {
    const SharedStrings *strings; // the workbook's shared strings
    std::vector<CellForm> forms;  // the form of a number, by cell style
    bool date1904;                // dates count from 1904
    XlsxRowSink onRow;            // where the rows go
    void *context;                // handed to onRow
};

// Reads the sheet part name, its rows to reading.onRow. false with the cause
// in error when it cannot be read (a part damaged, XML not well-formed, a
// cell that cannot be read); true when onRow stopped it.
bool readSheet(unzFile zip, const std::string &name, const SheetReading &reading,
               std::string &error);

} // namespace songlist::xlsxparts
