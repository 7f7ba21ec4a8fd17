// The console writer's conversion of arbitrary Shift-JIS output, for a UTF-8,
// a Shift-JIS and an EUC-JP terminal. Written in arbitrary pieces it must give
// the same bytes as in one piece; for a UTF-8 terminal the bytes must be
// valid UTF-8 and, without escape sequences or line feeds, take one screen
// cell for every byte written.
#include "platform/codeset.h"
#include "platform/output_sink.h"
#include "platform/sjis_writer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void fail(const char *what) {
    std::fprintf(stderr, "console writer: %s\n", what);
    std::abort();
}

std::string *collected;
void drainInto(platform::OutputSink &sink) {
    collected->append(sink.data, sink.size);
    sink.size = 0;
}

std::string written(const platform::Codeset &target, const std::vector<unsigned char> &bytes,
                    const std::vector<std::size_t> &pieces) {
    static platform::SjisWriter writers[3];
    static bool open[3];
    const int which = static_cast<int>(target.encoding);
    if (!open[which]) {
        if (!platform::sjisWriterOpen(writers[which], target)) fail("iconv lacks the encodings");
        open[which] = true;
    }
    platform::SjisWriter &w = writers[which];
    w.heldLength = 0;
    std::string out;
    collected = &out;
    char buffer[64];
    platform::OutputSink sink{buffer, sizeof buffer, 0, drainInto};
    std::size_t at = 0;
    for (std::size_t n : pieces) {
        n = std::min(n, bytes.size() - at);
        platform::sjisWriterWrite(w, bytes.data() + at, n, sink);
        at += n;
    }
    platform::sjisWriterWrite(w, bytes.data() + at, bytes.size() - at, sink);
    platform::sjisWriterFinish(w, sink);
    drainInto(sink);
    return out;
}

// The cells the text takes; escape sequences and line feeds are only
// allowed to be there when countCells is false.
int cells(const std::string &utf8, bool countCells) {
    int total = 0;
    const auto *t = reinterpret_cast<const unsigned char *>(utf8.data());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t c;
        const std::size_t n = platform::decodeUtf8(t + i, utf8.size() - i, c);
        if (n == 0) fail("output for a UTF-8 terminal is not UTF-8");
        const int w = platform::cellWidth(c);
        if (w < 0 && countCells) fail("output holds a character the terminal cannot show");
        total += w;
        i += n;
    }
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const int encoding = in.ConsumeIntegralInRange<int>(0, 2);
    std::vector<std::size_t> pieces;
    const int count = in.ConsumeIntegralInRange<int>(0, 12);
    for (int i = 0; i < count; ++i)
        pieces.push_back(in.ConsumeIntegralInRange<std::size_t>(0, 9));
    const std::vector<unsigned char> bytes = in.ConsumeRemainingBytes<unsigned char>();
    const char *names[] = {"UTF-8", "CP932", "EUC-JP"};
    const platform::Codeset target = platform::codesetFor(names[encoding]);

    const std::string whole = written(target, bytes, {});
    if (written(target, bytes, pieces) != whole) fail("the output depends on how it was cut");
    if (target.encoding != platform::Encoding::utf8) return 0;
    bool plain = true;
    for (unsigned char b : bytes)
        plain = plain && b != 0x1B && b != '\n';
    const int shown = cells(whole, plain);
    if (plain && shown != static_cast<int>(bytes.size())) {
        std::fprintf(stderr, "%zu bytes took %d cells\n", bytes.size(), shown);
        fail("not one cell per byte");
    }
    return 0;
}
