// Which arguments are operands, and what ends the program.
#include "util/cli_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr cli::Program program{"prog", "usage: prog [FILE]\n"};

std::vector<std::string> operands(std::vector<const char *> arguments) {
    // operandsOnly takes a whole argv, so the program name goes in front; the cases expect it not
    // to come back among the operands.
    arguments.insert(arguments.begin(), "prog");
    std::vector<std::string> got;
    for (const auto operand :
         cli::operandsOnly(program, static_cast<int>(arguments.size()), arguments.data()))
        got.emplace_back(operand);
    return got;
}

// Only the first "--" is dropped; what follows it comes back untouched, even "--help" or another
// "--".
TEST(OperandsOnly, DashAloneIsAnOperandAndDoubleDashEndsTheOptions) {
    const struct {
        std::vector<const char *> arguments;
        std::vector<std::string> operands;
    } cases[] = {
        {{}, {}},
        {{"a.csv"}, {"a.csv"}},
        {{"-", "b"}, {"-", "b"}},
        {{"--", "-x", "--help"}, {"-x", "--help"}},
        {{"a", "--", "--"}, {"a", "--"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(operands(c.arguments), c.operands);
}

// EXPECT_EXIT runs each call in a child process, so the exit does not end the tests. The first
// option met decides: --version before -x exits 0, -x before --help exits 2. The pattern is
// matched against stderr, and an empty one accepts anything.
TEST(OperandsOnly, AnswersOrRefusesAnOptionAnywhere) {
    EXPECT_EXIT(operands({"a", "--help"}), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(operands({"a", "--version", "-x"}), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(operands({"a", "-x", "--help"}), testing::ExitedWithCode(2),
                "^prog: unknown option '-x' \\(try prog --help\\)\n$");
    EXPECT_EXIT(operands({"--frob=1"}), testing::ExitedWithCode(2), "unknown option '--frob=1'");
}

} // namespace
