// The catalogue checker on arbitrary files: it reads what a user hands it.
// Every finding must name a line and an offset inside the file.
#include "tools/catalogue_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char *>(data), size);
    for (const tdcheck::Finding &f : tdcheck::checkCatalogue(file, "tunedeck.csv")) {
        if (f.line < 1 || f.offset < 0 || (size > 0 && f.offset > static_cast<long>(size)) ||
            f.reason.empty()) {
            std::fprintf(stderr, "finding out of the file: line %ld offset %ld (%zu bytes)\n",
                         f.line, f.offset, size);
            std::abort();
        }
    }
    return 0;
}
