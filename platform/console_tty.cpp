// Placeholder terminal console: raw bytes out, plain reads in.
#include "platform/console.h"
#include "platform/dos.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace platform {

void consoleStart() { setExitHook(consoleRestore); }
void consoleWrite(const char* bytes, std::size_t count) { std::fwrite(bytes, 1, count, stdout); }
void consoleFlush() { std::fflush(stdout); }
int consoleReadKey() {
    consoleFlush();
    unsigned char c;
    return ::read(0, &c, 1) == 1 ? c : 'q';
}
bool consoleReadLine(char* slot, std::size_t capacity) {
    consoleFlush();
    char line[1024];
    if (!std::fgets(line, sizeof line, stdin)) return false;
    line[std::strcspn(line, "\r\n")] = 0;
    std::size_t n = std::strlen(line);
    if (n >= capacity) n = capacity - 1;
    std::memcpy(slot, line, n);
    slot[n] = 0;
    return true;
}
void consoleRestore() { consoleFlush(); }

} // namespace platform
