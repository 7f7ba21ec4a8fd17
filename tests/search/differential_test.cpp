// The scan finds its candidate lines by a substring search over each page and
// parses only those; the reference parses every line. Both must give the same
// table for any criteria, and SPACE in the key loop, scanning or narrowing,
// must list what the reference lists for the criteria and choice of the moment.
#include "app/key_loop.h"
#include "devtools/catalogue_gen.h"
#include "platform/codeset.h"
#include "platform/console.h"
#include "search/byte_search.h"
#include "search/filter.h"
#include "search/match.h"
#include "search/parser.h"
#include "search/scanner.h"
#include "tests/support/block_widths.h"
#include "tests/support/fake_console.h"
#include "tests/support/reference_search.h"
#include "tests/support/search_fixture.h"
#include "tests/support/sjis.h"

#include "model/criteria.h"
#include "model/texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace searchtest;
using testsupport::sjis;

namespace {

// Every Shift-JIS character, and every half-width kana with a mark after
// it, by what the reference folds it into: the spellings a folded search
// takes as one.
const std::map<std::string, std::vector<std::string>> &spellings() {
    static const std::map<std::string, std::vector<std::string>> all = [] {
        std::map<std::string, std::vector<std::string>> by;
        auto add = [&by](const std::string &c) { by[reference::fold(c)].push_back(c); };
        for (int b = 0; b < 0x100; ++b)
            if (!platform::isSjisLead(static_cast<unsigned char>(b)))
                add(std::string(1, static_cast<char>(b)));
        for (int l = 0x81; l <= 0xFC; ++l)
            for (int t = 0x40; t <= 0xFC && platform::isSjisLead(static_cast<unsigned char>(l));
                 ++t)
                if (t != 0x7F) add({static_cast<char>(l), static_cast<char>(t)});
        for (int k = 0xA6; k <= 0xDD; ++k)
            for (const char mark : {'\xDE', '\xDF'})
                if (reference::fold({static_cast<char>(k), mark}).size() == 2)
                    add({static_cast<char>(k), mark});
        return by;
    }();
    return all;
}

std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1)
        out.push_back(text.substr(at, lf + 1 - at));
    return out;
}

class Differential : public SearchFixture {
  protected:
    std::mt19937_64 random{20240601};
    std::string catalogue; // the file after its header
    std::vector<std::string> lines;

    unsigned below(std::size_t n) { return static_cast<unsigned>(random() % n); }

    void use(const std::string &catalogueText) {
        catalogue = catalogueText;
        lines = splitLines(catalogue);
        load(catalogue);
        ASSERT_GT(lastPage, 10);
    }

    // Start offsets of the characters of s.
    static std::vector<std::size_t> starts(const std::string &s) {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < s.size();) {
            out.push_back(i);
            i += platform::isSjisLead(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1;
        }
        return out;
    }

    std::string pieceOf(const std::string &f) {
        if (f.empty()) return "x";
        const std::vector<std::size_t> s = starts(f);
        switch (below(5)) {
        case 0: { // whole characters from anywhere
            const std::size_t from = below(s.size());
            const std::size_t to = std::min(s.size(), from + 1 + below(5));
            return f.substr(s[from], (to < s.size() ? s[to] : f.size()) - s[from]);
        }
        case 1: { // from any byte, a trail byte included
            const std::size_t from = below(f.size());
            return f.substr(from, 1 + below(4));
        }
        case 2: // a prefix with the opening quote
            return f.substr(0, s[std::min<std::size_t>(s.size() - 1, 1 + below(3))]);
        case 3: { // a suffix with the closing quote
            const std::size_t from =
                s[s.size() - 1 - std::min<std::size_t>(s.size() - 1, below(3) + 1)];
            return f.substr(from);
        }
        default: {
            const std::string special[] = {sjis("ソ"), sjis("表"), sjis("能"),       "\\",
                                           sjis("ｱ"),  "\"\"",     sjis("ア"),       "\"",
                                           "a",        sjis("ン"), "\"" + sjis("ソ")};
            return special[below(std::size(special))];
        }
        }
    }

