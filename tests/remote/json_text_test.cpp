// A string written straight into an answer reads as the JSON library writes
// it, with the remote's escapes: for plain text, every escape, and bytes
// that are not UTF-8.
#include "remote/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonText, AStringWrittenStraightIsTheLibrarysOwn) {
    std::string controls;
    for (char c = 1; c < 0x20; ++c)
        controls += c;
    const std::string cases[] = {
        "",
        "恋の歌 1234-56",
        "\"quoted\" \\ back/slash",
        controls,
        std::string("a\0b", 3),
        "\x7f del",
        "\xF0\x9F\x8E\xA4 four bytes",
        "\xEF\xBF\xBD already replaced",
        "\xFF\xFE bytes of no character",
        "\x82\xa0 Shift-JIS left as it is",
        "cut at the end \xE3\x81",
        "\xC0\xAF overlong",
        "\xED\xA0\x80 surrogate",
        "\xF4\x90\x80\x80 past U+10FFFF",
        "\xE3\x81\x22 a quote inside a cut character",
    };
    for (const std::string &text : cases) {
        std::string written;
        remote::appendJsonString(written, text);
        EXPECT_EQ(written, remote::jsonText(nlohmann::ordered_json(text))) << text;
    }
    std::string del;
    remote::appendJsonString(del, "\x7f");
    EXPECT_EQ(del, "\"\\u007f\"");
}

} // namespace
