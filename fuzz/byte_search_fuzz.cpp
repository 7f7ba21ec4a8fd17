// The search's block substring search against std::string_view::find, with
// the text at the very end of its allocation so that a read past it is
// caught. Needle and text lengths and contents are the input's; the form that
// also stops at a zero byte is given the needle without its zero bytes.
// Every block width the processor has is tried, not only the widest. The
// folded searches run over the same text, with the needle folded as a
// criterion, and as a number when it is digits: what they find lies in the
// range, and no byte outside it is read.
#include "search/byte_search.h"
#include "search/folded_search.h"
#include "search/match.h"
#include "search/number_search.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string needle = in.ConsumeRandomLengthString(64);
    const std::string rest = in.ConsumeRemainingBytesAsString();
    const std::size_t length = rest.size();
    std::unique_ptr<char[]> text(new char[length > 0 ? length : 1]);
    std::copy(rest.begin(), rest.end(), text.get());
    const char *from = text.get(), *to = from + length;

    const std::size_t want = std::string_view(from, length).find(needle);
    const char *expected = want == std::string_view::npos ? nullptr : from + want;
    std::string plain = needle;
    std::erase(plain, '\0');
    const std::string_view view(from, length);
    const std::size_t zero = view.find('\0');
    const std::size_t hit = view.substr(0, zero).find(plain);
    const std::size_t first = hit != std::string_view::npos ? hit : zero;

    std::string folded(td::foldedRoom(plain.size()), '\0');
    td::FoldedNeedle foldedNeedle;
    td::makeFoldedNeedle(td::foldText(plain, folded.data()), foldedNeedle);
    std::string digits;
    for (const char c : plain)
        digits += static_cast<char>('0' + static_cast<unsigned char>(c) % 10);
    td::NumberNeedle numberNeedle;
    td::makeNumberNeedle(digits, numberNeedle);
    const auto inRange = [&](const char *at, const char *what, int w) {
        if (at && (at < from || at >= to)) {
            std::fprintf(stderr, "%s gives %td of %zu bytes (block width %d)\n", what, at - from,
                         length, w);
            std::abort();
        }
    };

    const td::BlockWidth widest = td::widestBlocks();
    for (int w = 0; w <= static_cast<int>(widest); ++w) {
        td::useBlocksUpTo(static_cast<td::BlockWidth>(w));
        const char *got = td::findBytes(from, to, needle);
        if (got != expected) {
            std::fprintf(stderr,
                         "findBytes gives %td, find gives %td (needle %zu bytes, text %zu, "
                         "block width %d)\n",
                         got ? got - from : -1, expected ? expected - from : -1, needle.size(),
                         length, w);
            std::abort();
        }
        const char *orZero = td::findBytesOrZero(from, to, plain);
        if (orZero != (first == std::string_view::npos ? nullptr : from + first)) {
            std::fprintf(stderr, "findBytesOrZero gives %td, expected %td (block width %d)\n",
                         orZero ? orZero - from : -1,
                         first == std::string_view::npos ? std::ptrdiff_t{-1}
                                                         : static_cast<std::ptrdiff_t>(first),
                         w);
            std::abort();
        }
        for (const bool stopAtZero : {false, true}) {
            if (foldedNeedle.characters > 0)
                inRange(td::findFolded(from, to, foldedNeedle, stopAtZero), "findFolded", w);
            if (numberNeedle.digits > 0)
                inRange(td::findNumber(from, to, numberNeedle, stopAtZero), "findNumber", w);
        }
    }
    return 0;
}
