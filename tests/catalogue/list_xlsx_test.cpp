// Song lists kept as Excel workbooks: the first sheet read cell by cell,
// workbooks written by the export, and files that are no workbook.
#include "catalogue/list_xlsx.h"

#include "catalogue/list_csv.h"
#include "devtools/catalogue_gen.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>
#include <xlsxwriter.h>

namespace {

using Rows = std::vector<std::pair<long, std::vector<std::string>>>;

// The rows of a workbook's first sheet, or the error; its notes on cells,
// each as "A3: what", in notes when given.
Rows readRows(const std::string &path, std::string &error,
              std::vector<std::string> *notes = nullptr) {
    struct Read {
        Rows rows;                      // as read
        std::vector<std::string> notes; // as "A3: what"
    } read;
    error.clear();
    songlist::readXlsx(
        path,
        [](void *context, long row, const std::vector<std::string> &cells,
           const std::vector<songlist::XlsxCellNote> &cellNotes) {
            auto &r = *static_cast<Read *>(context);
            r.rows.emplace_back(row, cells);
            for (const songlist::XlsxCellNote &note : cellNotes)
                r.notes.push_back(std::string(1, static_cast<char>('A' + note.column)) +
                                  std::to_string(row) + ": " + note.what);
            return true;
        },
        &read, error);
    if (notes) *notes = read.notes;
    return read.rows;
}

// A zip of the given parts, as minizip writes one.
void writeZip(const std::string &path,
              const std::vector<std::pair<std::string, std::string>> &parts) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    for (const auto &[name, text] : parts) {
        ASSERT_EQ(zipOpenNewFileInZip(zip, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr,
                                      Z_DEFLATED, Z_DEFAULT_COMPRESSION),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zip, text.data(), static_cast<unsigned>(text.size())),
                  ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

const std::string relsNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A workbook of one sheet as a spreadsheet program saves it: prefixes on
// the sheet's elements, shared strings with a phonetic run, styles.
std::vector<std::pair<std::string, std::string>> workbookParts(const std::string &sheetData,
                                                               bool date1904 = false) {
    return {
        {"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
        {"xl/workbook.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook "
         "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" +
             relsNs + "\"><workbookPr date1904=\"" + (date1904 ? "1" : "0") +
             "\"/><sheets><sheet name=\"曲\" sheetId=\"1\" r:id=\"rId7\"/><sheet name=\"other\" "
             "sheetId=\"2\" r:id=\"rId8\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<?xml version=\"1.0\"?><Relationships "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId8\" Type=\"" +
             relsNs +
             "/worksheet\" Target=\"worksheets/sheet2.xml\"/>"
             "<Relationship Id=\"rId7\" Type=\"" +
             relsNs +
             "/worksheet\" Target=\"/xl/worksheets/sheet1.xml\"/>"
             "<Relationship Id=\"rId3\" Type=\"" +
             relsNs +
             "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
             "<Relationship Id=\"rId4\" Type=\"" +
             relsNs + "/styles\" Target=\"styles.xml\"/></Relationships>"},
        {"xl/sharedStrings.xml",
         "<?xml version=\"1.0\"?><sst><si><t>曲名</t></si><si><t>DAM</t></si>"
         "<si><r><t>恋の</t></r><r><t xml:space=\"preserve\">歌 &amp; \"Yes\",</t></r>"
         "<rPh sb=\"0\" eb=\"2\"><t>コイノ</t></rPh></si><si><t>012345</t></si>"
         "<si><t>line_x000D_\nend</t></si><si><t>_x005F_x0041_</t></si></sst>"},
        {"xl/styles.xml",
         "<?xml version=\"1.0\"?><styleSheet><numFmts count=\"2\">"
         "<numFmt numFmtId=\"164\" formatCode=\"000000\"/>"
         "<numFmt numFmtId=\"165\" "
         "formatCode=\"yyyy&quot;年&quot;m&quot;月&quot;d&quot;日&quot;\"/>"
         "</numFmts><cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs><cellXfs count=\"5\">"
         "<xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/><xf numFmtId=\"14\"/>"
         "<xf numFmtId=\"49\"/><xf numFmtId=\"22\"/></cellXfs></styleSheet>"},
        {"xl/worksheets/sheet1.xml",
         "<?xml version=\"1.0\"?><x:worksheet "
         "xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:sheetData>" +
             sheetData + "</x:sheetData></x:worksheet>"},
        {"xl/worksheets/sheet2.xml", "<?xml version=\"1.0\"?><worksheet><sheetData><row r=\"1\">"
                                     "<c r=\"A1\" t=\"inlineStr\"><is><t>not this sheet</t></is>"
                                     "</c></row></sheetData></worksheet>"},
    };
}

class Xlsx : public ::testing::Test {
  protected:
    void SetUp() override { dir = testsupport::makeTempDirectory(); }
    void TearDown() override { testsupport::removeTree(dir); }
    std::string read(const std::string &name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    testsupport::ProgramRun run(const std::string &command) {
        const int status = std::system(("cd " + dir + " && (" + command + ") </dev/null >" + dir +
                                        "/stdout 2>" + dir + "/stderr")
                                           .c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read("stderr")};
    }
    std::string dir;
};

// Cells as a spreadsheet shows them: shared strings (their phonetic runs
// left out), inline strings, numbers as written, numbers padded by a format
// of zeros, dates by the formats that make them dates, text-formatted
// numbers, booleans, formulas by the value they show (an error, or a value
// never saved, read as empty with a note), empty cells and rows skipped,
// and the characters a text escapes (a surrogate pair as one; a lone
// surrogate and what is no escape as written).
TEST_F(Xlsx, TheFirstSheetsCellsAsTheSheetShowsThem) {
    const struct {
        const char *what;
        std::string sheet;
        bool date1904;
        Rows rows;
        std::vector<std::string> notes; // how each note begins
    } cases[] = {
        {"strings",
         "<x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c><x:c r=\"B1\" t=\"s\"><x:v>1</x:v>"
         "</x:c></x:row><x:row r=\"2\"><x:c r=\"A2\" t=\"s\"><x:v>2</x:v></x:c><x:c r=\"C2\" "
         "t=\"inlineStr\"><x:is><x:r><x:t>ひと</x:t></x:r><x:r><x:t>つ</x:t></x:r></x:is></x:c>"
         "</x:row>",
         false,
         {{1, {"曲名", "DAM"}}, {2, {"恋の歌 & \"Yes\",", "", "ひとつ"}}}},
        {"numbers",
         "<x:row r=\"3\"><x:c r=\"B3\" t=\"s\"><x:v>3</x:v></x:c><x:c r=\"C3\"><x:v>12345</x:v>"
         "</x:c><x:c r=\"D3\" s=\"1\"><x:v>12345</x:v></x:c><x:c r=\"E3\" s=\"4\"><x:v>0.5</x:v>"
         "</x:c><x:c r=\"F3\" t=\"b\"><x:v>1</x:v></x:c><x:c r=\"G3\" t=\"str\"><x:f>A1</x:f>"
         "<x:v>曲名</x:v></x:c><x:c r=\"H3\" t=\"e\"><x:v>#N/A</x:v></x:c><x:c r=\"I3\"/></x:row>",
         false,
         {{3, {"", "012345", "12345", "012345", "0.5", "TRUE", "曲名"}}},
         {"H3: the cell shows the error #N/A, not a text: read as empty"}},
        {"formulas, by the value the sheet shows",
         "<x:row r=\"1\"><x:c r=\"A1\" t=\"str\"><x:f>B9&amp;C9</x:f><x:v>a_x000D_b</x:v></x:c>"
         "<x:c r=\"B1\" s=\"1\"><x:f>C9</x:f><x:v>123</x:v></x:c><x:c r=\"C1\" t=\"b\"><x:f>"
         "B9=C9</x:f><x:v>0</x:v></x:c><x:c r=\"D1\" t=\"e\"><x:f>1/0</x:f><x:v>#DIV/0!</x:v>"
         "</x:c><x:c r=\"E1\" t=\"str\"><x:f>B9&amp;C9</x:f></x:c><x:c r=\"F1\"><x:f>C9</x:f>"
         "</x:c><x:c r=\"G1\" t=\"str\"><x:f>\"\"</x:f><x:v></x:v></x:c><x:c r=\"H1\"><x:f "
         "t=\"shared\" ref=\"H1:H2\" si=\"0\">C9+1</x:f><x:v>7</x:v></x:c></x:row><x:row r=\"2\">"
         "<x:c r=\"H2\"><x:f t=\"shared\" si=\"0\"/><x:v>8</x:v></x:c></x:row><x:row r=\"3\">"
         "<x:c r=\"A3\" t=\"e\"><x:v>#REF!</x:v></x:c></x:row>",
         false,
         {{1, {"a\rb", "000123", "FALSE", "", "", "", "", "7"}},
          {2, {"", "", "", "", "", "", "", "8"}},
          {3, {}}},
         {"D1: the cell shows the error #DIV/0!", "E1: its formula has no value saved",
          "F1: its formula has no value saved", "A3: the cell shows the error #REF!"}},
        {"dates",
         "<x:row r=\"5\"><x:c r=\"A5\" s=\"3\"><x:v>45292</x:v></x:c><x:c r=\"B5\" s=\"2\">"
         "<x:v>60</x:v></x:c><x:c r=\"C5\" s=\"2\"><x:v>59</x:v></x:c><x:c r=\"D5\" s=\"5\">"
         "<x:v>45292.75</x:v></x:c><x:c r=\"E5\" t=\"d\"><x:v>2024-01-01</x:v></x:c></x:row>",
         false,
         {{5, {"2024-01-01", "1900-02-29", "1900-02-28", "2024-01-01 18:00:00", "2024-01-01"}}}},
        {"dates from 1904",
         "<x:row r=\"1\"><x:c r=\"A1\" s=\"3\"><x:v>0</x:v></x:c></x:row>",
         true,
         {{1, {"1904-01-01"}}}},
        {"characters XML cannot hold, escaped as a spreadsheet writes them",
         "<x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>4</x:v></x:c><x:c r=\"B1\" t=\"s\">"
         "<x:v>5</x:v></x:c><x:c r=\"C1\" t=\"inlineStr\"><x:is><x:t>_x000d_ _x12_ _xZZZZ_ "
         "_x_</x:t></x:is></x:c><x:c r=\"D1\" t=\"inlineStr\"><x:is><x:r><x:t>_xD83C__xDFA4_ "
         "_xD800_ _x00e9_</x:t></x:r><x:rPh><x:t>_x0041_</x:t></x:rPh></x:is></x:c></x:row>",
         false,
         {{1,
           {"line\r\nend", "_x0041_", "\r _x12_ _xZZZZ_ _x_",
            "\xF0\x9F\x8E\xA4 _xD800_ \xC3\xA9"}}}},
        {"cells without references, rows without numbers",
         "<x:row><x:c t=\"inlineStr\"><x:is><x:t>a</x:t></x:is></x:c><x:c/><x:c><x:v>7</x:v>"
         "</x:c></x:row><x:row/><x:row><x:c><x:v>8</x:v></x:c></x:row>",
         false,
         {{1, {"a", "", "7"}}, {3, {"8"}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeZip(dir + "/list.xlsx", workbookParts(c.sheet, c.date1904));
        std::string error;
        std::vector<std::string> notes;
        const Rows rows = readRows(dir + "/list.xlsx", error, &notes);
        EXPECT_EQ(error, "");
        EXPECT_EQ(rows, c.rows);
        ASSERT_EQ(notes.size(), c.notes.size());
        for (std::size_t i = 0; i < notes.size(); ++i)
            EXPECT_TRUE(notes[i].starts_with(c.notes[i])) << notes[i];
    }
}

// Row k of a large sheet, its row added to rows: a text and a number.
std::string plainRowOf(int k, Rows &rows) {
    rows.push_back({k, {"row " + std::to_string(k), std::to_string(k)}});
    return "<x:row><x:c t=\"inlineStr\"><x:is><x:t>row " + std::to_string(k) +
           "</x:t></x:is></x:c><x:c><x:v>" + std::to_string(k) + "</x:v></x:c></x:row>\n";
}

// A large sheet is cut into pieces of whole rows, each parsed by a parser of
// its own: rows without numbers count on across the cuts, a comment, CDATA
// or an instruction that holds a row's tag is no row, a document type (its
// entities) or another encoding is read as it says, a row of only an error
// keeps its note, and XML that is not well-formed is named with its line in
// the whole sheet.
TEST_F(Xlsx, ALargeSheetReadInPiecesIsTheSheet) {
    constexpr int rowCount = 40000; // over 3 MB of XML
    const std::string prologue =
        "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<x:sheetData>\n";
    const std::string epilogue = "</x:sheetData><x:pageMargins left=\"0.7\"/></x:worksheet>";
    const struct {
        const char *what;
        std::string declaration;            // before the worksheet
        std::string (*rowXml)(int, Rows &); // row k's XML, its row added to rows
        const char *error;                  // the error, or ""
    } cases[] = {
        {"plain", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", plainRowOf, ""},
        {"markup that holds tags", "<?xml version=\"1.0\"?>",
         [](int k, Rows &rows) {
             if (k % 2 != 0) {
                 rows.push_back({k, {"row " + std::to_string(k), std::to_string(k)}});
                 return "<x:row><x:c t=\"inlineStr\"><x:is><x:t>row " + std::to_string(k) +
                        "</x:t></x:is></x:c><x:c><x:v>" + std::to_string(k) +
                        "</x:v></x:c></x:row>\n";
             }
             rows.push_back({k, {"<x:row>"}});
             std::string fake;
             for (int i = 0; i < 8; ++i)
                 fake += "<x:row><x:c><x:v>0</x:v></x:c></x:row>";
             return "<!-- " + fake + " --><?pi " + fake +
                    " ?><x:row><x:c t=\"inlineStr\"><x:is><x:t><![CDATA[<x:row>]]>"
                    "</x:t></x:is></x:c></x:row>\n";
         },
         ""},
        {"a document type", "<?xml version=\"1.0\"?><!DOCTYPE x:worksheet [<!ENTITY song \"曲\">]>",
         [](int k, Rows &rows) {
             rows.push_back({k, {"曲 " + std::to_string(k)}});
             return "<x:row><x:c t=\"inlineStr\"><x:is><x:t>&song; " + std::to_string(k) +
                    "</x:t></x:is></x:c></x:row>\n";
         },
         ""},
        {"another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
         [](int k, Rows &rows) {
             rows.push_back({k, {"caf\xC3\xA9 " + std::to_string(k)}});
             return "<x:row><x:c t=\"inlineStr\"><x:is><x:t>caf\xE9 " + std::to_string(k) +
                    "</x:t></x:is></x:c></x:row>\n";
         },
         ""},
        {"rows of only an error", "<?xml version=\"1.0\"?>",
         [](int k, Rows &rows) {
             if (k % 1000 != 0) return plainRowOf(k, rows);
             rows.push_back({k, {}}); // its note is said below
             return std::string("<x:row><x:c t=\"e\"><x:v>#N/A</x:v></x:c></x:row>\n");
         },
         ""},
        {"not well-formed late", "<?xml version=\"1.0\"?>",
         [](int k, Rows &rows) {
             if (k != 30000) {
                 rows.push_back({k, {std::to_string(k)}});
                 return "<x:row><x:c><x:v>" + std::to_string(k) + "</x:v></x:c></x:row>\n";
             }
             return std::string("<x:row><x:c><x:v>0</x:v></x:row>\n");
         },
         "is not well-formed XML (mismatched tag at line 30001)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Rows expected;
        std::string sheet = c.declaration + prologue;
        for (int k = 1; k <= rowCount; ++k) {
            sheet += c.rowXml(k, expected);
            if (k == 20000) sheet += "<x:row/>\n", ++k; // a row of no cells counts
        }
        auto parts = workbookParts("");
        for (auto &[name, text] : parts)
            if (name == "xl/worksheets/sheet1.xml") text = sheet + epilogue;
        writeZip(dir + "/large.xlsx", parts);
        std::string error;
        std::vector<std::string> notes;
        const Rows rows = readRows(dir + "/large.xlsx", error, &notes);
        if (*c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            expected.resize(29998); // the rows before it
        } else {
            EXPECT_EQ(error, "");
        }
        ASSERT_EQ(rows.size(), expected.size());
        EXPECT_EQ(rows, expected);
        std::vector<std::string> expectedNotes;
        for (const auto &[k, cells] : expected)
            if (cells.empty()) expectedNotes.push_back("A" + std::to_string(k));
        std::vector<std::string> noted;
        for (const std::string &note : notes)
            if (note.find(": the cell shows the error #N/A") != std::string::npos)
                noted.push_back(note.substr(0, note.find(':')));
        EXPECT_EQ(noted, expectedNotes);
        EXPECT_EQ(notes.size(), expectedNotes.size());
    }
}

// A file that is no workbook, or a workbook cut short or damaged: a clear
// error, and the import writes nothing and leaves the old catalogue.
TEST_F(Xlsx, WhatIsNoWorkbookIsSaidSo) {
    writeZip(dir + "/good.xlsx",
             workbookParts("<x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c></x:row>"));
    const std::string good = read("good.xlsx");
    auto damagedSheet = workbookParts("<x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c>");
    writeZip(dir + "/damaged.xlsx", damagedSheet);
    auto badIndex =
        workbookParts("<x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>9</x:v></x:c></x:row>");
    writeZip(dir + "/index.xlsx", badIndex);
    writeZip(dir + "/other.xlsx", {{"hello.txt", "hello"}});
    testsupport::writeFile(dir + "/cut.xlsx", good.substr(0, good.size() / 2));
    testsupport::writeFile(dir + "/tail.xlsx", good.substr(0, good.size() - 10));
    const struct {
        const char *file;
        const char *said;
    } cases[] = {
        {"other.xlsx", "not an Excel workbook: it has no xl/workbook.xml (a zip of something else"},
        {"cut.xlsx", "not an Excel workbook, or one cut short"},
        {"tail.xlsx", "cut short"},
        {"damaged.xlsx", "not well-formed XML"},
        {"index.xlsx", "names a shared string the workbook does not have (9)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        std::string error;
        readRows(dir + "/" + c.file, error);
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        testsupport::writeFile(dir + "/tunedeck.csv", "the old catalogue");
        const auto r = run(std::string(IMPORT_BINARY) + " " + c.file + " -o tunedeck.csv");
        EXPECT_EQ(r.exitStatus, 2) << r.output;
        EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
        EXPECT_EQ(read("tunedeck.csv"), "the old catalogue");
    }
}

// The tools load the workbook module only for a workbook: copied where it
// is not, they still read and write CSV, and a workbook gets the cause,
// naming the module, with nothing written. A module in the working folder,
// and on the library path, is not theirs to load.
TEST_F(Xlsx, WithoutTheWorkbookModuleCsvStillGoes) {
    auto r =
        run(std::string(EXPORT_BINARY) +
            " " TUNEDECK_SOURCE_DIR "/examples/tunedeck.csv -o songs.xlsx && mkdir bin && cp " +
            IMPORT_BINARY + " " + EXPORT_BINARY + " bin/ && cp " MODULE_FILE " .");
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    testsupport::writeFile(dir + "/tunedeck.csv", "the old catalogue");
    const struct {
        const char *command;
        int status;
    } cases[] = {
        {"bin/tunedeck-export " TUNEDECK_SOURCE_DIR "/examples/tunedeck.csv -o out.csv", 0},
        {"bin/tunedeck-import out.csv -o from-csv.csv", 0},
        {"LD_LIBRARY_PATH=$PWD bin/tunedeck-export " TUNEDECK_SOURCE_DIR
         "/examples/tunedeck.csv -o out.xlsx",
         2},
        {"LD_LIBRARY_PATH=$PWD bin/tunedeck-import songs.xlsx -o tunedeck.csv", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        r = run(c.command);
        EXPECT_EQ(r.exitStatus, c.status) << r.output;
        EXPECT_EQ(r.output.find("tunedeck-xlsx.so") != std::string::npos, c.status != 0)
            << r.output;
    }
    EXPECT_EQ(read("out.xlsx"), "");
    EXPECT_EQ(read("tunedeck.csv"), "the old catalogue");
}

// The records of a CSV list, its formula guards taken off, as rows of cells.
std::vector<std::vector<std::string>> csvRows(std::string_view list) {
    std::vector<std::vector<std::string>> rows;
    songlist::CsvReader reader = songlist::csvReader(list);
    std::vector<songlist::CsvField> fields;
    long line = 0;
    while (songlist::readCsvRecord(reader, fields, line) == songlist::CsvRead::record) {
        std::vector<std::string> cells;
        for (const songlist::CsvField &f : fields)
            cells.emplace_back(songlist::withoutFormulaGuard(f.text));
        while (!cells.empty() && cells.back().empty())
            cells.pop_back();
        rows.push_back(cells);
    }
    return rows;
}

// A generated list of 10,000 songs written as a workbook holds cell for cell
// what the CSV export holds, every cell text; imported again, the workbook
// makes the catalogue the CSV makes.
TEST_F(Xlsx, AWorkbookGoesOutAndComesBackCellForCell) {
    catgen::Options options;
    options.seed = 5;
    options.songs = 10000;
    testsupport::writeFile(dir + "/generated.csv", catgen::generateCatalogue(options));
    auto r = run(std::string(EXPORT_BINARY) + " generated.csv -o songs.csv");
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    r = run(std::string(EXPORT_BINARY) + " generated.csv -o songs.xlsx");
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_NE(r.output.find("tunedeck-export: 10000 songs exported"), std::string::npos)
        << r.output;
    std::string error;
    const Rows rows = readRows(dir + "/songs.xlsx", error);
    ASSERT_EQ(error, "");
    const auto expected = csvRows(read("songs.csv"));
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].first, static_cast<long>(i) + 1);
        EXPECT_EQ(rows[i].second, expected[i]) << "row " << i + 1;
        if (rows[i].second != expected[i]) break;
    }
    // Every cell is text, so a spreadsheet keeps 012345 as it is.
    const std::string sheet = [&] {
        const auto u = run("unzip -p songs.xlsx xl/worksheets/sheet1.xml > sheet.xml");
        return u.exitStatus == 0 ? read("sheet.xml") : std::string();
    }();
    if (!sheet.empty()) {
        EXPECT_EQ(sheet.find("<v>"), std::string::npos) << "a cell that is not text";
    }

    // The generated catalogue has bytes of no character, exported as U+FFFD.
    r = run(std::string(IMPORT_BINARY) + " --skip-bad songs.csv -o from-csv.csv");
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    r = run(std::string(IMPORT_BINARY) + " --skip-bad songs.xlsx -o from-xlsx.csv");
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_NE(r.output.find("read as an Excel workbook (its first sheet)"), std::string::npos)
        << r.output;
    EXPECT_EQ(read("from-xlsx.csv"), read("from-csv.csv"));
}

// One part of a zip, inflated (minizip checks its CRC), or "" when it cannot be read.
std::string partOf(const std::string &path, const char *name) {
    unzFile zip = unzOpen64(path.c_str());
    std::string text;
    if (zip && unzLocateFile(zip, name, 1) == UNZ_OK && unzOpenCurrentFile(zip) == UNZ_OK) {
        char buffer[1 << 14];
        for (int got; (got = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(got));
        if (unzCloseCurrentFile(zip) != UNZ_OK) text.clear();
    }
    if (zip) unzClose(zip);
    return text;
}

// The export writes the sheet's rows itself, to deflate them in threads:
// its sheet is the XML libxlsxwriter writes for the same cells, escapes,
// kept spaces, empty cells and rows, the dimension and a wide row included
// (but for a text's own escape letters), and it refuses the cell
// libxlsxwriter refuses.
TEST_F(Xlsx, TheSheetIsTheOneLibxlsxwriterWrites) {
    const std::vector<std::vector<std::string>> rows = {
        {"title", "artist", "DAM"},
        {"a&b<c>d\"e'f", " lead", "trail "},
        {},
        {"", "", ""},
        {"\tx", "a\x01z\x1f", "x\ny", "x\ry", "\r", "\x7f", "_x0041_"},
        {"恋の歌 ♡", "", "", "", "", "", "", "", "", "", "", "", "", "",
         "",         "", "", "", "", "", "", "", "", "", "", "", "", "wide"},
        {"", "012345"},
    };
    constexpr std::size_t columns = 19;
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook *book = workbook_new_opt((dir + "/theirs.xlsx").c_str(), &options);
    lxw_worksheet *sheet = workbook_add_worksheet(book, "songs");
    lxw_format *text = workbook_add_format(book);
    format_set_num_format(text, "@");
    worksheet_set_column(sheet, 0, columns - 1, LXW_DEF_COL_WIDTH, text);
    std::string error;
    songlist::XlsxWriter ours = songlist::xlsxStart(dir + "/ours.xlsx", columns, error);
    ASSERT_NE(ours.state, nullptr) << error;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            if (!rows[r][c].empty())
                worksheet_write_string(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                                       rows[r][c].c_str(), text);
        ASSERT_TRUE(songlist::xlsxRow(ours, rows[r], error)) << error;
    }
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
    ASSERT_TRUE(songlist::xlsxFinish(ours, error)) << error;
    std::string theirs = partOf(dir + "/theirs.xlsx", "xl/worksheets/sheet1.xml");
    ASSERT_NE(theirs, "");
    // The one difference on purpose: libxlsxwriter writes a text's own
    // _x0041_ as it is, which a reader takes for an A; ours escapes its
    // underscore.
    const std::string literal = "<t>_x0041_</t>";
    ASSERT_NE(theirs.find(literal), std::string::npos);
    theirs.replace(theirs.find(literal), literal.size(), "<t>_x005F_x0041_</t>");
    EXPECT_EQ(partOf(dir + "/ours.xlsx", "xl/worksheets/sheet1.xml"), theirs);
    EXPECT_EQ(partOf(dir + "/ours.xlsx", "xl/styles.xml"),
              partOf(dir + "/theirs.xlsx", "xl/styles.xml"));

    // A cell of more characters than a sheet holds: libxlsxwriter's error.
    ours = songlist::xlsxStart(dir + "/long.xlsx", columns, error);
    ASSERT_NE(ours.state, nullptr) << error;
    std::string longest;
    for (int i = 0; i < 32767; ++i)
        longest += "曲";
    EXPECT_TRUE(songlist::xlsxRow(ours, {longest}, error)) << error;
    EXPECT_FALSE(songlist::xlsxRow(ours, {longest + "x"}, error));
    EXPECT_EQ(error, lxw_strerror(LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED));
    songlist::xlsxFinish(ours, error);
}

// A text written to a workbook and read back is the same text: the
// characters XML cannot hold go as escapes, and letters that look like one
// go with their underscore escaped.
TEST_F(Xlsx, ATextGoesOutAndComesBackAsItIs) {
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"a CR", "a\rb"},
        {"CR LF", "a\r\nb"},
        {"a control character", "a\x01z"},
        {"a NUL", std::string("a\0z", 3)},
        {"an escape's letters", "_x0041_"},
        {"in lower case", "_x004a_"},
        {"an escaped underscore's letters", "_x005F_"},
        {"one in another", "_x005F_x0041_"},
        {"letters ended by a control character", "_x0041\x01"},
        {"letters at the end, no underscore", "a_x0041"},
        {"a surrogate pair's letters", "_xD83C__xDFA4_"},
        {"kept spaces around", " _x0020_ "},
        {"too few digits", "_x12_"},
        {"no hex", "_xZZZZ_"},
    };
    std::string error;
    songlist::XlsxWriter book = songlist::xlsxStart(dir + "/texts.xlsx", 1, error);
    ASSERT_NE(book.state, nullptr) << error;
    for (const auto &c : cases)
        ASSERT_TRUE(songlist::xlsxRow(book, {c.text}, error)) << error;
    ASSERT_TRUE(songlist::xlsxFinish(book, error)) << error;
    const Rows rows = readRows(dir + "/texts.xlsx", error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(rows.size(), std::size(cases));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(rows[i].second, std::vector<std::string>{cases[i].text});
    }
}

// A CR a spreadsheet escaped is a line break to the import, refused or made
// a space as any is; an escaped underscore's text is imported as it reads,
// and exported and imported again it stays so.
TEST_F(Xlsx, EscapedCharactersMeetTheImportsRules) {
    writeZip(dir + "/list.xlsx",
             workbookParts("<x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c><x:c r=\"B1\" "
                           "t=\"s\"><x:v>1</x:v></x:c></x:row><x:row r=\"2\"><x:c r=\"A2\" "
                           "t=\"s\"><x:v>4</x:v></x:c><x:c r=\"B2\"><x:v>1</x:v></x:c></x:row>"
                           "<x:row r=\"3\"><x:c r=\"A3\" t=\"s\"><x:v>5</x:v></x:c><x:c r=\"B3\">"
                           "<x:v>2</x:v></x:c></x:row>"));
    auto r = run(std::string(IMPORT_BINARY) + " list.xlsx -o tunedeck.csv");
    EXPECT_EQ(r.exitStatus, 1) << r.output;
    EXPECT_NE(r.output.find("row 2"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("holds a line break"), std::string::npos) << r.output;
    r = run(std::string(IMPORT_BINARY) + " --substitute list.xlsx -o tunedeck.csv");
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    const std::string catalogue = read("tunedeck.csv");
    EXPECT_NE(catalogue.find("\"line  end\""), std::string::npos) << catalogue;
    EXPECT_NE(catalogue.find("\"_x0041_\""), std::string::npos) << catalogue;
    r = run(std::string(EXPORT_BINARY) + " tunedeck.csv -o again.xlsx && " + IMPORT_BINARY +
            " again.xlsx -o again.csv");
    ASSERT_EQ(r.exitStatus, 0) << r.output;
    const std::string again = read("again.csv");
    EXPECT_EQ(again.substr(again.find('\n')), catalogue.substr(catalogue.find('\n')));
}

// A workbook's rows keep their numbers in the import's messages, rows left
// empty included, and its cells are taken as they are: an apostrophe is a
// cell's own, not a spreadsheet's guard; a formula's text is its value, and
// a cell read as empty for its error is named with its song.
TEST_F(Xlsx, TheImportNamesTheSheetsRows) {
    writeZip(dir + "/list.xlsx",
             workbookParts(
                 "<x:row r=\"2\"><x:c r=\"A2\" t=\"s\"><x:v>0</x:v></x:c><x:c r=\"B2\" t=\"s\">"
                 "<x:v>1</x:v></x:c></x:row><x:row r=\"3\"><x:c r=\"A3\" t=\"inlineStr\"><x:is>"
                 "<x:t>'=x</x:t></x:is></x:c><x:c r=\"B3\" t=\"s\"><x:v>3</x:v></x:c></x:row>"
                 "<x:row r=\"6\"><x:c r=\"A6\" t=\"s\"><x:v>2</x:v></x:c><x:c r=\"B6\"><x:v>1"
                 "</x:v></x:c></x:row><x:row r=\"7\"><x:c r=\"A7\" t=\"str\"><x:f>C7&amp;D7</x:f>"
                 "<x:v>Joined</x:v></x:c><x:c r=\"B7\" t=\"e\"><x:f>Z1</x:f><x:v>#N/A</x:v></x:c>"
                 "</x:row><x:row r=\"8\"><x:c r=\"A8\" t=\"e\"><x:v>#REF!</x:v></x:c></x:row>"));
    const auto r = run(std::string(IMPORT_BINARY) + " list.xlsx -o tunedeck.csv");
    EXPECT_EQ(r.exitStatus, 1) << r.output;
    EXPECT_NE(r.output.find("list.xlsx: row 6 「恋の歌 & \"Yes\",」: error: column A (曲名): a "
                            "double quote before a comma"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("list.xlsx: row 7 「Joined」: warning: column B (DAM): the cell shows "
                            "the error #N/A"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("list.xlsx: row 8: warning: column A (曲名): the cell shows the error "
                            "#REF!"),
              std::string::npos)
        << r.output;
    const auto s = run(std::string(IMPORT_BINARY) + " --substitute list.xlsx -o tunedeck.csv");
    EXPECT_EQ(s.exitStatus, 0) << s.output;
    EXPECT_NE(read("tunedeck.csv").find("\"'=x\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",,012345,"),
              std::string::npos);
}

} // namespace
