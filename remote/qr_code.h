// The address as a QR code a phone can scan from the terminal.
#pragma once

#include <string>

namespace remote {

// text as a QR code drawn with Unicode half blocks, two rows of modules to a
// line, dark on light whatever the terminal's colours, with a quiet zone
// around it. Empty when libqrencode cannot encode it.
std::string qrCodeText(const std::string &text);

} // namespace remote
