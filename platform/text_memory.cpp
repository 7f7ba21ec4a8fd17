/*
 * Models the console screen as a grid of byte cells with a cursor, changed by characters, line
 * feeds and a few CSI sequences. Bytes are stored through one helper, which moves to the next row
 * only when a byte finds no room left. Reading a cell back looks at its neighbour, since a later
 * write may have replaced half of a pair. The struct has no initial values of its own, so a reset
 * has to come before anything that uses the cursor.
 */
#include "platform/text_memory.h"

#include "platform/codeset.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

TextCell &at(TextMemory &m, int row, int column) {
    return m.cells[row - 1][column - 1];
}

void clearCells(TextMemory &m) {
    for (auto &row : m.cells)
        for (TextCell &cell : row)
            cell = TextCell{' ', false, CellPart::single};
}

void put(TextMemory &m, unsigned char byte, CellPart part) {
    // The wrap waits for the next byte: writing column 80 leaves the column at 81, so filling row
    // 25 to its end does not scroll yet.
    if (m.column > consoleColumns) textMemoryLineFeed(m);
    at(m, m.row, m.column) = TextCell{byte, m.reverse, part};
    ++m.column;
}

// A decimal parameter; huge ones are held at a value past any screen.
bool parseNumber(const unsigned char *&p, const unsigned char *end, int &value) {
    value = 0;
    for (; p < end && *p != ';'; ++p) {
        if (*p < '0' || *p > '9') return false;
        // Held at every digit, so the sum never passes 100009 and a long run of digits cannot
        // overflow.
        value = std::min(value * 10 + (*p - '0'), 10000);
    }
    return true;
}

} // namespace

void textMemoryReset(TextMemory &m) {
    clearCells(m);
    m.row = 1;
    m.column = 1;
    m.reverse = false;
}

void textMemoryPut(TextMemory &m, unsigned char byte) {
    put(m, byte, CellPart::single);
}

void textMemoryPutPair(TextMemory &m, unsigned char lead, unsigned char trail) {
    // Each half wraps by itself: a lead in column 80 gets its trail in column 1 of the next row,
    // and textMemoryShown then gives a blank for both.
    put(m, lead, CellPart::lead);
    put(m, trail, CellPart::trail);
}

void textMemoryLineFeed(TextMemory &m) {
    m.column = 1;
    if (m.row < consoleRows) {
        ++m.row;
        return;
    }
    // Source and target overlap, which memmove allows and memcpy does not.
    std::memmove(m.cells[0], m.cells[1], sizeof m.cells - sizeof m.cells[0]);
    for (TextCell &cell : m.cells[consoleRows - 1])
        cell = TextCell{' ', false, CellPart::single};
}

void textMemorySequence(TextMemory &m, const unsigned char *s, std::size_t length) {
    // The shortest sequence is ESC, [ and the final byte, which leaves an empty body.
    if (length < 3) return;
    const unsigned char final = s[length - 1];
    const unsigned char *body = s + 2;
    const unsigned char *end = s + length - 1;
    const std::size_t bodyLength = static_cast<std::size_t>(end - body);
    if (final == 'H') {
        int row = 0, column = 0;
        const unsigned char *p = body;
        if (!parseNumber(p, end, row)) return;
        if (p < end) {
            ++p;
            if (!parseNumber(p, end, column) || p < end) return;
        }
        // ESC [ H leaves both numbers 0 and the clamp makes them 1; a row of 99 becomes 25.
        m.row = std::clamp(row, 1, consoleRows);
        m.column = std::clamp(column, 1, consoleColumns);
    } else if (final == 'J' && bodyLength == 1 && body[0] == '2') {
        clearCells(m);
    } else if (final == 'm' && bodyLength == 1 && body[0] == '7') {
        m.reverse = true;
    } else if (final == 'm' && (bodyLength == 0 || (bodyLength == 1 && body[0] == '0'))) {
        m.reverse = false;
    }
}

unsigned char textMemoryShown(const TextMemory &m, int row, int column) {
    const TextCell &cell = m.cells[row - 1][column - 1];
    if (cell.part == CellPart::lead) {
        const bool whole =
            column < consoleColumns && m.cells[row - 1][column].part == CellPart::trail;
        return whole ? cell.byte : ' ';
    }
    if (cell.part == CellPart::trail) {
        const bool whole = column > 1 && m.cells[row - 1][column - 2].part == CellPart::lead;
        return whole ? cell.byte : ' ';
    }
    if (cell.byte < 0x20 || cell.byte == 0x7F || isSjisLead(cell.byte)) return ' ';
    return cell.byte;
}

} // namespace platform
