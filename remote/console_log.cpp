#include "remote/console_log.h"

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/process.h"
#include "platform/sjis_text.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string held;      // the start-up's text, in UTF-8, until it is known to have gone well
bool holding = true;   // still in the start-up
std::string catalogue; // the catalogue being loaded, as the message names it

void writeError(const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(2, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// The finder ends a failed start-up with 255; the remote says 1, in one
// line: the finder's last words (its reason), and what to run next.
void failedStartup() {
    std::string reason;
    std::size_t end = held.size();
    while (reason.empty() && end > 0) {
        const std::size_t start = held.rfind('\n', end - 1);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        reason = held.substr(from, end - from);
        while (!reason.empty() && (reason.back() == '\r' || reason.back() == ' '))
            reason.pop_back();
        end = start == std::string::npos ? 0 : start;
    }
    writeError("tunedeck-serve: the finder cannot load " + catalogue + " (it says: " + reason +
               "); tunedeck-check " + catalogue + " names what to mend\n");
    std::_Exit(1);
}

} // namespace

namespace remote {

void startConsoleLog(const std::string &path) {
    catalogue = path;
    platform::setExitHook(failedStartup);
}

void startupSucceeded() {
    held.clear();
    holding = false;
}

} // namespace remote

namespace platform {

void consoleStart() {}

void consoleWrite(const char *bytes, std::size_t count) {
    // Escape sequences move a cursor there is none of here: dropped.
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] == '\x1b' && i + 1 < count && bytes[i + 1] == '[') {
            i += 2;
            while (i < count && !(bytes[i] >= '@' && bytes[i] <= '~'))
                ++i;
            continue;
        }
        text += bytes[i];
    }
    std::string utf8(text.size() * 3, '\0');
    utf8.resize(sjisToUtf8(text.data(), text.size(), utf8.data(), utf8.size()));
    if (holding)
        held += utf8;
    else
        writeError(utf8);
}

void consoleFlush() {}

int consoleReadKey() {
    return 'q';
}

bool consoleInputEnded() {
    return true;
}

bool consoleReadLine(char *, std::size_t) {
    return false;
}

int consoleRunProgram(const char *name, const char *const *arguments, int argumentCount,
                      const char *recordFile) {
    ApartWatch watch;
    watch.recordFile = recordFile;
    return runProgramApart(name, arguments, argumentCount, watch);
}

void consoleRestore() {}

} // namespace platform
