#include "catalogue/catalogue_check.h"

#include "model/catalogue_format.h"
#include "model/tables.h"
#include "model/texts.h"
#include "platform/codeset.h"
#include "platform/ems_driver.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <unistd.h>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tdcheck {

// The finder's machine names, in UTF-8 for the report.
namespace {

std::string utf8FromSjis(std::string_view sjis) {
    iconv_t cd = ::iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(sjis);
    char utf8[64];
    char *in = const_cast<char *>(sjis.data());
    std::size_t inLeft = sjis.size();
    char *out = utf8;
    std::size_t outLeft = sizeof utf8;
    const bool converted =
        ::iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1);
    ::iconv_close(cd);
    return converted ? std::string(utf8, out) : std::string(sjis);
}
} // namespace

const char *machineName(int machine) {
    static const auto names = [] {
        std::array<std::string, td::machineCount> n;
        for (int i = 0; i < td::machineCount; ++i)
            n[static_cast<std::size_t>(i)] = utf8FromSjis(td::texts::machineNames[i]);
        return n;
    }();
    return names[static_cast<std::size_t>(machine)].c_str();
}

namespace {

constexpr long headerBytes = td::catalogueHeaderSize;
constexpr long pageBytes = static_cast<long>(td::catalogueTextPage);
constexpr std::size_t lineKeep = td::lineKept;
constexpr std::size_t textKeep = td::textColumnKept;
constexpr std::size_t numberKeep = td::numberColumnKept;
constexpr std::size_t memoKeep = td::memoKept;
constexpr std::size_t finderHeld = sizeof(FinderText::text) + 1; // text, and the byte at 255

constexpr const char *textColumnNames[td::textColumnCount] = {
    "title",    "title reading 1",  "title reading 2",
    "artist",   "artist reading 1", "artist reading 2",
    "column 7", "column 8"};
static_assert(td::numberColumnCount == td::machineCount);

std::string format(const char *fmt, auto... args) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

std::string hexByte(unsigned char b) {
    return format("0x%02X", b);
}

// Bytes as they can be shown on any terminal: printable ASCII as it is.
std::string shown(std::string_view bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        if (b >= 0x20 && b < 0x7F)
            out += static_cast<char>(b);
        else
            out += format("\\x%02X", b);
    }
    return out;
}

// For every double-byte code: 0 when it converts to a character and back to
// itself; noCharacter when it has no character; else the code the character
// converts back to, the one a criterion typed on the terminal has.
constexpr std::uint16_t noCharacter = 0xFFFF;

// Ranges of double-byte codes where every code with a valid trail byte is a
// character of its own: most Japanese text lies in them, and the scan need
// not look such codes up one by one.
struct SureRange {
    unsigned char leadLow, leadHigh;   // lead bytes
    unsigned char trailLow, trailHigh; // trail bytes
};
constexpr SureRange sureRanges[] = {
    {0x89, 0x97, 0x40, 0xFC}, // kanji
    {0x99, 0x9F, 0x40, 0xFC}, // kanji
    {0xE0, 0xE9, 0x40, 0xFC}, // kanji
    {0x83, 0x83, 0x40, 0x96}, // katakana
    {0x82, 0x82, 0x9F, 0xF1}, // hiragana
    {0x81, 0x81, 0x40, 0xAC}, // punctuation and signs
};
constexpr int sureRangeCount = sizeof sureRanges / sizeof sureRanges[0];

struct CodeTable {
    std::uint16_t usual[65536]; // by code
    std::uint64_t ok[1024];     // bit per code: a lead and a trail byte, usual 0
    bool sure[sureRangeCount];  // the range holds no code that is not ok
};

const CodeTable &codeTable() {
    static const CodeTable *table = [] {
        auto *t = new CodeTable{};
        iconv_t toUtf8 = iconv_open("UTF-8", "CP932");
        iconv_t toSjis = iconv_open("CP932", "UTF-8");
        for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
            if (!platform::isSjisLead(static_cast<unsigned char>(lead))) continue;
            for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
                if (!platform::isSjisTrail(static_cast<unsigned char>(trail))) continue;
                char code[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                char utf8[8], back[8];
                char *in = code, *out = utf8;
                std::size_t inLeft = 2, outLeft = sizeof utf8;
                std::uint16_t &entry = t->usual[lead << 8 | trail];
                iconv(toUtf8, nullptr, nullptr, nullptr, nullptr);
                if (iconv(toUtf8, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) {
                    entry = noCharacter;
                    continue;
                }
                const std::size_t utf8Length = sizeof utf8 - outLeft;
                in = utf8;
                inLeft = utf8Length;
                out = back;
                outLeft = sizeof back;
                iconv(toSjis, nullptr, nullptr, nullptr, nullptr);
                const bool converted =
                    iconv(toSjis, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1);
                const std::size_t backLength = sizeof back - outLeft;
                if (converted && backLength == 2 && std::memcmp(back, code, 2) == 0) continue;
                entry = converted && backLength == 2
                            ? static_cast<std::uint16_t>(static_cast<unsigned char>(back[0]) << 8 |
                                                         static_cast<unsigned char>(back[1]))
                            : noCharacter;
            }
        }
        iconv_close(toUtf8);
        iconv_close(toSjis);
        for (unsigned code = 0; code < 65536; ++code)
            if (t->usual[code] == 0 &&
                platform::isSjisLead(static_cast<unsigned char>(code >> 8)) &&
                platform::isSjisTrail(static_cast<unsigned char>(code)))
                t->ok[code >> 6] |= 1ull << (code & 63);
        for (int k = 0; k < sureRangeCount; ++k) {
            const SureRange &r = sureRanges[k];
            t->sure[k] = true;
            for (unsigned lead = r.leadLow; lead <= r.leadHigh; ++lead)
                for (unsigned trail = r.trailLow; trail <= r.trailHigh; ++trail)
                    if (platform::isSjisTrail(static_cast<unsigned char>(trail)) &&
                        t->usual[lead << 8 | trail] != 0)
                        t->sure[k] = false;
        }
        return t;
    }();
    return *table;
}

// ---- the reading -----------------------------------------------------------

void newFileLine(ReadPass &pass, long start, long hiddenBy) {
    FileLine &l = pass.line;
    l.start = start;
    l.lineFeed = -1;
    l.pageZero = -1;
    l.zeroOnLastPage = false;
    l.hiddenBy = hiddenBy;
    l.code = LineCode{CodeFault::none, -1, {0, 0}, 0, 0, false};
    l.finder = nullptr;
    pass.pendingLead = false;
    pass.utf8Need = 0;
    pass.utf8Bad = false;
}

