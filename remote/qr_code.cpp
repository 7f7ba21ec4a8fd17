/*
 * Draws text as a QR code by walking a grid wider than the code itself, so that the quiet zone
 * comes out as light modules with no case of its own.
 */
#include "remote/qr_code.h"

#include <qrencode.h>

namespace remote {

namespace {
constexpr int quietZone = 4; // modules of light around the code, as readers expect
} // namespace

std::string qrCodeText(const std::string &text) {
    QRcode *code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (code == nullptr) return {};
    const int width = code->width;
    auto dark = [&](int row, int column) {
        // This also covers row + 1 below the grid: a width of 21 gives rows -4 to 24 in steps of
        // 2, and the last pass reads row 25.
        if (row < 0 || column < 0 || row >= width || column >= width) return false;
        return (code->data[row * width + column] & 1) != 0;
    };
    std::string out;
    for (int row = -quietZone; row < width + quietZone; row += 2) {
        out += "\x1b[30;47m"; // black on white
        for (int column = -quietZone; column < width + quietZone; ++column) {
            const bool top = dark(row, column), bottom = dark(row + 1, column);
            out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        out += "\x1b[0m\n";
    }
    QRcode_free(code);
    return out;
}

} // namespace remote
