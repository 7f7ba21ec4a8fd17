// Terminal key sequences to the finder's key codes.
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;

namespace {

// Decodes the input as a key read would, piece after piece, with the wait for
// more input run out at the end of each: the codes of the keys, -1 for each
// swallow.
std::vector<int> decodePieces(const std::vector<std::string> &pieces) {
    // Runs the two-step protocol a key read follows: ask with more input possible, then, if the
    // decoder wants more, ask again with the wait over. It returns early when a call consumes
    // nothing, since the inner loop would otherwise not end.
    std::vector<int> codes;
    std::string input;
    std::size_t at = 0;
    // Handed to every call and replaced by the rest that call reports. It survives from piece to
    // piece, and so lets "3;3R" be known as the tail of "\x1b[3" and not read as four keys.
    SequenceRest rest = SequenceRest::none;
    for (const std::string &piece : pieces) {
        input += piece;
        while (at < input.size()) {
            const auto *p = reinterpret_cast<const unsigned char *>(input.data()) + at;
            const std::size_t left = input.size() - at;
            DecodedKey d = decodeKey(p, left, true, rest);
            // The second answer settles the input: a lone ESC becomes the key 0x1B, while
            // "\x1b[1;" is swallowed and gives one -1.
            if (d.result == KeyDecodeResult::needMore) d = decodeKey(p, left, false, rest);
            EXPECT_GT(d.consumed, 0u);
            if (d.consumed == 0) return codes;
            // One key can give several codes: "\x1b[5~" gives 0x00 and then 0x49, and both are
            // appended in that order.
            if (d.result == KeyDecodeResult::key)
                for (int i = 0; i < d.codeCount; ++i)
                    codes.push_back(d.codes[i]);
            else
                codes.push_back(-1);
            rest = d.rest;
            at += d.consumed;
        }
    }
    return codes;
}

// With a single piece the wait runs out only at the end of the input, so sequences inside it are
// seen whole.
std::vector<int> decodeAll(const std::string &input) {
    return decodePieces({input});
}

} // namespace

TEST(KeyDecoder, MapsTerminalKeys) {
    // The codes are listed per key or swallow, not per byte: five unknown sequences in a row must
    // give exactly five -1. A key placed after a swallowed sequence, often q, shows that the
    // swallow stopped at the right byte.
    struct Case {
        const char *what;
        std::string input;
        std::vector<int> codes;
    } cases[] = {
        {"cursor keys, ESC [ form", "\x1b[A\x1b[B\x1b[C\x1b[D", {0x0B, 0x0A, 0x0C, 0x08}},
        {"cursor keys, ESC O form", "\x1bOA\x1bOB\x1bOC\x1bOD", {0x0B, 0x0A, 0x0C, 0x08}},
        {"with modifiers", "\x1b[1;5A\x1b[1;2B\x1bO5C", {0x0B, 0x0A, 0x0C}},
        {"page up and down", "\x1b[5~\x1b[6~", {0x00, 0x49, 0x00, 0x51}},
        {"page keys with modifiers", "\x1b[5;5~\x1b[6;2~", {0x00, 0x49, 0x00, 0x51}},
        {"Backspace and Enter", "\x7f\r\n\x08", {0x08, 0x0D, 0x0D, 0x08}},
        {"plain bytes stay", "q1 \tHPIQ\x03", {'q', '1', ' ', '\t', 'H', 'P', 'I', 'Q', 3}},
        {"bytes above 127 stay", "\xe3\x81\x82", {0xE3, 0x81, 0x82}},
        {"unknown sequences swallowed whole",
         "\x1b[15~\x1b[H\x1bOP\x1b[1;5H\x1b[?1;2c",
         {-1, -1, -1, -1, -1}},
        {"mouse reports, old and SGR kinds",
         "\x1b[M !!\x1b[M`\xff\xff\x1b[<0;5;5Mq",
         {-1, -1, -1, 'q'}},
        {"paste marks", "\x1b[200~x\x1b[201~", {-1, 'x', -1}},
        {"lone ESC at the end", "q\x1b", {'q', 0x1B}},
        {"ESC before another key", "\x1bq", {0x1B, 'q'}},
        {"ESC ESC sequence", "\x1b\x1b[A", {0x1B, 0x0B}},
        {"unfinished sequence at the end swallowed", "\x1b[1;", {-1}},
        {"sequence broken by a control byte", "\x1b[1\r", {-1, 0x0D}},
        {"a long reply swallowed whole", "\x1b[?" + std::string(60, '1') + "cq", {-1, 'q'}},
        {"one past the longest, swallowed in two",
         "\x1b[" + std::string(300, '2') + "mq",
         {-1, -1, 'q'}},
        {"OSC reply ended by ESC backslash", "\x1b]11;rgb:0000/0000/0000\x1b\\q", {-1, 'q'}},
        {"OSC reply ended by BEL", "\x1b]10;rgb:ffff/ffff/ffff\x07q", {-1, 'q'}},
        {"DCS and APC replies", "\x1bP1$r0m\x1b\\\x1b_Gi=1;OK\x1b\\q", {-1, -1, 'q'}},
        {"a string broken off by a sequence", "\x1b]0;x\x1b[Aq", {-1, 0x0B, 'q'}},
        {"a string cancelled", "\x1b]0;x\x18q", {-1, 'q'}},
    };
    // EXPECT, not ASSERT, so one wrong row does not hide the results of the others.
    for (const Case &c : cases)
        EXPECT_EQ(decodeAll(c.input), c.codes) << c.what;
}

