// The search over arbitrary catalogue text with arbitrary criteria and
// machine choices: written as tunedeck.csv, loaded by the real loader into
// the expanded-memory stand-in and searched; the result table must equal
// that of the line-by-line reference search, under the plain rule or the
// folded one (the reference keeps its own copy of the fold).
#include "model/criteria.h"
#include "model/tables.h"
#include "platform/ems_driver.h"
#include "search/scanner.h"
#include "store/ems_service.h"
#include "store/loader.h"
#include "tests/support/fake_console.h"
#include "tests/support/reference_search.h"
#include "tests/support/tables.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Enough for the longest input the runs allow, and a few more.
constexpr std::uint16_t emsPages = 64;

void enterScratchDirectory() {
    static bool done = false;
    if (done) return;
    char pattern[] = "/tmp/tunedeck-fuzz-XXXXXX";
    if (!::mkdtemp(pattern) || ::chdir(pattern) != 0) std::abort();
    platform::emsReset(true, emsPages, emsPages);
    done = true;
}

void setCriteria(FuzzedDataProvider &in) {
    std::memset(&td::searchCriteria, 0, sizeof td::searchCriteria);
    for (int k = 1; k <= 8; ++k) {
        if (!in.ConsumeBool()) continue;
        std::string c = in.ConsumeRandomLengthString(td::criterion(k).capacity - 1);
        c.resize(::strnlen(c.c_str(), c.size())); // a criterion holds no NUL
        std::memcpy(td::criterion(k).text, c.data(), c.size());
        if (!c.empty()) td::searchCriteria.criteriaMask |= td::criterion(k).bit;
    }
}

// Machines chosen in an order of the input's making, marked '0', '1', ...
void chooseMachines(FuzzedDataProvider &in) {
    std::memset(&td::machineTable, 0, sizeof td::machineTable);
    const auto mask = in.ConsumeIntegralInRange<std::uint16_t>(1, 0x3FF);
    int order[td::machineCount];
    for (int i = 0; i < td::machineCount; ++i)
        order[i] = i;
    for (int i = td::machineCount - 1; i > 0; --i)
        std::swap(order[i], order[in.ConsumeIntegralInRange<int>(0, i)]);
    std::vector<int> chosen;
    for (int m : order)
        if (mask >> m & 1u) chosen.push_back(m);
    testsupport::choose(chosen);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    enterScratchDirectory();
    FuzzedDataProvider in(data, size);
    const bool folded = in.ConsumeBool();
    setCriteria(in);
    chooseMachines(in);
    const std::string text = in.ConsumeRemainingBytesAsString();
    {
        std::ofstream file("tunedeck.csv", std::ios::binary | std::ios::trunc);
        const std::string header(140, 'h');
        file.write(header.data(), static_cast<std::streamsize>(header.size()));
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!file) std::abort();
    }
    // A fresh handle each time: the last page reads as zeros after the data.
    std::int16_t lastPage = 0;
    const std::uint16_t handle = td::loadCatalogue(lastPage);
    std::memset(&td::resultTable, 0, sizeof td::resultTable);
    const int returned = td::searchCatalogue(handle, lastPage,
                                             folded ? td::MatchRule::folded : td::MatchRule::exact);
    td::releasePages(handle);
    fakeconsole::reset();

    const reference::Result expected = reference::search(text, folded);
    const reference::Result got = reference::tableNow(returned);
    if (!(got == expected)) {
        std::fprintf(stderr, "search (%s) differs from the reference\nexpected:\n%s\ngot:\n%s\n",
                     folded ? "folded" : "plain", reference::describe(expected).c_str(),
                     reference::describe(got).c_str());
        std::abort();
    }
    return 0;
}
