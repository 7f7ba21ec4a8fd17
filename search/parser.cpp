/*
 * Cuts a catalogue line in one pass: p moves past each separator in turn, through the text
 * columns, then the number slots, and what is left is the memo. If a separator is missing, the
 * fields already stored are emptied again.
 */
#include "search/parser.h"

#include "model/catalogue_format.h"

#include <cstddef>
#include <cstring>

namespace td {

namespace {

// field must have room for keep bytes and the NUL.
void store(char *field, const char *from, std::size_t count, std::size_t keep) {
    if (count > keep) count = keep;
    std::memcpy(field, from, count);
    field[count] = 0;
}

void emptyRecord(CatalogueLine &line) {
    char *const texts[] = {line.title,   line.titleReading1,  line.titleReading2,
                           line.artist,  line.artistReading1, line.artistReading2,
                           line.column7, line.column8,        line.memo};
    // A zero first byte is enough to empty a field; the bytes after it keep their old values.
    for (char *field : texts)
        field[0] = 0;
    for (auto &slot : line.numbers)
        slot[0] = 0;
}

} // namespace

void parseCatalogueLine(const char *text, CatalogueLine &line) {
    char *const textColumns[] = {line.title,   line.titleReading1,  line.titleReading2,
                                 line.artist,  line.artistReading1, line.artistReading2,
                                 line.column7, line.column8};
    const char *p = text;
    for (char *field : textColumns) {
        if (*p == 0) return emptyRecord(line);
        const char *q = textColumnEnd(p);
        if (!q) return emptyRecord(line);
        store(field, p, static_cast<std::size_t>(q - p), textColumnKept);
        p = q + 1;
    }
    for (auto &slot : line.numbers) {
        const char *q = numberColumnEnd(p);
        if (!q) return emptyRecord(line);
        // A number cut to fit would send another song: it counts as no number,
        // and the song keeps its rows for the other machines.
        const auto length = static_cast<std::size_t>(q - p);
        // With nine bytes kept, a ten-byte number is stored with length 0.
        store(slot, p, length > numberColumnKept ? 0 : length, numberColumnKept);
        p = q + 1;
    }
    // p may already be at the NUL, which gives an empty memo.
    store(line.memo, p, std::strlen(p), memoKept);
}

} // namespace td
