/*
 * Builds catalogue text of exact byte lengths and runs the real loader and search on it from a
 * temporary working directory. fillTo() pads with filler so that the next line starts at a chosen
 * offset. A test calls load() before search(), which uses the handle and last page kept from it.
 */
#include "tests/support/search_fixture.h"

#include "platform/ems_driver.h"
#include "search/scanner.h"
#include "store/ems_service.h"
#include "store/loader.h"
#include "tests/support/run_program.h"

#include <cstring>
#include <stdexcept>

namespace searchtest {

std::string line(const Song &s) {
    std::string out = s.title + "," + s.titleReading1 + "," + s.titleReading2 + "," + s.artist +
                      "," + s.artistReading1 + "," + s.artistReading2 + "," + s.column7 + "," +
                      s.column8 + ",";
    for (const std::string &n : s.numbers)
        out += n + ",";
    return out + s.memo + "\r\n";
}

std::string fillerLine(std::size_t length) {
    std::string l = line(Song{.title = "\"filler\""});
    // The bare filler line is 42 bytes with its CR LF, so shorter lengths throw. The padding goes
    // in before the CR LF, into the memo.
    if (length < l.size() || length > 257) throw std::logic_error("filler length");
    l.insert(l.size() - 2, length - l.size(), 'f');
    return l;
}

void fillTo(std::string &text, std::size_t offset) {
    if (offset < text.size()) throw std::logic_error("fillTo: text already longer");
    // From empty to 1000, five lines of 150 leave 250, written as one line; a gap of 300 is split
    // into 150 and 150. A starting gap of 1 to 41 makes fillerLine throw.
    while (offset - text.size() > 300)
        text += fillerLine(150);
    std::size_t gap = offset - text.size();
    if (gap > 250) {
        text += fillerLine(gap / 2);
        gap -= gap / 2;
    }
    if (gap > 0) text += fillerLine(gap);
}

void SearchFixture::SetUp() {
    dir = testsupport::makeTempDirectory();
    old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    platform::emsReset(true, 4000, 4000);
    clearTables();
}

void SearchFixture::TearDown() {
    if (loaded) td::releasePages(handle);
    // The directory is left before it is removed.
    std::filesystem::current_path(old);
    testsupport::removeTree(dir);
    platform::emsReset(true, 4000, 4000);
}

void SearchFixture::load(const std::string &text) {
    if (loaded) td::releasePages(handle);
    testsupport::writeFile("tunedeck.csv", std::string(140, 'h') + text);
    handle = td::loadCatalogue(lastPage);
    loaded = true;
}

int SearchFixture::search(td::MatchRule rule) {
    return td::searchCatalogue(handle, lastPage, rule);
}

} // namespace searchtest
