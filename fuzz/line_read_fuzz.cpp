// The line read's terminal-free part on arbitrary typed bytes, for a UTF-8, a
// Shift-JIS and an EUC-JP terminal: the bytes gathered up to the line's end
// (in arbitrary pieces, with echo) and stored as Shift-JIS into a slot of
// arbitrary size. The stored text must fit the slot with its NUL and end on
// a character boundary; the cut must never grow a text or split a character.
#include "platform/codeset.h"
#include "platform/line_reader.h"
#include "platform/output_sink.h"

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

void discard(platform::OutputSink &sink) {
    sink.size = 0;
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const char *names[] = {"UTF-8", "CP932", "EUC-JP"};
    const platform::Codeset codeset =
        platform::codesetFor(names[in.ConsumeIntegralInRange<int>(0, 2)]);
    const auto capacity = in.ConsumeIntegralInRange<std::size_t>(0, 80);
    const bool echo = in.ConsumeBool();
    const auto piece = in.ConsumeIntegralInRange<std::size_t>(1, 64);
    const std::vector<unsigned char> typed = in.ConsumeRemainingBytes<unsigned char>();

    static platform::TypedLine line;
    platform::typedLineReset(line);
    char echoBuffer[16];
    platform::OutputSink sink{echoBuffer, sizeof echoBuffer, 0, discard};
    std::size_t at = 0;
    while (at < typed.size() && !line.ended) {
        const std::size_t n = std::min(piece, typed.size() - at);
        const std::size_t took = platform::gatherLine(line, typed.data() + at, n,
                                                      echo ? &sink : nullptr, codeset.encoding);
        if (took == 0 || took > n) fail("gathering took no bytes or more than there were");
        at += took;
    }
    if (line.length > sizeof line.bytes) fail("the typed line outgrew its buffer");

    std::vector<char> slot(capacity + 1, '\x55');
    const std::size_t stored =
        platform::storeLine(line.bytes, line.length, codeset, slot.data(), capacity);
    if (slot[capacity] != '\x55') fail("stored past the slot");
    if (capacity == 0) {
        if (stored != 0) fail("stored into a slot of no bytes");
        return 0;
    }
    if (stored >= capacity || slot[stored] != 0)
        fail("the stored text does not end with its NUL in the slot");
    if (checkedCut(slot.data(), stored, stored) != stored)
        fail("the stored text ends inside a character");
    checkedCut(reinterpret_cast<const char *>(typed.data()), typed.size(), capacity);
    return 0;
}
