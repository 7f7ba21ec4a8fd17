// The importer's CSV reader on arbitrary song lists: every record it reads,
// written again with the exporter's field writer, reads back the same; and
// the whole import takes any input without failing in itself, and writes
// only catalogues the checker passes.
#include "catalogue/catalogue_check.h"
#include "catalogue/song_list.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    songlist::CsvReader reader = songlist::csvReader(input);
    std::vector<std::vector<std::string>> records;
    std::string again;
    std::vector<songlist::CsvField> fields;
    long line = 0, lastLine = 0;
    for (songlist::CsvRead got;
         (got = songlist::readCsvRecord(reader, fields, line)) == songlist::CsvRead::record;) {
        if (line < lastLine || records.size() > size + 1) std::abort(); // it must move on
        lastLine = line;
        records.emplace_back();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            records.back().push_back(fields[i].text);
            if (i) again += reader.separator;
            songlist::writeCsvField(again, fields[i].text, reader.separator, false);
        }
        again += "\r\n";
    }
    songlist::CsvReader back{again, 0, reader.separator, 1};
    for (const auto &record : records) {
        if (songlist::readCsvRecord(back, fields, line) != songlist::CsvRead::record ||
            fields.size() != record.size())
            std::abort();
        for (std::size_t i = 0; i < record.size(); ++i)
            if (fields[i].text != record[i]) std::abort();
    }
    if (songlist::readCsvRecord(back, fields, line) != songlist::CsvRead::end) std::abort();

    const songlist::Import imported = songlist::importSongList(input, "fuzz");
    if (imported.failed != imported.catalogue.empty()) std::abort();
    // What it writes, the checker passes, unless it warned of a number it
    // kept or of a comma and double quote in a text (the checker takes that
    // for the sign of a lost closing quote, though the finder reads it whole).
    bool oddNumber = false, commaQuote = false;
    for (const songlist::Message &m : imported.messages) {
        oddNumber = oddNumber || m.text.find("holds other characters") != std::string::npos;
        commaQuote =
            commaQuote || m.text.find("a comma followed by a double quote") != std::string::npos;
    }
    if (!imported.failed && !oddNumber && !commaQuote) {
        const auto findings = tdcheck::checkCatalogue(imported.catalogue, "tunedeck.csv");
        if (!findings.empty()) {
            std::fprintf(stderr, "import wrote what the checker finds: %s\n",
                         findings[0].reason.c_str());
            std::abort();
        }
    }
    return 0;
}
