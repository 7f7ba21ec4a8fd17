// The line editor on arbitrary typed bytes, for a UTF-8, a Shift-JIS and an
// EUC-JP terminal, into a slot of arbitrary size, 0x7F erasing: the text
// never outgrows the slot, always ends on a character boundary, grows by
// exactly what each byte says it took, and shrinks by what an erase says.
// The cut of a Shift-JIS text is checked against its contract too.
#include "platform/codeset.h"
#include "platform/line_reader.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void fail(const char *what) {
    std::fprintf(stderr, "line read: %s\n", what);
    std::abort();
}

// The cut of text to limit bytes, checked against its contract.
std::size_t checkedCut(const char *text, std::size_t length, std::size_t limit) {
    const std::size_t n = platform::sjisCut(text, length, limit);
    if (n > length || n > limit) fail("the cut is longer than the text or the limit");
    // It ends on a boundary: cutting again keeps it whole, and a character
    // fitting in what is left would have been kept.
    if (platform::sjisCut(text, n, n) != n) fail("the cut splits a character");
    if (n < length && n < limit) {
        const auto c = static_cast<unsigned char>(text[n]);
        const std::size_t next = platform::isSjisLead(c) && n + 1 < length ? 2 : 1;
        if (n + next <= limit) fail("the cut drops a character that fits");
    }
    return n;
}

void check(const platform::LineEditor &e, std::size_t before, const platform::Typed &t) {
    if (e.length > e.limit) fail("the text outgrew the slot");
    if (e.length != before + t.length) fail("the text grew by other than what was taken");
    if (std::memcmp(e.text + before, t.taken, t.length) != 0) fail("taken is not what was added");
    if (checkedCut(e.text, e.length, e.length) != e.length)
        fail("the text ends inside a character");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const char *names[] = {"UTF-8", "CP932", "EUC-JP"};
    const platform::Codeset codeset =
        platform::codesetFor(names[in.ConsumeIntegralInRange<int>(0, 2)]);
    const auto capacity = in.ConsumeIntegralInRange<std::size_t>(0, 80);
    const std::vector<unsigned char> typed = in.ConsumeRemainingBytes<unsigned char>();

    static platform::LineEditor e;
    platform::lineEditorOpen(e, codeset, capacity);
    for (unsigned char c : typed) {
        const std::size_t before = e.length;
        if (c == 0x7F) {
            const std::size_t gone = platform::lineEditorErase(e);
            if (gone > 2 || e.length + gone != before)
                fail("an erase took other than one character");
            continue;
        }
        check(e, before, platform::lineEditorType(e, c));
    }
    const std::size_t before = e.length;
    check(e, before, platform::lineEditorFinish(e));
    if (e.partialLength != 0) fail("a character is still half typed at the end");
    platform::lineEditorClose(e);
    checkedCut(reinterpret_cast<const char *>(typed.data()), typed.size(), capacity);
    return 0;
}
