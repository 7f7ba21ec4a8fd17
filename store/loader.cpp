#include "store/loader.h"

#include "platform/console.h"
#include "platform/dos.h"
#include "store/ems_service.h"

#include <algorithm>
#include <cstdint>

namespace td {

namespace {
constexpr auto pageBytes = static_cast<std::int32_t>(catalogueTextPage);

[[noreturn]] void fail(int file, const char *message, unsigned status) {
    platform::fileClose(file);
    platform::consolePrintf(message, status);
    platform::endProcess(-1);
}
} // namespace

std::uint16_t loadCatalogue(std::int16_t &lastPage) {
    // The start-up lines are on the screen before anything can go wrong here.
    platform::consoleFlush();
    int file = platform::fileOpen(catalogueFileName);
    if (file < 0) {
        platform::consoleWrite("tunedeck.csv is not exist\n");
        platform::endProcess(-1);
    }
    // The size is taken once: exactly that many bytes are read, into the
    // pages allocated for them, however the file grows meanwhile (a copy
    // still coming in, a link to a /proc file that tells no size). One that
    // shrinks ends where it ends.
    const std::int64_t fileSize = platform::fileLength(file);

    // The page count must fit both the driver's 16-bit count and lastPage.
    static_assert(catalogueMaxBytes <= INT32_MAX && catalogueMaxPages - 1 <= INT16_MAX);
    if (!catalogueSizeLoads(fileSize)) fail(file, "tunedeck.csv is too large\n", 0);
    const std::int32_t length = static_cast<std::int32_t>(fileSize);
    const auto pages = static_cast<std::uint16_t>(cataloguePagesFor(length));

    unsigned char header[catalogueHeaderSize];
    const std::int32_t headerWanted = std::min<std::int32_t>(length, sizeof header);
    const int headerGot = platform::fileRead(file, header, static_cast<unsigned>(headerWanted));
    std::int32_t left = length - std::max(headerGot, 0);

    std::uint8_t status = 0;
    const std::uint16_t handle = allocatePages(pages, &status);
    if (status != 0) fail(file, "EMS allocate error (status %02Xh)\n", status);
    platform::consolePrintf("EMS get %d Page (handle %d)\n", pages, handle);

    unsigned char *frame = pageFrameAddress(getPageFrame());
    std::uint16_t k = 0;
    for (;;) {
        status = mapPage(handle, k);
        if (status != 0) {
            releasePages(handle);
            fail(file, "EMS map error (status %02Xh)\n", status);
        }
        const std::int32_t wanted = std::min(left, pageBytes);
        const int got =
            wanted > 0 ? platform::fileRead(file, frame, static_cast<unsigned>(wanted)) : 0;
        if (got < pageBytes) {
            // The search stops at a zero byte: end the text where the data ends.
            frame[got > 0 ? got : 0] = 0;
            break;
        }
        left -= got;
        ++k;
    }
    platform::fileClose(file);
    lastPage = static_cast<std::int16_t>(k);
    return handle;
}

} // namespace td
