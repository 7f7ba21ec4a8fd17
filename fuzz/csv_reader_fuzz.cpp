// The importer's CSV reader on arbitrary song lists: every record it reads,
// written again with the exporter's field writer, reads back the same; and
// the whole import takes any input without failing in itself.
#include "tools/song_list.h"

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
    return 0;
}
