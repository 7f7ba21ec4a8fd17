// What the reading of a workbook's parts shares with the reading of its
// sheet: names and attributes of the XML, the shared strings, the forms of
// numbers, and the parsing of a part as it is inflated.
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

// One part of the zip, parsed as it is inflated. handlers set the callbacks
// and their user data on the parser. false with the cause in error; missing
// tells a part that is not there.
bool parsePart(unzFile zip, const std::string &name, void (*handlers)(XML_Parser, void *),
               void *context, std::string &error, bool &missing);

struct SharedStrings {
    std::string text;                // every string, one after another
    std::vector<std::size_t> starts; // where each starts in text; one more at the end
    int inSi = 0;                    // inside a string item
    int inT = 0;                     // inside a text element of it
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
