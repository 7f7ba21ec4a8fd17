// The catalogue checker on arbitrary files: it reads what a user hands it.
// Every finding must name a line and an offset inside the file; and the
// lines said not to be Shift-JIS are those that one line taken alone is not
// (the page-wide scan against the line-by-line one); and the bit-mask
// shortcuts change no finding (against the walk byte by byte).
#include "catalogue/catalogue_check.h"
#include "catalogue/catalogue_read.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char *>(data), size);
    std::set<long> notShiftJis;
    bool utf8 = false;
    const std::vector<tdcheck::Finding> found = tdcheck::checkCatalogue(file, "tunedeck.csv");
    const std::vector<tdcheck::Finding> walked =
        tdcheck::checkCatalogue(file, "tunedeck.csv", false);
    const auto same = [](const tdcheck::Finding &a, const tdcheck::Finding &b) {
        return a.line == b.line && a.offset == b.offset && a.reason == b.reason;
    };
    if (!std::equal(found.begin(), found.end(), walked.begin(), walked.end(), same)) {
        std::fprintf(stderr, "%zu findings with the shortcuts, %zu without\n", found.size(),
                     walked.size());
        std::abort();
    }
    for (const tdcheck::Finding &f : found) {
        if (f.line < 1 || f.offset < 0 || (size > 0 && f.offset > static_cast<long>(size)) ||
            f.reason.empty()) {
            std::fprintf(stderr, "finding out of the file: line %ld offset %ld (%zu bytes)\n",
                         f.line, f.offset, size);
            std::abort();
        }
        if (f.reason.starts_with("not Shift-JIS")) notShiftJis.insert(f.line);
        if (f.reason.find("UTF-8, not Shift-JIS") != std::string_view::npos) utf8 = true;
    }
    if (size < 140) return 0;
    long number = 1 + static_cast<long>(std::count(file.begin(), file.begin() + 140, '\n'));
    for (std::size_t at = 140; at < size; ++number) {
        std::size_t end = file.find('\n', at);
        if (end == std::string_view::npos) end = size;
        const bool bad = !tdread::isShiftJis(file.substr(at, end - at));
        if (notShiftJis.count(number) && !bad) std::abort();
        if (bad && !utf8 && !notShiftJis.count(number)) std::abort();
        at = end + 1;
    }
    return 0;
}
