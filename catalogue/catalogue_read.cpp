#include "catalogue/catalogue_read.h"

#include "catalogue/byte_ranges.h"
#include "model/catalogue_format.h"
#include "model/tables.h"
#include "model/texts.h"
#include "platform/codeset.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <unistd.h>
#include <utility>

namespace tdread {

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
constexpr std::size_t finderHeld = finderPlaces;

// For every double-byte code: 0 when it converts to a character and back to
// itself; noCharacter when it has no character; else the code the character
// converts back to, the one a criterion typed on the terminal has.
constexpr std::uint16_t noCharacter = 0xFFFF;

// Ranges of double-byte codes where every code with a valid trail byte is a
// character of its own: most Japanese text lies in them, and the scan need
// not look such codes up one by one. A range may take in bytes that are no
// lead (0xA0 to 0xDF): the scan asks it only of lead bytes.
struct SureRange {
    unsigned char leadLow, leadHigh;   // lead bytes
    unsigned char trailLow, trailHigh; // trail bytes
};
constexpr SureRange sureRanges[] = {
    {0x83, 0x83, 0x40, 0x96}, // katakana
    {0x82, 0x82, 0x9F, 0xF1}, // hiragana
    {0x89, 0x97, 0x40, 0xFC}, // kanji
    {0x99, 0xE9, 0x40, 0xFC}, // kanji
};

struct CodeTable {
    std::uint16_t usual[65536]; // by code
    std::uint64_t ok[1024];     // bit per code: a lead and a trail byte, usual 0
    std::uint64_t sure;         // ~0 when the sure ranges hold no code that is not ok, else 0
};

// The entry for one code, converted alone.
std::uint16_t usualOf(iconv_t toUtf8, iconv_t toSjis, unsigned code) {
    char bytes[2] = {static_cast<char>(code >> 8), static_cast<char>(code)};
    char utf8[8], back[8];
    char *in = bytes, *out = utf8;
    std::size_t inLeft = 2, outLeft = sizeof utf8;
    if (iconv(toUtf8, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1))
        return noCharacter;
    const std::size_t utf8Length = sizeof utf8 - outLeft;
    in = utf8;
    inLeft = utf8Length;
    out = back;
    outLeft = sizeof back;
    const bool converted =
        iconv(toSjis, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1);
    const std::size_t backLength = sizeof back - outLeft;
    if (converted && backLength == 2 && std::memcmp(back, bytes, 2) == 0) return 0;
    return converted && backLength == 2
               ? static_cast<std::uint16_t>(static_cast<unsigned char>(back[0]) << 8 |
                                            static_cast<unsigned char>(back[1]))
               : noCharacter;
}

// Converts as much of in as iconv will, skipping over each unit of inUnit
// bytes it has nothing for: its place in out is left as outUnit bytes of
// 0xFF, and it is marked in skipped. false when out does not come out one
// outUnit for each inUnit.
bool convertUnits(iconv_t cd, char *in, std::size_t inLength, std::size_t inUnit, char *out,
                  std::size_t outUnit, bool *skipped) {
    char *const inStart = in, *const outStart = out;
    std::size_t inLeft = inLength, outLeft = inLength / inUnit * outUnit;
    for (;;) {
        const bool failed = iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1);
        const auto done = static_cast<std::size_t>(in - inStart),
                   made = static_cast<std::size_t>(out - outStart);
        if (done % inUnit != 0 || made != done / inUnit * outUnit) return false;
        if (!failed) return inLeft == 0;
        if (errno != EILSEQ || inLeft < inUnit) return false;
        skipped[done / inUnit] = true;
        std::memset(out, 0xFF, outUnit);
        in += inUnit;
        inLeft -= inUnit;
        out += outUnit;
        outLeft -= outUnit;
    }
}