    // The text with some of its characters spelt another way that folds the
    // same (コ as こ or ｺ, a as A or ａ), a number with its hyphens moved.
    std::string respelt(const std::string &t, bool number, bool lettersAndKanaOnly = false) {
        std::string out;
        if (number) {
            for (const char c : t)
                if (c != '-' || below(2))
                    out += c == '-' || below(3)
                               ? std::string(1, c)
                               : sjis("０").substr(0, 1) + static_cast<char>(0x4F + c - '0');
            if (below(3) == 0) out.insert(below(out.size() + 1), below(2) ? "-" : sjis("－"));
            return out;
        }
        for (std::size_t i = 0; i < t.size();) {
            std::size_t n =
                platform::isSjisLead(static_cast<unsigned char>(t[i])) && i + 1 < t.size() ? 2 : 1;
            if (n == 1 && i + 1 < t.size() && reference::fold(t.substr(i, 2)).size() == 2 &&
                platform::isHalfWidthKatakana(static_cast<unsigned char>(t[i])))
                n = 2; // a half-width kana and its mark
            const std::string c = t.substr(i, n);
            i += n;
            if (lettersAndKanaOnly && n == 1 && !std::isalpha(static_cast<unsigned char>(c[0])) &&
                static_cast<unsigned char>(c[0]) < 0x80) {
                out += c;
                continue;
            }
            const auto same = spellings().find(reference::fold(c));
            out += same == spellings().end() || below(2) ? c
                                                         : same->second[below(same->second.size())];
        }
        return out;
    }

    void randomCriteria(bool folded = false) {
        clearTables();
        std::vector<int> machines(10);
        for (int i = 0; i < 10; ++i)
            machines[i] = i;
        std::shuffle(machines.begin(), machines.end(), random);
        machines.resize(1 + below(10));
        for (int m : machines)
            choose({m});

        const std::array<std::string, 9> fields = fieldsOfALine(machines[0]);
        for (unsigned n = below(4); n > 0; --n) {
            const int k = 1 + static_cast<int>(below(7));
            std::string c = pieceOf(fields[k]);
            if (folded) c = respelt(c, false);
            if (c.size() >= td::criterion(k).capacity) c.resize(td::criterion(k).capacity - 1);
            setCriterion(k, c);
        }
        if (below(3) == 0) {
            const std::string &n = fields[8];
            const std::string other = std::to_string(1000 + below(9000));
            std::string c = below(4) ? (n.empty() ? other : n) : other;
            if (folded) c = respelt(c, true);
            setCriterion(8, c);
        }
    }

    // A random source line, parsed: the fields criteria 1 to 7 look at, by
    // criterion number, and as the eighth its number on machine.
    std::array<std::string, 9> fieldsOfALine(int machine) {
        td::CatalogueLine l;
        std::string source = lines[below(lines.size())];
        while (!source.empty() && (source.back() == '\n' || source.back() == '\r'))
            source.pop_back();
        if (source.size() > 255) source.resize(255);
        td::parseCatalogueLine(source.c_str(), l);
        return {"",
                text(l.title),
                text(l.titleReading1),
                text(l.titleReading2),
                text(l.artist),
                text(l.artistReading1),
                text(l.artistReading2),
                text(l.memo),
                text(l.numbers[machine])};
    }

    template <std::size_t N> static std::string text(const char (&f)[N]) {
        return searchtest::text(f);
    }

    void compare(int rounds, bool folded = false) {
        for (int round = 0; round < rounds; ++round) {
            randomCriteria(folded);
            const reference::Result expected = reference::search(catalogue, folded);
            const int returned = search(folded ? td::MatchRule::folded : td::MatchRule::exact);
            const reference::Result actual = reference::tableNow(returned);
            ASSERT_EQ(actual, expected) << "round " << round << "\ncriteria 1-8: " <<
                [] {
                    std::string s;
                    for (int k = 1; k <= 8; ++k)
                        s += testsupport::utf8(td::criterion(k).text) + " | ";
                    return s;
                }() << "\nexpected " << reference::describe(expected)
                                        << "actual " << reference::describe(actual);
            if (returned == 1) {
                ASSERT_EQ(text(td::resultTable.rows[td::resultTable.resultCount].title),
                          td::texts::sentinelTitle);
            }
        }
    }

