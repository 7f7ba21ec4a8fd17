// parseCatalogueLine on arbitrary bytes. Every field must come back
// terminated inside its slot, and a line the catalogue checker calls clean
// must come back whole: its fields joined by commas give the line again.
#include "catalogue/catalogue_check.h"
#include "search/parser.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <std::size_t N> std::string field(const char (&f)[N]) {
    const std::size_t n = ::strnlen(f, N);
    if (n == N) {
        std::fprintf(stderr, "a field of %zu bytes has no NUL\n", N);
        std::abort();
    }
    return std::string(f, n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data),
                           ::strnlen(reinterpret_cast<const char *>(data), size));
    td::CatalogueLine line;
    std::memset(&line, 0x55, sizeof line);
    td::parseCatalogueLine(text.c_str(), line);
    std::string joined = field(line.title) + "," + field(line.titleReading1) + "," +
                         field(line.titleReading2) + "," + field(line.artist) + "," +
                         field(line.artistReading1) + "," + field(line.artistReading2) + "," +
                         field(line.column7) + "," + field(line.column8) + ",";
    for (const auto &n : line.numbers)
        joined += field(n) + ",";
    joined += field(line.memo);

    // As a catalogue: the line with its CR LF after a header.
    const std::string file = std::string(140, 'h') + text + "\r\n";
    if (text.size() <= 255 && text.find('\n') == std::string::npos &&
        tdcheck::checkCatalogue(file, "x").empty() && joined != text) {
        std::fprintf(stderr, "clean line parsed wrongly:\n  line   %s\n  joined %s\n", text.c_str(),
                     joined.c_str());
        std::abort();
    }
    return 0;
}