void newFinderLine(ReadPass &pass) {
    FinderText &f = pass.finder;
    f.textLength = 0;
    f.length = 0;
    f.contiguous = true;
    f.firstOffset = -1;
    f.runCount = 0;
    f.lastByte = f.byteBefore = 0;
    f.lastOffset = f.byteBeforeOffset = -1;
}

void codeFault(ReadPass &pass, CodeFault fault, long offset, unsigned char b0, unsigned char b1,
               unsigned usual = 0) {
    LineCode &c = pass.line.code;
    if (c.faultCount++ == 0) {
        c.fault = fault;
        c.faultOffset = offset;
        c.bytes[0] = b0;
        c.bytes[1] = b1;
        c.usualCode = usual;
    }
}

void utf8Step(ReadPass &pass, unsigned char b) {
    if (pass.utf8Need > 0) {
        if (b < pass.utf8Low || b > pass.utf8High) {
            pass.utf8Bad = true;
            return;
        }
        pass.utf8Low = 0x80;
        pass.utf8High = 0xBF;
        --pass.utf8Need;
        return;
    }
    if (b < 0x80) return;
    pass.line.code.utf8 = true; // a character beyond ASCII, if the rest holds
    pass.utf8Low = 0x80;
    pass.utf8High = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        pass.utf8Need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        pass.utf8Need = 2;
        if (b == 0xE0) pass.utf8Low = 0xA0;
        if (b == 0xED) pass.utf8High = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        pass.utf8Need = 3;
        if (b == 0xF0) pass.utf8Low = 0x90;
        if (b == 0xF4) pass.utf8High = 0x8F;
    } else {
        pass.utf8Bad = true;
    }
}

enum ByteClass : unsigned char { oneByte, leadByte, badByte };

// Each byte as the first of a Shift-JIS character: ASCII and half-width
// katakana stand alone, a lead byte wants a trail.
constexpr auto byteClass = [] {
    std::array<unsigned char, 256> c{};
    for (unsigned b = 0; b < 256; ++b)
        c[b] = platform::isSjisLead(static_cast<unsigned char>(b))                        ? leadByte
               : b < 0x80 || platform::isHalfWidthKatakana(static_cast<unsigned char>(b)) ? oneByte
                                                                                          : badByte;
    return c;
}();

// The byte classes as ranges, for the compares of 16 bytes at once; the
// assertion holds the Shift-JIS ones to the tests they stand for.
struct ByteRange {
    unsigned char low, high;
};
constexpr ByteRange leadRanges[] = {{0x81, 0x9F}, {0xE0, 0xFC}};
constexpr ByteRange trailRanges[] = {{0x40, 0x7E}, {0x80, 0xFC}};
constexpr ByteRange badRanges[] = {{0x80, 0x80}, {0xA0, 0xA0}, {0xFD, 0xFF}};
constexpr ByteRange controlRanges[] = {{0x01, 0x1F}, {0x7F, 0x7F}}; // the finder shows blanks

template <std::size_t n> constexpr bool inRanges(unsigned char b, const ByteRange (&ranges)[n]) {
    return std::any_of(ranges, ranges + n, [b](ByteRange r) { return b >= r.low && b <= r.high; });
}

[[maybe_unused]] constexpr bool isControl(unsigned char b) { // where there is no SSE2
    return inRanges(b, controlRanges);
}

static_assert([] {
    for (unsigned v = 0; v < 256; ++v) {
        const auto b = static_cast<unsigned char>(v);
        if (inRanges(b, leadRanges) != platform::isSjisLead(b) ||
            inRanges(b, trailRanges) != platform::isSjisTrail(b) ||
            inRanges(b, badRanges) != (byteClass[b] == badByte))
            return false;
    }
    return true;
}());

bool codeOk(const CodeTable &table, unsigned code) {
    return table.ok[code >> 6] >> (code & 63) & 1;
}

// One character at a time, saying what is wrong where.
void scanCodeCarefully(ReadPass &pass, const unsigned char *bytes, std::size_t n, long offset) {
    const CodeTable &table = codeTable();
    std::size_t i = 0;
    if (pass.pendingLead && n > 0) {
        pass.pendingLead = false;
        const unsigned char b = bytes[0];
        const unsigned code = static_cast<unsigned>(pass.lead) << 8 | b;
        if (!platform::isSjisTrail(b)) {
            codeFault(pass, b == '\r' ? CodeFault::leadAtEnd : CodeFault::badTrail, pass.leadOffset,
                      pass.lead, b);
        } else {
            if (!codeOk(table, code))
                codeFault(pass,
                          table.usual[code] == noCharacter ? CodeFault::noCharacter
                                                           : CodeFault::secondCode,
                          pass.leadOffset, pass.lead, b, table.usual[code]);
            i = 1;
        }
    }
    while (i < n) {
        const unsigned char b = bytes[i];
        const long at = offset + static_cast<long>(i);
        if (byteClass[b] == oneByte) {
            ++i;
        } else if (byteClass[b] == badByte) {
            codeFault(pass, CodeFault::badByte, at, b, 0);
            ++i;
        } else if (i + 1 == n) {
            pass.pendingLead = true;
            pass.lead = b;
            pass.leadOffset = at;
            return;
        } else if (const unsigned char t = bytes[i + 1]; !platform::isSjisTrail(t)) {
            codeFault(pass, t == '\r' ? CodeFault::leadAtEnd : CodeFault::badTrail, at, b, t);
            ++i;
        } else {
            const unsigned code = static_cast<unsigned>(b) << 8 | t;
            if (!codeOk(table, code))
                codeFault(pass,
                          table.usual[code] == noCharacter ? CodeFault::noCharacter
                                                           : CodeFault::secondCode,
                          at, b, t, table.usual[code]);
            i += 2;
        }
    }
}

// Bit i set for each of the 64 bytes that is of the class.
struct BlockMasks {
    std::uint64_t leads;    // bytes that are lead bytes where a character starts
    std::uint64_t singles;  // bytes that start no character (0x80, 0xA0, 0xFD to 0xFF)
    std::uint64_t notTrail; // bytes that cannot end a double-byte character
    std::uint64_t sure;     // bytes that, as a lead, start a code in a sure range
};

#if defined(__SSE2__)
// 16 bytes: 0xFF for a byte that lies in [low, high], else 0.
inline __m128i inRangeV(__m128i x, unsigned char low, unsigned char high) {
    const __m128i shifted = _mm_sub_epi8(x, _mm_set1_epi8(static_cast<char>(low)));
    const __m128i over = _mm_subs_epu8(shifted, _mm_set1_epi8(static_cast<char>(high - low)));
    return _mm_cmpeq_epi8(over, _mm_setzero_si128());
}
// 0xFF for a byte in any of the ranges.
template <std::size_t n> inline __m128i inRangesV(__m128i x, const ByteRange (&ranges)[n]) {
    __m128i in = _mm_setzero_si128();
    for (const ByteRange &r : ranges)
        in = _mm_or_si128(in, inRangeV(x, r.low, r.high));
    return in;
}
// The same as one bit a byte.
inline unsigned bitsOf(__m128i v) {
    return static_cast<unsigned>(_mm_movemask_epi8(v));
}