    // The folded rule under each width of blocks its candidate search can use.
    void compareFoldedUnderEveryWidth(int rounds) {
        testsupport::forEachBlockWidth([&] { compare(rounds, true); });
    }
};

} // namespace

TEST_F(Differential, GeneratedCatalogue) {
    use(catgen::generateCatalogue({.seed = 21, .songs = 3000, .oddLinesPerThousand = 30})
            .substr(140));
    compare(800);
}

TEST_F(Differential, LongLinesAcrossPageBoundaries) {
    // Lines of 600 to 1400 bytes that start a little before a page boundary,
    // so the carried tail is longer than the carry buffer.
    const std::vector<std::string> songs =
        splitLines(catgen::generateCatalogue({.seed = 22, .songs = 3000}).substr(140));
    std::string t;
    std::size_t nextBoundary = page;
    for (const std::string &s : songs) {
        if (t.size() + 700 > nextBoundary && t.size() < nextBoundary) {
            std::string longLine = s;
            longLine.insert(longLine.size() - 2, 600 + below(800), 'x');
            t += longLine;
            nextBoundary += page;
        }
        t += s;
        if (t.size() >= nextBoundary) nextBoundary += page;
    }
    use(t);
    compare(500);
}

TEST_F(Differential, ZeroBytesInThePages) {
    std::string t =
        catgen::generateCatalogue({.seed = 23, .songs = 3000, .oddLinesPerThousand = 10})
            .substr(140);
    for (int i = 0; i < 12; ++i)
        t[below(t.size())] = '\0';
    t[3 * page] = '\0'; // a page that starts with one
    t[5 * page - 1] = '\0';
    use(t);
    compare(500);
    compareFoldedUnderEveryWidth(60);
}

// Folded, under each width of blocks the candidate search can use, over a
// catalogue whose columns are spelt every way: some lines' letters and kana
// respelt, and some lines without the full-width readings that would lead
// the scan to a song its half-width readings hold.
TEST_F(Differential, FoldedGeneratedCatalogue) {
    std::string t;
    for (const std::string &l : splitLines(
             catgen::generateCatalogue({.seed = 25, .songs = 3000, .oddLinesPerThousand = 30})
                 .substr(140))) {
        const unsigned how = below(3);
        if (how == 0) {
            t += respelt(l, false, true);
        } else if (how == 1 && l.find("\",\"") != std::string::npos) {
            // Title reading 1 and artist reading 1 emptied.
            std::vector<std::string> columns;
            for (std::size_t at = 0, end; at <= l.size(); at = end + 3) {
                end = std::min(l.find("\",\"", at), l.size());
                columns.push_back(l.substr(at, end - at));
            }
            for (const std::size_t k : {std::size_t{1}, std::size_t{4}})
                if (k + 1 < columns.size()) columns[k].clear();
            std::string joined = columns[0];
            for (std::size_t k = 1; k < columns.size(); ++k)
                joined += "\",\"" + columns[k];
            t += joined;
        } else {
            t += l;
        }
    }
    use(t);
    compareFoldedUnderEveryWidth(120);
}

