#include "platform/console.h"

#include <cstdarg>
#include <cstdio>

namespace platform {

void consolePrintf(const char *format, ...) {
    // The widest thing the finder formats is one 80-column row plus escapes.
    char buffer[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return;
    if (static_cast<std::size_t>(n) >= sizeof buffer) n = sizeof buffer - 1;
    consoleWrite(buffer, static_cast<std::size_t>(n));
}

} // namespace platform