// The ranges' bounds are constants, so that the compiler keeps them in registers.
template <std::size_t... r>
__m128i sureOf(__m128i x, __m128i next, const CodeTable &table, std::index_sequence<r...>) {
    __m128i sure = _mm_setzero_si128();
    ((sure = table.sure[r] ? _mm_or_si128(sure, _mm_and_si128(inRangeV(x, sureRanges[r].leadLow,
                                                                       sureRanges[r].leadHigh),
                                                              inRangeV(next, sureRanges[r].trailLow,
                                                                       sureRanges[r].trailHigh)))
                           : sure),
     ...);
    return sure;
}

[[gnu::always_inline]] inline BlockMasks blockMasks(const unsigned char *bytes,
                                                    const CodeTable &table) {
    BlockMasks m{0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        const __m128i x =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + std::ptrdiff_t{16} * k));
        const __m128i next =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + std::ptrdiff_t{16} * k + 1));
        const unsigned leads = bitsOf(inRangesV(x, leadRanges));
        const unsigned singles = bitsOf(inRangesV(x, badRanges));
        const unsigned trails = bitsOf(inRangesV(x, trailRanges));
        const unsigned sure =
            bitsOf(sureOf(x, next, table, std::make_index_sequence<sureRangeCount>{}));
        m.leads |= static_cast<std::uint64_t>(leads) << (16 * k);
        m.singles |= static_cast<std::uint64_t>(singles) << (16 * k);
        m.notTrail |= static_cast<std::uint64_t>(~trails & 0xFFFF) << (16 * k);
        m.sure |= static_cast<std::uint64_t>(sure) << (16 * k);
    }
    return m;
}
#else
BlockMasks blockMasks(const unsigned char *bytes, const CodeTable &) {
    BlockMasks m{0, 0, 0, 0};
    for (int i = 0; i < 64; ++i) {
        const unsigned char b = bytes[i];
        m.leads |= static_cast<std::uint64_t>(byteClass[b] == leadByte) << i;
        m.singles |= static_cast<std::uint64_t>(byteClass[b] == badByte) << i;
        m.notTrail |= static_cast<std::uint64_t>(!platform::isSjisTrail(b)) << i;
    }
    return m;
}
#endif

// The bytes of a line that are not Shift-JIS characters of one code each.
// bytes must be readable 64 bytes past n. Where a character starts, 64
// bytes are taken at once: within a run of
// lead-class bytes, leads and trails alternate from the run's start, which
// a subtraction finds for all of them together (the way JSON scanners find
// escaped characters). A block that shows anything wrong is walked again
// carefully.
void scanCodeBytes(ReadPass &pass, const unsigned char *bytes, std::size_t n, long offset) {
    constexpr std::uint64_t oddBits = 0xAAAAAAAAAAAAAAAAull;
    const CodeTable &table = codeTable();
    std::size_t i = 0;
    while (i < n) {
        if (pass.pendingLead) { // the lead that ended the last piece takes this byte
            scanCodeCarefully(pass, bytes + i, 1, offset + static_cast<long>(i));
            ++i;
            continue;
        }
        const unsigned char *block = bytes + i;
        const std::size_t r = std::min<std::size_t>(64, n - i);
        const std::uint64_t valid = r == 64 ? ~0ull : (1ull << r) - 1;
        const BlockMasks m = blockMasks(block, table);
        const std::uint64_t leadClass = m.leads & valid;
        const std::uint64_t edges = (((leadClass << 1) | oddBits) - leadClass) ^ oddBits;
        const std::uint64_t trails = (edges ^ leadClass) & valid;
        std::uint64_t leads = edges & leadClass;
        const bool lastIsLead = leads >> (r - 1) & 1;
        bool ok = !(m.singles & ~trails & valid) && !(m.notTrail & trails);
        std::size_t step = r;
        if (lastIsLead) {
            leads &= ~(1ull << (r - 1));
            if (i + r < n) { // its trail is the next block's first byte
                const unsigned char t = block[r];
                ok = ok && platform::isSjisTrail(t) &&
                     codeOk(table, static_cast<unsigned>(block[r - 1]) << 8 | t);
                step = r + 1;
            } else if (ok) { // the piece ends with it
                pass.pendingLead = true;
                pass.lead = block[r - 1];
                pass.leadOffset = offset + static_cast<long>(i + r - 1);
            }
        }
        for (std::uint64_t l = leads & ~m.sure; l && ok; l &= l - 1) {
            const int j = __builtin_ctzll(l);
            ok = codeOk(table, static_cast<unsigned>(block[j]) << 8 | block[j + 1]);
        }
        if (!ok) {
            pass.pendingLead = false;
            scanCodeCarefully(pass, block, r, offset + static_cast<long>(i));
            step = r;
        }
        i += step;
    }
}

// Which 64-byte blocks of the page hold nothing wrong as Shift-JIS, taking
// the page as one text: a line feed is never part of a character, so within
// a block the characters of each line start where the page's do. A block
// with a fault, or whose last lead byte waits for the next page, is not
// clean; the lines in it are scanned one by one.
void markCleanBlocks(ReadPass &pass, const unsigned char *page, std::size_t n) {
    constexpr std::uint64_t oddBits = 0xAAAAAAAAAAAAAAAAull;
    const CodeTable &table = codeTable();
    std::uint64_t carry = 0; // the last block ended with a lead byte
    for (auto &w : pass.cleanBlocks)
        w = 0;
    for (std::size_t b = 0; 64 * b < n; ++b) {
        const unsigned char *block = page + 64 * b;
        const std::size_t r = std::min<std::size_t>(64, n - 64 * b);
        const std::uint64_t valid = r == 64 ? ~0ull : (1ull << r) - 1;
        const BlockMasks m = blockMasks(block, table);
        const std::uint64_t leadClass = m.leads & valid;
        const std::uint64_t potential = leadClass & ~carry;
        const std::uint64_t edges = (((potential << 1) | oddBits) - potential) ^ oddBits;
        const std::uint64_t trails = (edges ^ (leadClass | carry)) & valid;
        const std::uint64_t leads = edges & leadClass;
        bool ok = !(m.singles & ~trails & valid) && !(m.notTrail & trails);
        if (64 * b + r == n && (leads >> (r - 1) & 1)) ok = false; // its trail is on the next page
        for (std::uint64_t l = leads & ~m.sure; l && ok; l &= l - 1) {
            const int j = __builtin_ctzll(l);
            ok = codeOk(table, static_cast<unsigned>(block[j]) << 8 | block[j + 1]);
        }
        carry = leads >> 63;
        if (ok) pass.cleanBlocks[b >> 6] |= 1ull << (b & 63);
    }
}