// Box 8 alone, folded, under each width of blocks: the scan looks for the
// number's digits with hyphens between. The catalogue's numbers are respelt
// (hyphens moved, added and doubled, digits full-width), and so is each
// number typed, mostly one that a line has.
TEST_F(Differential, FoldedNumberAloneUnderEveryWidth) {
    std::string t;
    for (const std::string &l : splitLines(
             catgen::generateCatalogue({.seed = 27, .songs = 3000, .oddLinesPerThousand = 30})
                 .substr(140))) {
        const std::size_t numbers = l.rfind("\",");
        if (numbers == std::string::npos || below(2)) {
            t += l;
            continue;
        }
        // The columns after the last text column, each number respelt.
        std::string out = l.substr(0, numbers + 2);
        std::size_t at = numbers + 2;
        for (std::size_t comma; (comma = l.find(',', at)) != std::string::npos; at = comma + 1) {
            const std::string field = l.substr(at, comma - at);
            const bool number =
                !field.empty() && field.find_first_not_of("0123456789-") == std::string::npos;
            out += (number ? respelt(field, true) : field) + ",";
        }
        t += out + l.substr(at);
    }
    use(t);
    testsupport::forEachBlockWidth([&] {
        int found = 0;
        for (int round = 0; round < 100; ++round) {
            clearTables();
            const int machine = static_cast<int>(below(10));
            choose({machine});
            if (below(2)) choose({static_cast<int>(below(10))});
            const std::string n = fieldsOfALine(machine)[8];
            setCriterion(8,
                         respelt(below(5) && !n.empty() ? n : std::to_string(below(100000)), true));
            const reference::Result expected = reference::search(catalogue, true);
            ASSERT_EQ(reference::tableNow(search(td::MatchRule::folded)), expected)
                << "round " << round << ", box 8 " << testsupport::utf8(td::criterion(8).text)
                << "\nexpected " << reference::describe(expected) << "actual "
                << reference::describe(reference::tableNow(1));
            found += expected.resultCount > 0;
        }
        EXPECT_GT(found, 15); // the rounds must reach numbers that lines have
    });
}

// A folded scan's rows narrowed by one criterion more are what a folded scan
// for every criterion finds.
TEST_F(Differential, FoldedNarrowingKeepsWhatAWholeSearchWould) {
    use(catgen::generateCatalogue({.seed = 26, .songs = 3000, .oddLinesPerThousand = 30})
            .substr(140));
    int narrowed = 0;
    for (int round = 0; round < 300; ++round) {
        randomCriteria(true);
        if (search(td::MatchRule::folded) != 1) continue;
        const int k = 1 + static_cast<int>(below(8));
        if (td::criterion(k).text[0] != 0) continue; // only an addition narrows
        // Mostly a piece of a row found, so that rows are kept.
        std::array<std::string, 9> f = fieldsOfALine(static_cast<int>(below(10)));
        if (td::resultTable.resultCount > 0 && below(4) != 0) {
            const td::ResultRecord &r =
                td::resultTable.rows[below(static_cast<std::size_t>(td::resultTable.resultCount))];
            f = {"",
                 text(r.title),
                 text(r.titleReading1),
                 text(r.titleReading2),
                 text(r.artist),
                 text(r.artistReading1),
                 text(r.artistReading2),
                 text(r.memo),
                 text(r.numbers[below(10)])};
        }
        std::string added = respelt(k == 8 ? f[8] : pieceOf(f[k]), k == 8);
        if (added.size() >= td::criterion(k).capacity) added.resize(td::criterion(k).capacity - 1);
        setCriterion(k, added);
        td::filterResults(td::MatchRule::folded);
        const reference::Result expected = reference::search(catalogue, true);
        ASSERT_EQ(reference::tableNow(1), expected)
            << "round " << round << "\nexpected " << reference::describe(expected) << "actual "
            << reference::describe(reference::tableNow(1));
        narrowed += expected.resultCount > 0;
    }
    EXPECT_GT(narrowed, 30); // the rounds must reach narrowings that keep rows
}

namespace {

// The rows of a whole search as the ordering leaves them: within every run of
// equal titles, by mark, equal marks in the order found.
reference::Result ordered(reference::Result r) {
    if (r.returned == 0) return r;
    for (std::size_t i = 0; i < r.rows.size();) {
        std::size_t j = i + 1;
        while (j < r.rows.size() && r.rows[j].title == r.rows[i].title)
            ++j;
        std::stable_sort(
            r.rows.begin() + static_cast<long>(i), r.rows.begin() + static_cast<long>(j),
            [](const reference::Row &a, const reference::Row &b) {
                return static_cast<signed char>(a.mark) < static_cast<signed char>(b.mark);
            });
        i = j;
    }
    return r;
}

// For the log: UTF-8 where the bytes are whole Shift-JIS, else hex.
std::string readable(const std::string &bytes) {
    try {
        return testsupport::utf8(bytes);
    } catch (...) {
        std::string hex;
        for (unsigned char c : bytes)
            hex += "\\x" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15];
        return hex;
    }
}

