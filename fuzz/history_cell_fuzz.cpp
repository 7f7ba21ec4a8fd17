// A cell of the remote's files on arbitrary bytes: what the writer puts in a
// cell (the history's and the favourites' one writer) holds no control byte
// and starts as no formula, parses back as one field, and reads back as the
// text exactly (or is refused, when the text was no UTF-8). The same bytes
// as a file, read a line at a time, give back the file.
#include "machines/send_history.h"
#include "remote/csv_line.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

void fail(const char *what) {
    std::fprintf(stderr, "history cell: %s\n", what);
    std::abort();
}

void checkCell(const std::string &text) {
    std::vector<char> out(text.size() * 4 + 4);
    std::size_t at = 0;
    if (!td::putHistoryCell(text.c_str(), out.data(), out.size(), at))
        fail("the widest cell did not fit");
    const std::string_view cell(out.data(), at);
    for (std::size_t i = 0; i < cell.size(); ++i) {
        const auto c = static_cast<unsigned char>(cell[i]);
        if (c < 0x20 || c == 0x7F) fail("a control byte is written as it is");
        if (c == 0xC2 && i + 1 < cell.size() && static_cast<unsigned char>(cell[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(cell[i + 1]) <= 0x9F)
            fail("a C1 control is written as it is");
    }
    if (cell.size() > 1 && std::string_view("=+-@\t\r").find(cell[1]) != std::string_view::npos)
        fail("the cell starts as a formula");
    std::vector<std::string> fields;
    if (!remote::parseCsvLine(cell, fields) || fields.size() != 1)
        fail("the cell is not one field");
    std::string back;
    const bool ok = remote::cellText(fields[0], back);
    const bool utf8 = remote::cleanUtf8(text) || [&] {
        // Controls are text too; only malformed UTF-8 is refused.
        std::string plain;
        for (char c : text)
            plain += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
        for (std::size_t i = 0; i + 1 < plain.size(); ++i)
            if (static_cast<unsigned char>(plain[i]) == 0xC2 &&
                static_cast<unsigned char>(plain[i + 1]) >= 0x80 &&
                static_cast<unsigned char>(plain[i + 1]) <= 0x9F)
                plain[i] = plain[i + 1] = ' ';
        return remote::cleanUtf8(plain);
    }();
    if (utf8 && !ok) fail("UTF-8 text is refused");
    if (ok && back != text) fail("the text does not come back as it was");
}

void checkLines(const std::uint8_t *data, std::size_t size) {
    const int fd = ::memfd_create("lines", MFD_CLOEXEC);
    if (fd < 0) return;
    if (::write(fd, data, size) != static_cast<ssize_t>(size)) fail("the file could not be made");
    const std::string_view file(reinterpret_cast<const char *>(data), size);
    for (const bool last : {true, false}) {
        remote::LineReader lines(fd, 0, 0, last);
        std::string joined;
        std::string_view line;
        bool tooLong = false;
        long count = 0;
        while (lines.next(line, tooLong)) {
            if (tooLong) fail("a short line is too long");
            joined.append(line);
            if (static_cast<std::size_t>(lines.consumed()) > joined.size()) joined += '\n';
            if (lines.lineNumber() != ++count) fail("the line numbers skip");
        }
        if (lines.failed()) fail("a read failed");
        const std::size_t whole = last ? size : file.rfind('\n') + 1;
        if (static_cast<std::size_t>(lines.consumed()) != whole) fail("not every byte is taken");
        if (joined != file.substr(0, whole)) fail("the lines are not the file");
    }
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    checkLines(data, size);
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    checkCell(text);
    return 0;
}