// Whether every block that holds a byte of [from, to) is clean.
bool blocksClean(const ReadPass &pass, std::size_t from, std::size_t to) {
    for (std::size_t b = from / 64; b <= (to - 1) / 64; ++b)
        if (!(pass.cleanBlocks[b >> 6] >> (b & 63) & 1)) return false;
    return true;
}

// The encoding of bytes that belong to the file line in hand.
void scanCode(ReadPass &pass, const unsigned char *bytes, std::size_t n, long offset) {
    // Whether the line is UTF-8 instead: most Shift-JIS lines fail at once.
    for (std::size_t j = 0; j < n && !pass.utf8Bad; ++j)
        utf8Step(pass, bytes[j]);
    if (pass.shortcuts)
        scanCodeBytes(pass, bytes, n, offset);
    else
        scanCodeCarefully(pass, bytes, n, offset);
}

void endCode(ReadPass &pass) {
    if (pass.pendingLead) codeFault(pass, CodeFault::leadAtEnd, pass.leadOffset, pass.lead, 0);
    pass.pendingLead = false;
    if (pass.utf8Bad || pass.utf8Need > 0) pass.line.code.utf8 = false;
}

// Bytes the finder takes into the line in hand.
void takeFinder(ReadPass &pass, const char *bytes, std::size_t n, long offset) {
    if (n == 0) return;
    FinderText &f = pass.finder;
    const auto held = static_cast<std::size_t>(std::min<long>(f.length, finderHeld));
    if (f.length == 0)
        f.firstOffset = offset;
    else if (f.contiguous && f.lastOffset + 1 != offset)
        f.contiguous = false;
    if (held < finderHeld) {
        const std::size_t take = std::min(n, finderHeld - held);
        if (held < sizeof f.text)
            std::memcpy(f.text + held, bytes, std::min(take, sizeof f.text - held));
        if (f.runCount > 0 && f.runs[f.runCount - 1].first + f.runs[f.runCount - 1].count == offset)
            f.runs[f.runCount - 1].count += static_cast<long>(take);
        else
            f.runs[f.runCount++] = Run{offset, static_cast<long>(take)};
    }
    if (n >= 2) {
        f.byteBefore = static_cast<unsigned char>(bytes[n - 2]);
        f.byteBeforeOffset = offset + static_cast<long>(n) - 2;
    } else {
        f.byteBefore = f.lastByte;
        f.byteBeforeOffset = f.lastOffset;
    }
    f.lastByte = static_cast<unsigned char>(bytes[n - 1]);
    f.lastOffset = offset + static_cast<long>(n) - 1;
    f.length += static_cast<long>(n);
}

void endLine(ReadPass &pass, long lineFeed, bool seen) {
    endCode(pass);
    FileLine &l = pass.line;
    l.lineFeed = lineFeed;
    l.lastZero = pass.lastZero;
    FinderText &f = pass.finder;
    if (seen && f.length > 0) {
        f.textLength = static_cast<std::size_t>(std::min<long>(f.length - 1, lineKeep));
        f.text[f.textLength] = 0;
        l.finder = &f;
    }
    pass.onLine(pass.context, l);
    ++l.number;
    if (seen) newFinderLine(pass);
}

// The header and the first page, once.
void start(ReadPass &pass, std::string_view firstPage) {
    if (pass.started) return;
    pass.started = true;
    if (pass.onStart) pass.onStart(pass.context, pass.header, firstPage);
}

} // namespace

void readStart(ReadPass &pass, long fileSize) {
    pass.fileSize = fileSize;
    pass.pageStart = headerBytes;
    pass.started = false;
    pass.header.clear();
    pass.lastZero = -1;
    pass.dataEnd = 0;
    pass.line.number = 1;
    newFileLine(pass, headerBytes, -1);
    newFinderLine(pass);
}

void readHeader(ReadPass &pass, std::string_view header) {
    pass.header.assign(header);
    pass.line.number = 1 + static_cast<long>(std::count(header.begin(), header.end(), '\n'));
}

void readPage(ReadPass &pass, std::string_view page) {
    // The scan reads a little past the page's end: work on the pass's copy.
    if (page.data() != pass.page) {
        std::memcpy(pass.page, page.data(), page.size());
        page = {pass.page, page.size()};
    }
    std::memset(pass.page + page.size(), 0,
                sizeof pass.page - page.size() > 64 ? 64 : sizeof pass.page - page.size());
    start(pass, page);
    const long base = pass.pageStart;
    pass.pageStart += pageBytes;
    const char *const p = page.data();
    const std::size_t n = page.size();
    pass.dataEnd = base + static_cast<long>(n);
    const void *zero = std::memchr(p, 0, n);
    const std::size_t visible =
        zero ? static_cast<std::size_t>(static_cast<const char *>(zero) - p) : n;
    if (pass.shortcuts) markCleanBlocks(pass, reinterpret_cast<const unsigned char *>(p), n);
    auto take = [&](std::size_t from, std::size_t to, bool finder) {
        // A whole line in clean blocks needs no closer look.
        const bool whole = pass.shortcuts && pass.line.start == base + static_cast<long>(from) &&
                           !pass.pendingLead;
        if (!(whole && to > from && blocksClean(pass, from, to)))
            scanCode(pass, reinterpret_cast<const unsigned char *>(p + from), to - from,
                     base + static_cast<long>(from));
        if (finder) takeFinder(pass, p + from, to - from, base + static_cast<long>(from));
    };
    std::size_t pos = 0;
    for (;;) {
        const void *lf = std::memchr(p + pos, '\n', visible - pos);
        if (!lf) break;
        const auto at = static_cast<std::size_t>(static_cast<const char *>(lf) - p);
        take(pos, at, true);
        endLine(pass, base + static_cast<long>(at), true);
        newFileLine(pass, base + static_cast<long>(at) + 1, -1);
        pos = at + 1;
    }
    take(pos, visible, true);
    if (!zero) return;
    // After the zero byte the finder reads nothing of this page; the file's
    // lines go on for the line numbers.
    const long z = base + static_cast<long>(visible);
    pass.lastZero = z;
    if (pass.line.pageZero < 0) {
        pass.line.pageZero = z;
        pass.line.zeroOnLastPage = base + pageBytes >= pass.fileSize;
    }
    for (pos = visible;;) {
        const void *lf = std::memchr(p + pos, '\n', n - pos);
        const std::size_t end =
            lf ? static_cast<std::size_t>(static_cast<const char *>(lf) - p) : n;
        take(pos, end, false);
        if (!lf) break;
        endLine(pass, base + static_cast<long>(end), false);
        newFileLine(pass, base + static_cast<long>(end) + 1, z);
        pos = end + 1;
    }
}

