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
        // The reset call below clears whatever state a failed piece left, so each piece is
        // converted as if it were the first.
        std::size_t left = room;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (::iconv(cd, &from, &inLength, &to, &left) == static_cast<std::size_t>(-1) ||
            inLength != 0)
            return 0;
        return room - left;
    }
};

// One a thread, opened at its first use and kept: opening one takes the C
// library's converter lock and a search of its tables, which at a call a
// text cost the remote more than the search (and made its threads wait on
// one another).
Converter &toSjisConverter() {
    thread_local Converter sjis("CP932", "UTF-8");
    return sjis;
}

// Every CP932 character's UTF-8, asked of the converter once in the
// process's life (a few milliseconds) and then looked up: a converter call
// a character was most of the time the remote took to write a search's
// answer.
class ToUtf8Table {
  public:
    ToUtf8Table() {
        Converter toUtf8("UTF-8", "CP932");
        for (unsigned lead = 0; lead < 256; ++lead) {
            const auto l = static_cast<unsigned char>(lead);
            if (isHalfWidthKatakana(l)) fill(single_[lead], toUtf8, &l, 1);
            if (!isSjisLead(l)) continue;
            for (unsigned trail = firstTrail; trail <= lastTrail; ++trail) {
                const unsigned char pair[2] = {l, static_cast<unsigned char>(trail)};
                if (isSjisTrail(pair[1])) fill(pairs_[pairIndex(l, pair[1])], toUtf8, pair, 2);
            }
        }
    }
    // The single byte's (half-width katakana) or the pair's piece: its
    // length is 0 for no character.
    struct Piece {
        char bytes[3]; // UTF-8
        unsigned char length;
    };
    const Piece &single(unsigned char c) const { return single_[c]; }
    const Piece &pair(unsigned char lead, unsigned char trail) const {
        return pairs_[pairIndex(lead, trail)];
    }

  private:
    static constexpr unsigned firstTrail = 0x40, lastTrail = 0xFC;
    static std::size_t pairIndex(unsigned char lead, unsigned char trail) {
        return (lead - 0x81u) * (lastTrail - firstTrail + 1) + (trail - firstTrail);
    }
    static void fill(Piece &piece, Converter &toUtf8, const unsigned char *in, std::size_t n) {
        char out[8];
        const std::size_t written =
            toUtf8.ready() ? toUtf8.convert(reinterpret_cast<const char *>(in), n, out, sizeof out)
                           : 0;
        // Every CP932 character is in the Basic Multilingual Plane: three bytes at most.
        if (written == 0 || written > sizeof piece.bytes) return;
        std::memcpy(piece.bytes, out, written);
        piece.length = static_cast<unsigned char>(written);
    }

    Piece single_[256] = {};
    Piece pairs_[(0xFC - 0x81 + 1) * (lastTrail - firstTrail + 1)] = {};
};

} // namespace

std::size_t sjisToUtf8(const char *text, std::size_t length, char *out, std::size_t capacity) {
    static const ToUtf8Table table;
    std::size_t written = 0;
    std::size_t i = 0;
    while (i < length) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (written + 1 > capacity) break;
            out[written++] = static_cast<char>(c);
            ++i;
            continue;
        }
        const ToUtf8Table::Piece *piece = nullptr;
        std::size_t taken = 1;
        if (isSjisLead(c) && i + 1 < length &&
            isSjisTrail(static_cast<unsigned char>(text[i + 1]))) {
            piece = &table.pair(c, static_cast<unsigned char>(text[i + 1]));
            taken = 2;
        } else if (isHalfWidthKatakana(c)) {
            piece = &table.single(c);
        }
        const char *bytes = replacement;
        std::size_t pieceLength = 3;
        if (piece != nullptr && piece->length != 0) {
            bytes = piece->bytes;
            pieceLength = piece->length;
        }
        if (written + pieceLength > capacity) break;
        std::memcpy(out + written, bytes, pieceLength);
        written += pieceLength;
        i += taken;
    }
    return written;
}

long utf8ToSjis(const char *text, std::size_t length, char *out, std::size_t capacity) {
    Converter &toSjis = toSjisConverter();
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
