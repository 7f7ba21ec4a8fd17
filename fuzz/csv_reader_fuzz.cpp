// The importer's CSV reader on arbitrary song lists: every record it reads,
// written again with the exporter's field writer, reads back the same; the
// whole import takes any input without failing in itself, gives the same
// fed in pieces as whole, and writes only catalogues the checker passes.
#include "catalogue/catalogue_check.h"
#include "catalogue/song_list.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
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
            records.back().emplace_back(fields[i].text);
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

    // Read as a stream, in pieces of any size, the import makes and says the same.
    songlist::Import streamed;
    songlist::importStart(streamed, songlist::ImportOptions{"fuzz", {}, false});
    std::string catalogue;
    streamed.takenContext = &catalogue;
    streamed.readTaken = [](void *context, long long offset, std::size_t length, std::string &out) {
        const auto &taken = *static_cast<const std::string *>(context);
        if (offset < 0 || static_cast<std::size_t>(offset) >= taken.size()) return false;
        out = taken.substr(static_cast<std::size_t>(offset), length);
        return true;
    };
    std::vector<songlist::Message> messages;
    auto take = [&] {
        catalogue += streamed.catalogue;
        streamed.catalogue.clear();
        messages.insert(messages.end(), streamed.messages.begin(), streamed.messages.end());
        streamed.messages.clear();
    };
    const std::size_t piece = size == 0 ? 1 : 1 + data[size - 1] % 61;
    for (std::size_t at = 0; at < size && !streamed.stopped; at += piece) {
        songlist::importFeed(streamed, input.substr(at, piece));
        take();
    }
    if (!streamed.stopped) songlist::importFinish(streamed);
    take();
    if (streamed.failed != imported.failed ||
        (!imported.failed && catalogue != imported.catalogue) ||
        messages.size() != imported.messages.size())
        std::abort();
    // A list iconv converts says its bytes' faults as they are converted,
    // ahead of the records in hand: the same messages, in another order.
    auto lines = [](const std::vector<songlist::Message> &all) {
        std::vector<std::pair<long, std::string>> out;
        for (const songlist::Message &m : all)
            out.emplace_back(m.line, m.text);
        std::sort(out.begin(), out.end());
        return out;
    };
    if (lines(messages) != lines(imported.messages)) std::abort();
    // What it writes, the checker passes, unless it warned of a number it
    // kept or of a comma and double quote in a text (the checker takes that
    // for the sign of a lost closing quote, though the finder reads it whole).
    bool oddNumber = false, commaQuote = false;
    for (const songlist::Message &m : imported.messages) {
        oddNumber = oddNumber || m.text.find("holds other characters") != std::string::npos;
        commaQuote =
            commaQuote || m.text.find("a comma before a double quote") != std::string::npos;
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