void readFinish(ReadPass &pass) {
    start(pass, {});
    if (pass.line.start >= pass.dataEnd) return;
    endCode(pass);
    pass.line.lineFeed = -1;
    pass.line.lastZero = pass.lastZero;
    pass.onLine(pass.context, pass.line);
}

bool readFile(ReadPass &pass, int fd, long fileSize) {
    readStart(pass, fileSize);
    char *const buffer = pass.page;
    auto fill = [&](std::size_t want, std::size_t &got) {
        got = 0;
        while (got < want) {
            const ssize_t r = ::read(fd, buffer + got, want - got);
            if (r == 0) break;
            if (r < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            got += static_cast<std::size_t>(r);
        }
        return true;
    };
    std::size_t got = 0;
    if (!fill(headerBytes, got)) return false;
    readHeader(pass, {buffer, got});
    if (got < static_cast<std::size_t>(headerBytes)) return readFinish(pass), true;
    do {
        if (!fill(pageBytes, got)) return false;
        readPage(pass, {buffer, got});
    } while (got == static_cast<std::size_t>(pageBytes));
    readFinish(pass);
    return true;
}

void readBytes(ReadPass &pass, std::string_view file) {
    readStart(pass, static_cast<long>(file.size()));
    readHeader(pass, file.substr(0, std::min<std::size_t>(file.size(), headerBytes)));
    if (file.size() >= static_cast<std::size_t>(headerBytes)) {
        std::size_t at = headerBytes;
        std::string_view page;
        do {
            page = file.substr(at, std::min<std::size_t>(file.size() - at, pageBytes));
            readPage(pass, page);
            at += page.size();
        } while (page.size() == static_cast<std::size_t>(pageBytes));
    }
    readFinish(pass);
}

// ---- the checker ---------------------------------------------------------

namespace {

void add(CheckPass &pass, long line, long offset, std::string reason) {
    ++pass.findings;
    pass.sink(pass.context, Finding{line, offset, std::move(reason)});
}

std::string shellWord(std::string_view word) {
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._/-+", c);
    });
    if (plain) return std::string(word);
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string convertedName(std::string_view name) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".csv")
        return std::string(name.substr(0, name.size() - 4)) + "-cp932.csv";
    return std::string(name) + ".cp932";
}

// The file offset of byte i of the finder's line (i < 257).
long offsetAt(const FinderText &f, long i) {
    for (std::size_t r = 0; r < f.runCount; ++r) {
        if (i < f.runs[r].count) return f.runs[r].first + i;
        i -= f.runs[r].count;
    }
    return f.lastOffset;
}

// A line the parser takes whole: it opens with a double quote and has its
// eighteen separators.
bool isSongLine(const char *text) {
    if (*text != '"') return false;
    const char *p = text;
    for (int c = 0; c < td::textColumnCount; ++c) {
        if (*p == 0) return false;
        const char *q = td::textColumnEnd(p);
        if (!q) return false;
        p = q + 1;
    }
    for (int c = 0; c < td::numberColumnCount; ++c) {
        const char *q = td::numberColumnEnd(p);
        if (!q) return false;
        p = q + 1;
    }
    return true;
}

// The line starting at offset at of bytes, as the parser would get it.
std::string lineAt(std::string_view bytes, std::size_t at) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) return {};
    if (end > at && bytes[end - 1] == '\r') --end;
    return std::string(bytes.substr(at, std::min(end - at, lineKeep)));
}

void onStart(void *context, std::string_view header, std::string_view firstPage) {
    auto &pass = *static_cast<CheckPass *>(context);
    const long size = static_cast<long>(header.size());
    if (size < headerBytes) {
        add(pass, 1, 0,
            size == 0 ? std::string("the file is empty: the finder finds no songs in it")
                      : format("the file has only %ld bytes, fewer than its 140-byte header: "
                               "the finder finds no songs in it",
                               size));
        return;
    }
    const bool endsInLineFeed = header.back() == '\n';
    const std::string joined = std::string(header) + std::string(firstPage.substr(0, 4096));
    if (endsInLineFeed && (firstPage.empty() || isSongLine(lineAt(joined, headerBytes).c_str())))
        return;
    // Where the songs really start: the first line that is a song line.
    long real = -1;
    for (std::size_t at = 0, lines = 0; at < joined.size() && lines < 16; ++lines) {
        if (isSongLine(lineAt(joined, at).c_str())) {
            real = static_cast<long>(at);
            break;
        }
        const std::size_t lf = joined.find('\n', at);
        if (lf == std::string::npos) break;
        at = lf + 1;
    }
    std::string why;
    if (real == 0)
        why = "the file has no header: its first line is a song line, and the finder skips "
              "the first 140 bytes unread";
    else if (real > 0 && real != headerBytes)
        why = format("the header is %ld bytes, not 140: the finder skips exactly 140 bytes and "
                     "reads on from there as song lines",
                     real);
    else if (!endsInLineFeed)
        why = "the header does not end where the first line starts: its 140th byte (offset "
              "139) is " +
              hexByte(static_cast<unsigned char>(header.back())) + ", not the line feed of a line";
    else
        why = "the header does not end where the first line starts: the line after its 140 "
              "bytes is not a song line";
    add(pass, 1, 0, why + "; a header is one line of 138 characters and CR LF");
}

void codeFinding(CheckPass &pass, const FileLine &l) {
    const LineCode &c = l.code;
    if (c.fault == CodeFault::none) return;
    if (c.utf8) {
        if (pass.utf8Said) return;
        pass.utf8Said = true;
        add(pass, l.number, l.start,
            "the file is UTF-8, not Shift-JIS: the finder would show and match its Japanese "
            "text wrongly. Convert it with: iconv -f UTF-8 -t CP932 " +
                shellWord(pass.name) + " > " + shellWord(convertedName(pass.name)));
        return;
    }
    std::string what;
    switch (c.fault) {
    case CodeFault::badByte:
        what = "the byte " + hexByte(c.bytes[0]) + " is not Shift-JIS";
        break;
    case CodeFault::leadAtEnd:
        what = "the Shift-JIS lead byte " + hexByte(c.bytes[0]) +
               " ends the line without its second byte";
        break;
    case CodeFault::badTrail:
        what = "the Shift-JIS lead byte " + hexByte(c.bytes[0]) + " is followed by " +
               hexByte(c.bytes[1]) + ", which cannot be its second byte";
        break;
    case CodeFault::noCharacter:
        what = format("the code 0x%02X%02X stands for no character (the terminal shows it as a "
                      "mark for one)",
                      c.bytes[0], c.bytes[1]);
        break;
    case CodeFault::secondCode:
        what = format("the code 0x%02X%02X is a second code of a character whose usual code is "
                      "0x%04X; a criterion typed on the terminal has the usual one and never "
                      "finds this",
                      c.bytes[0], c.bytes[1], c.usualCode);
        break;
    case CodeFault::none:
        break;
    }
    if (c.faultCount > 1) what += format(" (and %ld more places in this line)", c.faultCount - 1);
    add(pass, l.number, c.faultOffset, "not Shift-JIS: " + what);
}

