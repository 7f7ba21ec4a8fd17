#include "platform/sjis_text.h"

#include "platform/codeset.h"

#include <cstring>
#include <iconv.h>

namespace platform {

namespace {

constexpr char replacement[] = "\xEF\xBF\xBD"; // U+FFFD

// A converter, its state reset at each conversion.
struct Converter {
    iconv_t cd;
    Converter(const char *to, const char *from) : cd(::iconv_open(to, from)) {}
    ~Converter() {
        if (cd != reinterpret_cast<iconv_t>(-1)) ::iconv_close(cd);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;
    bool ready() const { return cd != reinterpret_cast<iconv_t>(-1); }
    // The whole of in as one piece; the bytes written, or 0 when it fails.
    std::size_t convert(const char *in, std::size_t inLength, char *out, std::size_t room) {
        char *from = const_cast<char *>(in); // iconv does not write through it
        char *to = out;
        std::size_t left = room;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (::iconv(cd, &from, &inLength, &to, &left) == static_cast<std::size_t>(-1) ||
            inLength != 0)
            return 0;
        return room - left;
    }
};

// One of each a thread, opened at its first use and kept: opening one takes
// the C library's converter lock and a search of its tables, which at a
// call a text cost the remote more than the search (and made its threads
// wait on one another).
Converter &converter(bool toUtf8) {
    thread_local Converter utf8("UTF-8", "CP932");
    thread_local Converter sjis("CP932", "UTF-8");
    return toUtf8 ? utf8 : sjis;
}

} // namespace

std::size_t sjisToUtf8(const char *text, std::size_t length, char *out, std::size_t capacity) {
    Converter &toUtf8 = converter(true);
    std::size_t written = 0;
    std::size_t i = 0;
    while (i < length) {
        const auto c = static_cast<unsigned char>(text[i]);
        char piece[8];
        std::size_t pieceLength = 0;
        std::size_t taken = 1;
        if (c < 0x80) {
            piece[0] = static_cast<char>(c);
            pieceLength = 1;
        } else {
            if (isSjisLead(c) && i + 1 < length &&
                isSjisTrail(static_cast<unsigned char>(text[i + 1])))
                taken = 2;
            else if (!isHalfWidthKatakana(c))
                taken = 0; // no character starts here
            if (taken != 0 && toUtf8.ready())
                pieceLength = toUtf8.convert(text + i, taken, piece, sizeof piece);
            if (pieceLength == 0) {
                std::memcpy(piece, replacement, 3);
                pieceLength = 3;
            }
            if (taken == 0) taken = 1;
        }
        if (written + pieceLength > capacity) break;
        std::memcpy(out + written, piece, pieceLength);
        written += pieceLength;
        i += taken;
    }
    return written;
}

long utf8ToSjis(const char *text, std::size_t length, char *out, std::size_t capacity) {
    Converter &toSjis = converter(false);
    if (!toSjis.ready()) return -1;
    std::size_t written = 0;
    std::size_t i = 0;
    while (i < length) {
        char32_t character = 0;
        const std::size_t n =
            decodeUtf8(reinterpret_cast<const unsigned char *>(text) + i, length - i, character);
        if (n == 0) return -1;
        const std::size_t got = toSjis.convert(text + i, n, out + written, capacity - written);
        if (got == 0) return -1;
        written += got;
        i += n;
    }
    return static_cast<long>(written);
}

} // namespace platform