TEST(KeyDecoder, WaitsForTheRestOfASequence) {
    // Here the wait is still running, so a prefix that could yet become a key must be left in the
    // input: needMore with nothing consumed. The last case has a mouse report one byte short.
    for (std::string partial : {"\x1b", "\x1b[", "\x1bO", "\x1b[1;5", "\x1b[5", "\x1b[M !"}) {
        auto p = reinterpret_cast<const unsigned char *>(partial.data());
        DecodedKey d = decodeKey(p, partial.size(), true);
        // The leading ESC is cut from the message, so that a failure does not send an escape
        // sequence to the terminal.
        EXPECT_EQ(d.result, KeyDecodeResult::needMore) << partial.substr(1);
        EXPECT_EQ(d.consumed, 0u);
    }
}

TEST(KeyDecoder, OverlongSequenceIsSwallowedWithoutWaiting) {
    // ESC and [ come on top of the digits, so the input is two bytes longer than the limit. The
    // decoder takes exactly longestKeySequence bytes and leaves two digits, although it is told
    // more may come.
    std::string s = "\x1b[" + std::string(longestKeySequence, '1');
    auto p = reinterpret_cast<const unsigned char *>(s.data());
    DecodedKey d = decodeKey(p, s.size(), true);
    EXPECT_EQ(d.result, KeyDecodeResult::swallowed);
    EXPECT_EQ(d.consumed, longestKeySequence);
    EXPECT_EQ(d.rest, SequenceRest::control) << "its rest is still to come";
}

TEST(KeyDecoder, TheLateRestOfASequenceIsSwallowedWhenItComes) {
    // Each piece arrives after the wait for the one before ran out.
    struct Case {
        const char *what;
        // Where the pieces are cut is the point of each case: "\x1b[1", "2;", "40R3" gives a
        // swallow per piece, and the 3 after the final R is a key again. A control byte or a new
        // ESC ends the rest early and is decoded for itself.
        std::vector<std::string> pieces;
        std::vector<int> codes;
    } cases[] = {
        {"a position report cut after its first digit", {"\x1b[3", "3;3R", "q"}, {-1, -1, 'q'}},
        {"a position report cut after ESC [", {"\x1b[", "33;3R", "q"}, {-1, -1, 'q'}},
        {"a rest of several pieces", {"\x1b[1", "2;", "40R3"}, {-1, -1, -1, '3'}},
        {"a rest broken by a control byte", {"\x1b[1", "\rq"}, {-1, 0x0D, 'q'}},
        {"a rest broken at once", {"\x1b[1", "\x1b[Aq"}, {-1, 0x0B, 'q'}},
        {"an OSC reply cut in its text", {"\x1b]11;rgb:00", "00/0000\x07q"}, {-1, -1, 'q'}},
        {"an OSC reply cut between ESC and backslash", {"\x1b]11;x\x1b", "\\q"}, {-1, -1, 'q'}},
        {"Alt and ] alone is no reply", {"\x1b]", "ab"}, {-1, 'a', 'b'}},
        {"a key is no sequence's rest", {"\x1b[A", "1q"}, {0x0B, '1', 'q'}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decodePieces(c.pieces), c.codes) << c.what;
}