// Findings of one line that may come from several of its columns are said
// once, at the first, with the count of the others.
struct LineFindings {
    struct Entry {
        int cause;          // what went wrong, the same for merged entries
        long offset;        // in the file, at the first column
        std::string reason; // for the first column
        long more;          // further columns with the same cause
        const char *what;   // what the further ones are, for the count
    };
    std::vector<Entry> entries; // in the order found

    void add(int cause, long offset, std::string reason, const char *what = nullptr) {
        for (Entry &e : entries)
            if (what && e.cause == cause) {
                ++e.more;
                return;
            }
        entries.push_back(Entry{cause, offset, std::move(reason), 0, what});
    }
};

enum Cause { notQuoted, loneQuote, swallows, textCut, notDigits, numberLong, memoCut, tooFew };

std::string columnName(int column) {
    if (column < td::textColumnCount)
        return format("text column %d (%s)", column + 1, textColumnNames[column]);
    if (column < td::separatorCount)
        return format("the number for %s (column %d)", machineName(column - td::textColumnCount),
                      column + 1);
    return "the memo";
}

// Where the column rules look, for the whole of a line's text at once: bit i
// of a mask stands for text byte i. The walk below then finds each column's
// end with a bit scan; it gives the ends textColumnEnd and numberColumnEnd
// give (the comparison with the real search in the tests holds them to it).
struct ColumnMarks {
    std::uint64_t commas[4];      // commas: where a number column ends
    std::uint64_t ends[4];        // commas right after a double quote: where a text column ends
    std::uint64_t commaQuotes[4]; // commas right before a double quote
    std::uint64_t notNumber[4];   // bytes that are no digit, hyphen or comma
    std::uint64_t controls[4];    // control bytes, which the finder shows as blanks
};

[[gnu::always_inline]] inline ColumnMarks columnMarks(const char *text, std::size_t length) {
    std::uint64_t quotes[4] = {0, 0, 0, 0};
    ColumnMarks m{};
    const int words = static_cast<int>((length + 63) / 64); // the rest stays 0
    for (int w = 0; w < words; ++w) {
        std::uint64_t c = 0, q = 0, o = 0, k0 = 0;
#if defined(__SSE2__)
        const int chunks =
            std::min(4, static_cast<int>((length - 64 * static_cast<std::size_t>(w) + 15) / 16));
        for (int k = 0; k < chunks; ++k) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(
                text + std::ptrdiff_t{64} * w + std::ptrdiff_t{16} * k));
            const unsigned commas = bitsOf(_mm_cmpeq_epi8(x, _mm_set1_epi8(','))),
                           number =
                               bitsOf(_mm_or_si128(inRangeV(x, ',', '-'), inRangeV(x, '0', '9')));
            c |= static_cast<std::uint64_t>(commas) << (16 * k);
            q |= static_cast<std::uint64_t>(bitsOf(_mm_cmpeq_epi8(x, _mm_set1_epi8('"'))))
                 << (16 * k);
            o |= static_cast<std::uint64_t>(~number & 0xFFFF) << (16 * k);
            k0 |= static_cast<std::uint64_t>(bitsOf(inRangesV(x, controlRanges))) << (16 * k);
        }
#else
        for (int i = 0; i < 64; ++i) {
            const char b = text[64 * w + i];
            c |= static_cast<std::uint64_t>(b == ',') << i;
            q |= static_cast<std::uint64_t>(b == '"') << i;
            o |= static_cast<std::uint64_t>(!(b == ',' || b == '-' || (b >= '0' && b <= '9'))) << i;
            k0 |= static_cast<std::uint64_t>(isControl(static_cast<unsigned char>(b))) << i;
        }
#endif
        m.commas[w] = c;
        quotes[w] = q;
        m.notNumber[w] = o;
        m.controls[w] = k0;
    }
    for (int w = 0; w < words; ++w) { // nothing past the text's end
        const std::size_t from = 64 * static_cast<std::size_t>(w);
        const std::uint64_t keep = length >= from + 64 ? ~0ull
                                   : length <= from    ? 0
                                                       : (1ull << (length - from)) - 1;
        m.commas[w] &= keep;
        quotes[w] &= keep;
        m.notNumber[w] &= keep;
        m.controls[w] &= keep;
    }
    for (int w = 0; w < 4; ++w) {
        const std::uint64_t quoteBefore = quotes[w] << 1 | (w > 0 ? quotes[w - 1] >> 63 : 0);
        const std::uint64_t quoteAfter = quotes[w] >> 1 | (w < 3 ? quotes[w + 1] << 63 : 0);
        m.ends[w] = m.commas[w] & quoteBefore;
        m.commaQuotes[w] = m.commas[w] & quoteAfter;
    }
    return m;
}

// The first set bit at position from or later, or -1.
int nextMark(const std::uint64_t (&words)[4], long from) {
    if (from >= 256) return -1;
    int w = static_cast<int>(from >> 6);
    std::uint64_t m = words[w] & (~0ull << (from & 63));
    while (!m) {
        if (++w == 4) return -1;
        m = words[w];
    }
    return 64 * w + __builtin_ctzll(m);
}

// The 64 bits of a mask from position from on (from < 256); beyond the
// text they are 0.
std::uint64_t window(const std::uint64_t (&words)[4], long from) {
    const auto w = static_cast<std::size_t>(from >> 6);
    const unsigned shift = static_cast<unsigned>(from & 63);
    const std::uint64_t next = w + 1 < 4 ? words[w + 1] : 0;
    return (words[w] >> shift) | (shift ? next << (64 - shift) : 0);
}

// The set bits of a mask in order.
struct MarkCursor {
    const std::uint64_t *words; // the mask
    int word;                   // the word in hand
    std::uint64_t bits;         // its bits not yet handed out

    int next() {
        while (!bits) {
            if (++word == 4) return -1;
            bits = words[word];
        }
        const int at = 64 * word + __builtin_ctzll(bits);
        bits &= bits - 1;
        return at;
    }
};

