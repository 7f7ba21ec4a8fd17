#include "store/loader.h"

#include "platform/console.h"
#include "platform/dos.h"
#include "store/ems_service.h"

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
    const std::int64_t fileSize = platform::fileLength(file);
    unsigned char header[catalogueHeaderSize];
    platform::fileRead(file, header, sizeof header);

    // The page count must fit both the driver's 16-bit count and lastPage.
    if (fileSize < 0 || fileSize > INT32_MAX || fileSize / pageBytes + 1 > catalogueMaxPages)
        fail(file, "tunedeck.csv is too large\n", 0);
    const std::int32_t length = static_cast<std::int32_t>(fileSize);
    const auto pages = static_cast<std::uint16_t>(length / pageBytes + 1);

    std::uint8_t status = 0;
    const std::uint16_t handle = allocatePages(pages, &status);
    if (status != 0) fail(file, "EMS allocate error (status %02Xh)\n", status);
    platform::consolePrintf("EMS get %d Page (handle %d)\n", pages, handle);

    unsigned char *frame = pageFrameAddress(getPageFrame());
    std::uint16_t k = 0;
    int got = 0;
    for (;;) {
        status = mapPage(handle, k);
        if (status != 0) {
            releasePages(handle);
            fail(file, "EMS map error (status %02Xh)\n", status);
        }
        got = platform::fileRead(file, frame, pageBytes);
        if (got < pageBytes) {
            // The search stops at a zero byte: end the text where the data ends.
            frame[got > 0 ? got : 0] = 0;
            break;
        }
        ++k;
    }
    platform::fileClose(file);
    lastPage = static_cast<std::int16_t>(k);
    return handle;
}

} // namespace td
