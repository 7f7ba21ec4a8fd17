/*
 * Converts whole test strings between UTF-8 and CP932, Microsoft's form of Shift-JIS, in a single
 * iconv call; text that does not convert throws.
 */
#include "tests/support/sjis.h"

#include <iconv.h>
#include <stdexcept>

namespace testsupport {

namespace {
std::string convert(std::string_view text, const char *to, const char *from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) throw std::runtime_error("iconv_open");
    // Four bytes out for each byte in is ample: a half-width katakana byte grows to three in
    // UTF-8.
    std::string in(text), out(text.size() * 4 + 16, '\0');
    char *src = in.data();
    std::size_t srcLeft = in.size();
    char *dst = out.data();
    std::size_t dstLeft = out.size();
    std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (r == (std::size_t)-1) throw std::runtime_error("no conversion for test text");
    out.resize(out.size() - dstLeft);
    return out;
}
} // namespace

std::string sjis(std::string_view text) {
    return convert(text, "CP932", "UTF-8");
}
std::string utf8(std::string_view text) {
    return convert(text, "UTF-8", "CP932");
}

} // namespace testsupport
