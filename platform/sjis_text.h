// Whole texts between Shift-JIS (CP932, as iconv knows it) and UTF-8, for
// files and programs outside the terminal.
#pragma once

#include <cstddef>

namespace platform {

// Shift-JIS as UTF-8, a character at a time: a byte or byte pair that is no
// CP932 character becomes U+FFFD; ASCII bytes, control bytes too, pass as
// they are. Writes whole characters only, as many as fit in capacity bytes,
// and returns the bytes written.
std::size_t sjisToUtf8(const char *text, std::size_t length, char *out, std::size_t capacity);

// UTF-8 as Shift-JIS. Returns the bytes written, or -1 when the text is not
// well-formed UTF-8, holds a character CP932 has no form for, or does not fit.
long utf8ToSjis(const char *text, std::size_t length, char *out, std::size_t capacity);

} // namespace platform
