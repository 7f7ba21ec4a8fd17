/*
 * Plays a terminal for the finder's output: feed takes Shift-JIS bytes and escape sequences and
 * keeps a grid of cells, one byte to a cell, which the other methods read back as bytes, UTF-8
 * text or a mask of reversed cells. feed gathers a sequence in pending_ and hands it whole to
 * sequence, which moves the cursor, clears the screen or switches reverse; other bytes go to put
 * or lineFeed. What the model does not recognise is collected in unknown_.
 */
#include "tests/support/screen_model.h"

#include "platform/sjis_writer.h"
#include "tests/support/sjis.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace testsupport {

namespace {
bool isLead(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
bool isTrail(unsigned char c) {
    return c >= 0x40 && c <= 0xFC && c != 0x7F;
}
} // namespace

ScreenModel::ScreenModel() = default;

// pending_ outlives the call, so a sequence split between two calls is still read as one.
void ScreenModel::feed(std::string_view shiftJis) {
    for (char ch : shiftJis) {
        const auto c = static_cast<unsigned char>(ch);
        // CAN breaks off a sequence; ST (ESC \\) with no string open does nothing.
        if (c == 0x18) {
            pending_.clear();
            continue;
        }
        if (pending_ == "\x1b" && c == '\\') {
            pending_.clear();
            continue;
        }
        if (pending_.size() == 1 && (c == '(' || c == ')')) {
            pending_ += static_cast<char>(c);
            continue;
        }
        if (pending_.size() == 2 && (pending_[1] == '(' || pending_[1] == ')')) {
            // A character set named for G0 or G1: only ASCII is drawn here.
            if (c != 'B') unknown_.push_back(pending_ + static_cast<char>(c));
            pending_.clear();
            continue;
        }
        if (!pending_.empty()) {
            // After ESC a bracket must come; after that, bytes 20 to 3F are parameters and 40 to
            // 7E end the sequence.
            const bool more = pending_.size() == 1 ? c == '[' : c >= 0x20 && c <= 0x3F;
            if (more) {
                pending_ += static_cast<char>(c);
                continue;
            }
            if (pending_.size() > 1 && c >= 0x40 && c <= 0x7E) {
                std::string s;
                s.swap(pending_);
                s += static_cast<char>(c);
                // One too long to be the finder's is dropped whole.
                if (s.size() > platform::longestSequence)
                    unknown_.push_back(s);
                else
                    sequence(s);
                continue;
            }
            // An ESC that starts no sequence, or one broken off: the console
            // drops it and shows what follows it.
            unknown_.push_back(pending_);
            // No continue here: the byte that broke the sequence is handled below. ESC then A
            // records the ESC and draws the A, and a second ESC starts a new sequence.
            pending_.clear();
        }
        if (c == 0x1B) {
            pending_ = "\x1b";
        } else if (c == 0x0F) {
            // shift in: G0, ASCII, stays in use
        } else if (c == '\n') {
            lineFeed();
        } else {
            put(c);
        }
    }
}

void ScreenModel::put(unsigned char byte) {
    // The wrap waits for the next byte: after the last column the cursor stands at columns + 1, so
    // filling the bottom right cell does not scroll, and a line feed then moves down one row, not
    // two.
    if (cursorColumn_ > columns) {
        lineFeed();
    }
    Cell &cell = cells_[cursorRow_ - 1][cursorColumn_ - 1];
    cell.byte = byte;
    cell.reversed = reverse_;
    ++cursorColumn_;
}

void ScreenModel::lineFeed() {
    cursorColumn_ = 1;
    if (cursorRow_ < rows) {
        ++cursorRow_;
        return;
    }
    ++scrolls_;
    // The top row moves to the bottom and is then blanked for the new line.
    std::rotate(cells_.begin(), cells_.begin() + 1, cells_.end());
    cells_[rows - 1].fill(Cell{});
}

void ScreenModel::sequence(const std::string &s) {
    // Drops ESC, the bracket and the final byte: ESC[5;10H has 7 bytes and leaves the 4 of 5;10.
    const std::string body = s.substr(2, s.size() - 3);
    const char final = s.back();
    if (final == 'H') {
        int row = 0, column = 0;
        std::size_t semicolon = body.find(';');
        std::string rowText = body.substr(0, semicolon);
        std::string columnText = semicolon == std::string::npos ? "" : body.substr(semicolon + 1);
        if (rowText.find_first_not_of("0123456789") != std::string::npos ||
            columnText.find_first_not_of("0123456789") != std::string::npos) {
            unknown_.push_back(s);
            return;
        }
        auto number = [](const std::string &digits) {
            int value = 0;
            for (char d : digits)
                value = std::min(value * 10 + (d - '0'), 10000);
            return value;
        };
        row = number(rowText);
        column = number(columnText);
        // A missing or zero number means 1, so ESC[H goes to the top left corner.
        cursorRow_ = std::clamp(row == 0 ? 1 : row, 1, rows);
        cursorColumn_ = std::clamp(column == 0 ? 1 : column, 1, columns);
    } else if (final == 'J' && body == "2") {
        // The cursor and the reverse setting stay as they were.
        for (auto &r : cells_)
            r.fill(Cell{});
    } else if (final == 'm' && body == "7") {
        reverse_ = true;
    } else if (final == 'm' && (body.empty() || body == "0")) {
        reverse_ = false;
    } else if (final == 'h' && body == ">1") {
        // the function-key line: nothing on this screen
    } else {
        unknown_.push_back(s);
    }
}

std::string ScreenModel::bytes(int row, int column, int width) const {
    std::string out;
    for (int c = column; c < column + width && c <= columns; ++c)
        out += static_cast<char>(at(row, c).byte);
    return out;
}

// width counts cells, not characters: a two-byte character fills two cells and gives one
// character, so the text can be shorter than width.
std::string ScreenModel::text(int row, int column, int width) const {
    const std::string b = bytes(row, column, width);
    std::string out;
    for (std::size_t i = 0; i < b.size(); ++i) {
        const auto c = static_cast<unsigned char>(b[i]);
        if (isLead(c) && i + 1 < b.size() && isTrail(static_cast<unsigned char>(b[i + 1]))) {
            try {
                out += utf8(b.substr(i, 2));
            } catch (const std::runtime_error &) {
                out += "\xe3\x80\x93"; // 〓
            }
            ++i;
        } else if (c < 0x20 || c == 0x7F || isLead(c)) {
            // Control bytes show as blanks, as does a lead byte whose second half is missing or
            // lies outside the range asked for.
            out += ' ';
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            try {
                out += utf8(b.substr(i, 1));
            } catch (const std::runtime_error &) {
                out += '?';
            }
        }
    }
    return out;
}

std::string ScreenModel::reverseMask(int row) const {
    std::string mask;
    for (int c = 1; c <= columns; ++c)
        mask += at(row, c).reversed ? '#' : '.';
    return mask;
}

std::string ScreenModel::dump() const {
    std::string out;
    char number[8];
    for (int r = 1; r <= rows; ++r) {
        std::snprintf(number, sizeof number, "%2d|", r);
        out += number + row(r) + "|\n";
    }
    return out;
}

} // namespace testsupport