// The entries for every code of one lead byte, the row converted with two
// calls rather than two a code (those took a millisecond at each start).
// false when iconv does not answer one character a code: the row is then
// done code by code.
bool rowOf(iconv_t toUtf32, iconv_t fromUtf32, unsigned lead, std::uint16_t *usual) {
    char codes[2 * 256], chars[4 * 256], back[2 * 256];
    bool noChar[256] = {}, noBack[256] = {};
    std::size_t count = 0;
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail)
        if (platform::isSjisTrail(static_cast<unsigned char>(trail))) {
            codes[2 * count] = static_cast<char>(lead);
            codes[2 * count + 1] = static_cast<char>(trail);
            ++count;
        }
    if (!convertUnits(toUtf32, codes, 2 * count, 2, chars, 4, noChar)) return false;
    // The codes without a character stand in the way back as 0xFFFFFFFF,
    // which is no character either: they come back skipped.
    if (!convertUnits(fromUtf32, chars, 4 * count, 4, back, 2, noBack)) return false;
    for (std::size_t k = 0; k < count; ++k) {
        const unsigned code = static_cast<unsigned char>(codes[2 * k]) << 8 |
                              static_cast<unsigned char>(codes[2 * k + 1]);
        const unsigned again = static_cast<unsigned char>(back[2 * k]) << 8 |
                               static_cast<unsigned char>(back[2 * k + 1]);
        usual[code] = noChar[k] || noBack[k] ? noCharacter
                      : again == code        ? 0
                                             : static_cast<std::uint16_t>(again);
    }
    return true;
}

const CodeTable &codeTable() {
    static const CodeTable *table = [] {
        auto *t = new CodeTable{};
        // Both are stateless: a code converted alone needs no reset before it.
        iconv_t toUtf8 = iconv_open("UTF-8", "CP932");
        iconv_t toSjis = iconv_open("CP932", "UTF-8");
        iconv_t toUtf32 = iconv_open("UTF-32LE", "CP932");
        iconv_t fromUtf32 = iconv_open("CP932", "UTF-32LE");
        for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
            if (!platform::isSjisLead(static_cast<unsigned char>(lead))) continue;
            if (rowOf(toUtf32, fromUtf32, lead, t->usual)) continue;
            for (unsigned trail = 0x40; trail <= 0xFC; ++trail)
                if (platform::isSjisTrail(static_cast<unsigned char>(trail)))
                    t->usual[lead << 8 | trail] = usualOf(toUtf8, toSjis, lead << 8 | trail);
        }
        iconv_close(toUtf32);
        iconv_close(fromUtf32);
        iconv_close(toUtf8);
        iconv_close(toSjis);
        for (unsigned code = 0; code < 65536; ++code)
            if (t->usual[code] == 0 &&
                platform::isSjisLead(static_cast<unsigned char>(code >> 8)) &&
                platform::isSjisTrail(static_cast<unsigned char>(code)))
                t->ok[code >> 6] |= 1ull << (code & 63);
        t->sure = ~0ull;
        for (const SureRange &r : sureRanges)
            for (unsigned lead = r.leadLow; lead <= r.leadHigh; ++lead)
                for (unsigned trail = r.trailLow; trail <= r.trailHigh; ++trail)
                    if (platform::isSjisLead(static_cast<unsigned char>(lead)) &&
                        platform::isSjisTrail(static_cast<unsigned char>(trail)) &&
                        t->usual[lead << 8 | trail] != 0)
                        t->sure = 0;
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
constexpr ByteRange leadRanges[] = {{0x81, 0x9F}, {0xE0, 0xFC}};
constexpr ByteRange trailRanges[] = {{0x40, 0x7E}, {0x80, 0xFC}};
constexpr ByteRange badRanges[] = {{0x80, 0x80}, {0xA0, 0xA0}, {0xFD, 0xFF}};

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

// Whether the code at each lead of a block is a character of its own. The
// lookups are gathered without stopping at a bad one, so that none waits for
// the one before.
bool codesOk(const CodeTable &table, const unsigned char *block, std::uint64_t leads) {
    std::uint64_t good = 1;
    for (; leads; leads &= leads - 1) {
        const int j = __builtin_ctzll(leads);
        const unsigned code = static_cast<unsigned>(block[j]) << 8 | block[j + 1];
        good &= table.ok[code >> 6] >> (code & 63);
    }
    return good & 1;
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
[[gnu::always_inline]] inline BlockMasks blockMasks(const unsigned char *bytes,
                                                    const CodeTable &table) {
    BlockMasks m{0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        const __m128i x =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + std::ptrdiff_t{16} * k));
        const __m128i next =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + std::ptrdiff_t{16} * k + 1));
        __m128i sure = _mm_setzero_si128();
        for (const SureRange &r : sureRanges) {
            __m128i in = inRangeV(x, r.leadLow, r.leadHigh);
            // A range of every trail byte needs no look at them: those that
            // are none are found anyway.
            if (r.trailLow > 0x40 || r.trailHigh < 0xFC)
                in = _mm_and_si128(in, inRangeV(next, r.trailLow, r.trailHigh));
            sure = _mm_or_si128(sure, in);
        }
        m.sure |= static_cast<std::uint64_t>(bitsOf(sure)) << (16 * k) & table.sure;
        const unsigned leads = bitsOf(inRangesV(x, leadRanges));
        const unsigned singles = bitsOf(inRangesV(x, badRanges));
        const unsigned trails = bitsOf(inRangesV(x, trailRanges));
        m.leads |= static_cast<std::uint64_t>(leads) << (16 * k);
        m.singles |= static_cast<std::uint64_t>(singles) << (16 * k);
        m.notTrail |= static_cast<std::uint64_t>(~trails & 0xFFFF) << (16 * k);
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
        ok = ok && codesOk(table, block, leads & ~m.sure);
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
        // A sure range need not look at a trail byte that the check above
        // sees; a lead ending the block has its trail in the next one, which
        // the line may not reach: its code is looked up.
        ok = ok && codesOk(table, block, leads & ~(m.sure & ~(1ull << 63)));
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

