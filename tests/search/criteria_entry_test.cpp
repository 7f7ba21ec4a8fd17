/*
 * Feeds enterCriterion a typed line and checks what it writes to the console and what it leaves in
 * the global searchCriteria. The input has to be queued before the call, because enterCriterion
 * reads it before it returns. Criteria and console outlive a case, so each case starts with
 * resetCriteria and then sets the state it needs.
 */
#include "search/criteria_entry.h"

#include "model/tables.h"
#include "model/texts.h"
#include "tests/support/fake_console.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

void resetCriteria() {
    std::memset(&td::searchCriteria, 0, sizeof td::searchCriteria);
    fakeconsole::reset();
}

// Each hint is padded to 50 columns, so it covers whatever shorter or longer text stood there. A
// hint may be at most 50 bytes, as the subtraction is unsigned.
std::string hints() {
    std::string s = "\x1b[23;0H";
    s += td::texts::entryHint1;
    s.append(50 - std::strlen(td::texts::entryHint1), ' ');
    s += "\x1b[24;0H";
    s += td::texts::entryHint2;
    s.append(50 - std::strlen(td::texts::entryHint2), ' ');
    return s + "\x1b[25;80H";
}

} // namespace

// Typing starts two columns right of where the box is drawn, for example 12 for a box at 10.
TEST(CriteriaEntry, WritesHintsBlankBoxAndTypingPosition) {
    struct Case {
        char key;
        const char *box;
        const char *typing;
    } cases[] = {
        {'1', "\x1b[2;10H", "\x1b[2;12H"}, {'2', "\x1b[3;10H", "\x1b[3;12H"},
        {'3', "\x1b[4;10H", "\x1b[4;12H"}, {'4', "\x1b[2;49H", "\x1b[2;51H"},
        {'5', "\x1b[3;49H", "\x1b[3;51H"}, {'6', "\x1b[4;49H", "\x1b[4;51H"},
        {'7', "\x1b[5;10H", "\x1b[5;12H"}, {'8', "\x1b[5;49H", "\x1b[5;51H"},
    };
    for (const Case &c : cases) {
        resetCriteria();
        fakeconsole::pushLine("abc");
        td::enterCriterion(c.key);
        // The typed text is not in the expected stream; the cursor is parked once the line has
        // been read.
        EXPECT_EQ(fakeconsole::output(),
                  hints() + c.box + td::texts::emptyBox + c.typing + "\x1b[25;80H")
            << c.key;
        EXPECT_STREQ(td::criterionText(c.key - '0'), "abc");
    }
}

// The bit does not follow from the criterion's number: 4 sets 0x10 and 7 sets 0x08. The flag is
// set anew by each entry, not accumulated. It ends as 0 when a text is added beside another
// criterion or an empty one stays empty, and as 1 for a first criterion, a retyped text, even the
// same one, or a cleared one.
TEST(CriteriaEntry, MaskAndChangedFlag) {
    // criterion typed, its text before, mask and flag before, the line typed
    // (nullopt: end of input) -> mask and flag after.
    struct Case {
        const char *what;
        int number;
        const char *before;
        std::uint8_t mask;
        std::uint8_t changed;
        // An empty line clears the text, while end of input leaves it as it was.
        std::optional<const char *> line;
        std::uint8_t maskAfter;
        std::uint8_t changedAfter;
    } cases[] = {
        {"first criterion", 1, "", 0x00, 0, "Sky", 0x01, 1},
        {"number alone first", 8, "", 0x00, 0, "123", 0x80, 1},
        {"added beside another", 2, "", 0x11, 1, "a", 0x13, 0},
        {"number beside another", 8, "", 0x01, 1, "123", 0x81, 0},
        {"memo is bit 3", 7, "", 0x00, 0, "m", 0x08, 1},
        {"artist is bit 4", 4, "", 0x01, 0, "a", 0x11, 0},
        {"retyped, same text", 1, "Sky", 0x01, 0, "Sky", 0x01, 1},
        {"retyped beside another", 4, "x", 0x11, 0, "y", 0x11, 1},
        {"cleared", 1, "Sky", 0x11, 0, "", 0x10, 1},
        {"empty left empty", 3, "", 0x01, 1, "", 0x01, 0},
        {"empty left empty, none set", 3, "", 0x00, 1, "", 0x00, 0},
        {"blanks are a text", 5, "", 0x00, 0, "  ", 0x20, 1},
        {"end of input keeps a set text", 1, "Sky", 0x01, 0, std::nullopt, 0x01, 1},
        {"end of input keeps an empty text", 2, "", 0x01, 1, std::nullopt, 0x01, 0},
    };
    for (const Case &c : cases) {
        resetCriteria();
        std::strcpy(td::criterionText(c.number), c.before);
        // The other criteria exist here only as mask bits, their texts being empty, so the
        // expected flag has to come from the mask: 0x11 with criterion 2 added gives 0x13 and flag
        // 0.
        td::searchCriteria.criteriaMask = c.mask;
        td::searchCriteria.criteriaChanged = c.changed;
        if (c.line)
            fakeconsole::pushLine(*c.line);
        else
            fakeconsole::pushEndOfInput();
        td::enterCriterion('0' + c.number);
        EXPECT_EQ(td::searchCriteria.criteriaMask, c.maskAfter) << c.what;
        EXPECT_EQ(td::searchCriteria.criteriaChanged, c.changedAfter) << c.what;
        EXPECT_STREQ(td::criterionText(c.number), c.line ? *c.line : c.before) << c.what;
    }
}

// The terminating NUL takes the slot's last byte, so 39 kept bytes fill a slot of 40. The 100
// typed bytes are longer than the largest slot.
TEST(CriteriaEntry, TextIsCutToTheSlot) {
    struct Case {
        int number;
        std::size_t kept;
    } cases[] = {{1, 39}, {6, 39}, {7, 63}, {8, 19}};
    for (const Case &c : cases) {
        resetCriteria();
        fakeconsole::pushLine(std::string(100, 'x'));
        td::enterCriterion('0' + c.number);
        EXPECT_EQ(std::strlen(td::criterionText(c.number)), c.kept) << c.number;
    }
}