// The common case, quickly: a line the walk below would find nothing in.
// starts gets each column's first byte, as there. In such a line the text
// columns end at the first eight commas after a double quote, and the
// numbers at the ten commas after those, so the ends come straight from the
// masks; every column is shorter than 64 bytes, so one window of a mask
// covers it.
bool cleanColumns(const FinderText &f, const ColumnMarks &m, int starts[19]) {
    const char *const t = f.text;
    const long n = static_cast<long>(f.textLength);
    MarkCursor ends{m.ends, 0, m.ends[0]};
    long p = 0;
    bool clean = true;
    for (int c = 0; c < td::textColumnCount; ++c) {
        const int e = ends.next();
        if (e < 0) return false;
        const long length = e - p; // quotes included
        // No comma and double quote inside, short of the closing quote.
        const bool fits = length >= 2 && length <= static_cast<long>(textKeep);
        const std::uint64_t inside = fits && length > 3 ? (1ull << (length - 3)) - 1 : 0;
        clean = clean && fits && t[p] == '"' && !(window(m.commaQuotes, p + 1) & inside);
        starts[c] = static_cast<int>(p);
        p = e + 1;
    }
    if (!clean || p >= n) return false;
    MarkCursor commas{m.commas, static_cast<int>(p >> 6), m.commas[p >> 6] & (~0ull << (p & 63))};
    for (int i = 0; i < td::numberColumnCount; ++i) {
        const int e = commas.next();
        if (e < 0) return false;
        const long length = e - p;
        const bool fits = length <= static_cast<long>(numberKeep);
        clean = clean && fits && !(window(m.notNumber, p) & ((1ull << (fits ? length : 0)) - 1));
        starts[td::textColumnCount + i] = static_cast<int>(p);
        p = e + 1;
    }
    starts[td::separatorCount] = static_cast<int>(p);
    return clean && n - p <= static_cast<long>(memoKeep);
}

// Cuts the finder's text into its columns as the parser does; returns
// whether the parser takes the line as a song. starts gets the text offset
// of each column found.
bool checkColumns(const FinderText &f, bool cut, LineFindings &out, int starts[19], int &found) {
    const char *const t = f.text;
    const char *const end = t + f.textLength;
    const ColumnMarks marks = columnMarks(t, f.textLength);
    const char *p = t;
    auto at = [&](const char *q) { return offsetAt(f, q - t); };
    const long lineStart = offsetAt(f, 0);
    int separators = 0;
    bool aligned = true;
    found = 0;
    auto few = [&](const std::string &why) {
        out.add(tooFew, lineStart,
                format("fewer than 18 separators (%d%s)", separators,
                       cut ? " in the 255 bytes the finder keeps" : "") +
                    why + ": the finder drops the line");
        return false;
    };
    for (int c = 0; c < td::textColumnCount; ++c) {
        auto column = [c] { return columnName(c); };
        if (*p == 0) return few("");
        starts[found++] = static_cast<int>(p - t);
        const int e = nextMark(marks.ends, p - t + 1);
        const char *q = e < 0 ? nullptr : t + e;
        if (!q) {
            if (aligned && *p != '"')
                out.add(notQuoted, at(p), column() + " does not start with a double quote");
            return few(aligned
                           ? "; " + column() + " has no double quote followed by a comma after it"
                           : "");
        }
        const std::size_t length = static_cast<std::size_t>(q - p);
        if (aligned) {
            // ," inside a column, short of its closing quote, is where the
            // next column was meant to start.
            const std::string_view inside(p + 1, length >= 2 ? length - 2 : 0);
            const int commaQuote = nextMark(marks.commaQuotes, p - t + 1);
            const bool swallowing =
                commaQuote >= 0 &&
                commaQuote + 1 < static_cast<int>(inside.data() - t + inside.size());
            if (*p != '"') {
                out.add(notQuoted, at(p),
                        column() + " does not start with a double quote" +
                            (swallowing ? ", so it runs on to a later double quote and comma "
                                          "and swallows the next column"
                                        : ""));
            } else if (length == 1) {
                out.add(loneQuote, at(p),
                        column() + " is a lone double quote (an empty column is written \"\")");
            } else if (swallowing) {
                out.add(swallows, at(p),
                        column() + ": its closing double quote is not followed by a comma, so it "
                                   "runs on and swallows the next column");
            }
            if (swallowing) aligned = false;
            if (aligned && length > textKeep) {
                out.add(textCut, at(p),
                        *p == '"'
                            ? column() + format(" has %zu bytes between its quotes, more than %zu: "
                                                "the finder keeps only its first %zu bytes, "
                                                "opening quote included",
                                                length - 2, textKeep - 2, textKeep)
                            : column() + format(" has %zu bytes, more than %zu: the finder keeps "
                                                "only its first %zu",
                                                length, textKeep, textKeep),
                        "text columns");
            }
        }
        ++separators;
        p = q + 1;
    }
    for (int i = 0; i < td::numberColumnCount; ++i) {
        starts[found++] = static_cast<int>(p - t);
        const int e = p < end ? nextMark(marks.commas, p - t) : -1;
        const char *q = e < 0 ? nullptr : t + e;
        if (!q) return few("");
        const std::string_view value(p, static_cast<std::size_t>(q - p));
        if (aligned) {
            auto column = [i] { return columnName(td::textColumnCount + i); };
            if (!std::all_of(value.begin(), value.end(),
                             [](char d) { return (d >= '0' && d <= '9') || d == '-'; }))
                out.add(notDigits, at(p),
                        column() + " is not digits and hyphens: \"" + shown(value) + "\"",
                        "numbers");
            if (value.size() > numberKeep)
                out.add(
                    numberLong, at(p),
                    column() +
                        format(" has %zu bytes, more than %zu: the finder takes it as no number",
                               value.size(), numberKeep),
                    "numbers");
        }
        ++separators;
        p = q + 1;
    }
    starts[found++] = static_cast<int>(p - t);
    const auto memo = static_cast<std::size_t>(end - p);
    if (aligned && memo > memoKeep)
        out.add(memoCut, at(p),
                format("the memo has %zu bytes, more than %zu: the finder keeps only its first %zu",
                       memo, memoKeep, memoKeep));
    return true;
}