std::string marksNow() {
    std::string m;
    for (const auto &mark : td::machineTable.orderMarks)
        m += mark[0] ? mark[0] : '.';
    return m;
}

} // namespace

TEST_F(Differential, SpaceListsWhatAWholeSearchWould) {
    use(catgen::generateCatalogue({.seed = 24, .songs = 3000, .oddLinesPerThousand = 30})
            .substr(140));
    int narrowings = 0, scans = 0, listed = 0;
    for (int sequence = 0; sequence < 60; ++sequence) {
        clearTables();
        td::resultTable.resultCount = -1;
        fakeconsole::reset();
        td::KeyLoopState state{0, 0, {}, handle, lastPage};
        auto press = [&](const std::string &keys) {
            fakeconsole::pushKeys(keys);
            while (fakeconsole::keysLeft() > 0)
                ASSERT_TRUE(td::handleKey(state, platform::consoleReadKey()));
        };
        // Whether the table holds the rows of a scan that ended normally with
        // the choice now made, and criteria were only added since: then SPACE
        // can narrow them. Kept apart from the search's own state.
        bool tableNarrowable = false;
        std::string scanChoice;
        std::string log;
        for (int step = 0; step < 30; ++step) {
            const unsigned what = below(10);
            if (what < 5) { // an entry
                const int k = 1 + static_cast<int>(below(8));
                const std::array<std::string, 9> f = fieldsOfALine(static_cast<int>(below(10)));
                const std::string typed = below(4) == 0             ? ""
                                          : k == 8 && below(2) == 0 ? f[8]
                                                                    : pieceOf(f[k]);
                const bool wasSet = td::criterion(k).text[0] != 0;
                bool othersSet = false;
                for (int j = 1; j <= 8; ++j)
                    othersSet = othersSet || (j != k && td::criterion(j).text[0] != 0);
                // Only an addition beside a set criterion, or an empty box left
                // empty, keeps the rows narrowable.
                if (wasSet || (!typed.empty() && !othersSet)) tableNarrowable = false;
                fakeconsole::pushLine(typed);
                press(std::string(1, static_cast<char>('0' + k)));
                log += std::to_string(k) + "=" + readable(td::criterion(k).text) + " ";
            } else if (what < 7) { // the menu: one to three machines toggled
                std::string keys = "\t";
                int at = 0;
                for (unsigned n = 1 + below(3); n > 0; --n) {
                    const int m = static_cast<int>(below(10));
                    keys += std::string(static_cast<std::size_t>(std::abs(m - at)),
                                        m > at ? '\x0a' : '\x0b');
                    keys += ' ';
                    at = m;
                }
                press(keys + "\t");
                log += "menu " + marksNow() + " ";
            } else {
                fakeconsole::clearOutput();
                press(" ");
                log += "SPACE ";
                SCOPED_TRACE("sequence " + std::to_string(sequence) + ": " + log);
                const std::string &out = fakeconsole::output();
                const bool scanned = out.find(td::texts::searching) != std::string::npos;
                if (td::machineTable.selectedMask == 0) {
                    ASSERT_FALSE(scanned);
                    continue;
                }
                const bool couldNarrow = tableNarrowable && scanChoice == marksNow();
                if (couldNarrow) {
                    ASSERT_FALSE(scanned) << "a SPACE that could narrow scanned";
                    ++narrowings;
                }
                const reference::Result expected = ordered(reference::search(catalogue));
                if (expected.returned == 0) {
                    ASSERT_EQ(td::resultTable.resultCount, -1);
                    ASSERT_NE(out.find(td::texts::tooManyLine1), std::string::npos);
                } else {
                    ASSERT_EQ(reference::tableNow(1), expected)
                        << "expected " << reference::describe(expected) << "actual "
                        << reference::describe(reference::tableNow(1));
                    ++listed;
                }
                if (scanned) {
                    ++scans;
                    tableNarrowable = expected.returned == 1;
                    scanChoice = marksNow();
                }
            }
        }
    }
    // The sequences must reach every kind of SPACE.
    EXPECT_GT(narrowings, 20);
    EXPECT_GT(scans, 50);
    EXPECT_GT(listed, 50);
}
