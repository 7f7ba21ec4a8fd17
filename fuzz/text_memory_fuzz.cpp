// The console's text memory against the test screen model on arbitrary
// output: written through the writer in arbitrary pieces, the memory must
// hold the same cells, reverse video and cursor as the model fed the same
// bytes.
#include "platform/codeset.h"
#include "platform/output_sink.h"
#include "platform/sjis_writer.h"
#include "platform/text_memory.h"
#include "tests/support/screen_model.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void fail(const char *what, int row) {
    std::fprintf(stderr, "text memory: %s (row %d)\n", what, row);
    std::abort();
}

void discard(platform::OutputSink &sink) {
    sink.size = 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<std::size_t> pieces;
    const int count = in.ConsumeIntegralInRange<int>(0, 12);
    for (int i = 0; i < count; ++i)
        pieces.push_back(in.ConsumeIntegralInRange<std::size_t>(0, 40));
    // The finder sends shift-in, the character-set escapes (ESC ( and ESC ))
    // and the string enders (CAN, ESC \\) raw, around the writer, which never
    // carries them; the model takes them as a terminal does, so they are left
    // out here.
    std::string bytes;
    for (char c : in.ConsumeRemainingBytesAsString()) {
        if (c == '\x0f' || c == '\x18') continue;
        if ((c == '(' || c == ')' || c == '\\') && !bytes.empty() && bytes.back() == '\x1b') {
            bytes.pop_back();
            continue;
        }
        bytes += c;
    }

    static platform::SjisWriter writer;
    static bool open = false;
    if (!open) {
        if (!platform::sjisWriterOpen(writer, platform::codesetFor("UTF-8")))
            fail("iconv lacks the encodings", 0);
        open = true;
    }
    static platform::TextMemory memory;
    platform::textMemoryReset(memory);
    writer.heldLength = 0;
    writer.memory = &memory;
    char buffer[64];
    platform::OutputSink sink{buffer, sizeof buffer, 0, discard};
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.data());
    std::size_t at = 0;
    for (std::size_t n : pieces) {
        n = std::min(n, bytes.size() - at);
        platform::sjisWriterWrite(writer, b + at, n, sink);
        at += n;
    }
    platform::sjisWriterWrite(writer, b + at, bytes.size() - at, sink);
    // A lead byte at the very end stays held; the model has already put it.
    platform::sjisWriterFinish(writer, sink);

    testsupport::ScreenModel model;
    model.feed(bytes);
    for (int row = 1; row <= platform::consoleRows; ++row) {
        const std::string want = model.bytes(row, 1, platform::consoleColumns);
        const std::string mask = model.reverseMask(row);
        for (int column = 1; column <= platform::consoleColumns; ++column) {
            const platform::TextCell &cell = memory.cells[row - 1][column - 1];
            if (cell.byte != static_cast<unsigned char>(want[column - 1]))
                fail("a cell differs", row);
            if (cell.reversed != (mask[column - 1] == '#')) fail("a cell's video differs", row);
        }
    }
    if (memory.row != model.cursorRow() || memory.column != model.cursorColumn())
        fail("the cursor differs", memory.row);
    if (memory.reverse != model.reverseVideo()) fail("the video differs", 0);
    return 0;
}