// Bytes the finder takes into the line in hand; they lie in the pages in hand.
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
        if (held == 0) // the page has room after it
            std::memcpy(f.text, bytes, sizeof f.text);
        else if (held < sizeof f.text)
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
    // The checker reads the text in whole words, masking off what lies past its end.
    std::memset(pass.finder.text, 0, sizeof pass.finder.text);
}

void readHeader(ReadPass &pass, std::string_view header) {
    pass.header.assign(header);
    pass.line.number = 1 + static_cast<long>(std::count(header.begin(), header.end(), '\n'));
}

namespace {

// A page that lies in the pass's buffer, which has room after it.
void scanPage(ReadPass &pass, std::string_view page) {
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
    // lineEnds: a line feed follows the bytes, so they are the file line's last.
    auto take = [&](std::size_t from, std::size_t to, bool finder, bool lineEnds) {
        // A whole line in clean blocks needs no closer look. A line that goes
        // on past a zero byte or onto the next page is looked at whole: a
        // fault may follow, and whether the line is UTF-8 is said of all its
        // bytes.
        const bool whole = pass.shortcuts && lineEnds &&
                           pass.line.start == base + static_cast<long>(from) && !pass.pendingLead;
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
        take(pos, at, true, true);
        endLine(pass, base + static_cast<long>(at), true);
        newFileLine(pass, base + static_cast<long>(at) + 1, -1);
        pos = at + 1;
    }
    take(pos, visible, true, false);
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
        take(pos, end, false, lf != nullptr);
        if (!lf) break;
        endLine(pass, base + static_cast<long>(end), false);
        newFileLine(pass, base + static_cast<long>(end) + 1, z);
        pos = end + 1;
    }
}

} // namespace

void readPage(ReadPass &pass, std::string_view page) {
    // The scan reads a little past the page's end: work on the pass's copy.
    if (page.data() != pass.page) std::memcpy(pass.page, page.data(), page.size());
    std::memset(pass.page + page.size(), 0, pageSlack);
    scanPage(pass, {pass.page, page.size()});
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
    // The pages as readPage takes them, several read at once. (An empty page
    // after a full last one, which the page by page reading hands over too,
    // changes nothing.)
    constexpr std::size_t blockBytes = td::catalogueTextPage * readPages;
    do {
        if (!fill(blockBytes, got)) return false;
        std::memset(buffer + got, 0, pageSlack);
        for (std::size_t at = 0; at < got; at += pageBytes)
            scanPage(pass, {buffer + at, std::min<std::size_t>(pageBytes, got - at)});
    } while (got == blockBytes);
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
    padded.append(scanBlock, '\0');
    scanCode(pass, reinterpret_cast<const unsigned char *>(padded.data()), bytes.size(), 0);
    endCode(pass);
    return pass.line.code.fault == CodeFault::none;
}

} // namespace tdread