void onLine(void *context, const FileLine &l) {
    auto &pass = *static_cast<CheckPass *>(context);
    codeFinding(pass, l);
    if (l.lineFeed < 0) {
        add(pass, l.number, l.start,
            format("%ld bytes after the last line feed: the finder never reads them",
                   pass.read.dataEnd - l.start));
        return;
    }
    if (l.pageZero >= 0) {
        const long pageStart = headerBytes + (l.pageZero - headerBytes) / pageBytes * pageBytes;
        const long end = std::min(pageStart + pageBytes, pass.read.dataEnd);
        add(pass, l.number, l.pageZero,
            format("a zero byte: the finder ignores the rest of its 16384-byte page (offsets %ld "
                   "to %ld) and %s",
                   l.pageZero, end - 1,
                   l.zeroOnLastPage ? "drops the line"
                                    : "joins the text before it to the next page's first line"));
    }
    if (!l.finder) {
        if (l.pageZero >= 0) return;
        if (l.hiddenBy >= 0)
            add(pass, l.number, l.start,
                format("not read: it lies after the zero byte at offset %ld, in the part of its "
                       "page the finder ignores",
                       l.hiddenBy));
        else
            add(pass, l.number, l.lineFeed, "no CR before the line feed (an empty line)");
        return;
    }
    const FinderText &f = *l.finder;
    const bool contiguous =
        f.contiguous && f.firstOffset == l.start && f.length == l.lineFeed - l.start;
    if (!contiguous && l.pageZero < 0)
        add(pass, l.number, l.start,
            format("read wrongly: because of the zero byte at offset %ld the finder takes other "
                   "bytes than this line's as one line with it",
                   l.lastZero));
    const bool hasCr = f.lastByte == '\r';
    if (!hasCr)
        add(pass, l.number, l.lineFeed,
            "no CR before the line feed: the finder drops the line's last byte (" +
                hexByte(f.lastByte) + ") as if it were the CR");
    const bool doubleCr = hasCr && f.length >= 2 && f.byteBefore == '\r';
    if (doubleCr)
        add(pass, l.number, f.byteBeforeOffset,
            "a CR before the CR LF (CR CR LF): the finder keeps that CR as the line's last byte");
    const long length = f.length - (hasCr ? 1 : 0);
    const bool cut = length > static_cast<long>(lineKeep);
    if (cut)
        add(pass, l.number, offsetAt(f, static_cast<long>(lineKeep)),
            format("the line has %ld bytes, more than %zu: the finder reads only its first %zu",
                   length, lineKeep, lineKeep));

    LineFindings found;
    int starts[19];
    int columns = 0;
    const ColumnMarks marks = columnMarks(f.text, f.textLength);
    if (!cut && pass.read.shortcuts && cleanColumns(f, marks, starts)) {
        columns = td::separatorCount + 1;
        ++pass.songs;
    } else if (checkColumns(f, cut, found, starts, columns)) {
        ++pass.songs;
    }
    // Control bytes, where the finder shows blanks.
    std::size_t end = f.textLength;
    if (doubleCr)
        while (end > 0 && f.text[end - 1] == '\r')
            --end;
    long controls = 0;
    for (int w = 0; w < 4; ++w) {
        const std::size_t from = 64 * static_cast<std::size_t>(w);
        const std::uint64_t keep = end >= from + 64 ? ~0ull
                                   : end <= from    ? 0
                                                    : (1ull << (end - from)) - 1;
        for (std::uint64_t c = marks.controls[w] & keep; c; c &= c - 1)
            ++controls;
    }
    const long firstControl = controls ? nextMark(marks.controls, 0) : -1;
    for (const auto &e : found.entries) {
        add(pass, l.number, e.offset,
            e.more ? e.reason + format(" (and %ld more %s in this line)", e.more, e.what)
                   : e.reason);
    }
    if (controls > 0) {
        int column = 0;
        while (column + 1 < columns && starts[column + 1] <= firstControl)
            ++column;
        std::string why = "the control byte " +
                          hexByte(static_cast<unsigned char>(f.text[firstControl])) + " in " +
                          columnName(column) + ": the finder shows it as a blank";
        if (controls > 1) why += format(" (and %ld more in this line)", controls - 1);
        add(pass, l.number, offsetAt(f, firstControl), why);
    }
}

void collect(void *context, const Finding &finding) {
    static_cast<std::vector<Finding> *>(context)->push_back(finding);
}

void ignore(void *, const Finding &) {}

} // namespace

void checkStart(CheckPass &pass, std::string_view name, long fileSize,
                void (*sink)(void *context, const Finding &finding), void *context) {
    pass.read.context = &pass;
    pass.read.onStart = onStart;
    pass.read.onLine = onLine;
    pass.read.fileSize = fileSize;
    pass.name = name;
    pass.context = context;
    pass.sink = sink;
    pass.findings = 0;
    pass.songs = 0;
    pass.utf8Said = false;
}

void checkSize(CheckPass &pass) {
    const long size = pass.read.fileSize;
    if (size < headerBytes) return;
    const long pages = size / pageBytes + 1;
    if (size > INT32_MAX || pages > td::catalogueMaxPages) {
        add(pass, 1, 0,
            format("the file has %ld bytes: the finder would need %ld pages of 16384 bytes for "
                   "it, more than the %ld it can use, and refuses to load it",
                   size, pages, static_cast<long>(td::catalogueMaxPages)));
    } else if (platform::emsDefaultPages < td::catalogueMaxPages &&
               pages > platform::emsDefaultPages) {
        add(pass, 1, 0,
            format("the file needs %ld pages of expanded memory, more than the %ld the stand-in "
                   "offers by default: start the finder with TUNEDECK_EMS=%ld",
                   pages, static_cast<long>(platform::emsDefaultPages), pages));
    }
}

std::vector<Finding> checkCatalogue(std::string_view file, std::string_view name, bool shortcuts) {
    std::vector<Finding> findings;
    CheckPass pass;
    checkStart(pass, name, static_cast<long>(file.size()), collect, &findings);
    pass.read.shortcuts = shortcuts;
    checkSize(pass);
    readBytes(pass.read, file);
    return findings;
}

long songCount(std::string_view file) {
    CheckPass pass;
    checkStart(pass, "", static_cast<long>(file.size()), ignore, nullptr);
    readBytes(pass.read, file);
    return pass.songs;
}

std::vector<std::string> finderLines(std::string_view file) {
    std::vector<std::string> lines;
    ReadPass pass;
    pass.context = &lines;
    pass.onStart = nullptr;
    pass.onLine = [](void *context, const FileLine &l) {
        if (l.finder)
            static_cast<std::vector<std::string> *>(context)->emplace_back(l.finder->text,
                                                                           l.finder->textLength);
    };
    readBytes(pass, file);
    return lines;
}

bool isShiftJis(std::string_view bytes) {
    ReadPass pass;
    readStart(pass, 0);
    std::string padded(bytes);
    padded.append(64, '\0');
    scanCode(pass, reinterpret_cast<const unsigned char *>(padded.data()), bytes.size(), 0);
    endCode(pass);
    return pass.line.code.fault == CodeFault::none;
}

} // namespace tdcheck
