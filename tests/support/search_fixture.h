// Catalogues built from crafted lines, loaded by the real loader into the
// expanded-memory stand-in, and the shared tables set up for a search.
#pragma once

#include "model/tables.h"
#include "search/match.h"
#include "tests/support/tables.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace searchtest {

constexpr std::size_t page = 16384;

struct Song {
    std::string title = "\"t\"";
    std::string titleReading1 = "\"\"";
    std::string titleReading2 = "\"\"";
    std::string artist = "\"\"";
    std::string artistReading1 = "\"\"";
    std::string artistReading2 = "\"\"";
    std::string column7 = "\"\"";
    std::string column8 = "\"\"";
    std::array<std::string, 10> numbers{};
    std::string memo;
};

// The song as a catalogue line, with its CR LF.
std::string line(const Song &song);
// A line no search lists (no numbers) of exactly length bytes, CR LF included.
std::string fillerLine(std::size_t length);
// Appends filler lines until text holds exactly offset bytes.
void fillTo(std::string &text, std::size_t offset);

using testsupport::choose;
using testsupport::clearTables;
using testsupport::setCriterion;

// The text of a row's field as a string.
template <std::size_t N> std::string text(const char (&field)[N]) {
    return std::string(field, ::strnlen(field, N));
}

class SearchFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Writes a 140-byte header and text as tunedeck.csv and loads it.
    void load(const std::string &text);
    int search(td::MatchRule rule = td::MatchRule::exact);

    std::string dir;
    std::filesystem::path old;
    std::uint16_t handle = 0;
    std::int16_t lastPage = 0;
    bool loaded = false;
};

} // namespace searchtest
