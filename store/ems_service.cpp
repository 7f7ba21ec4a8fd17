/*
 * Wraps the expanded-memory interrupt: one shared helper loads the registers, and each caller
 * picks its answer out of them, a status from AH or a value from BX or DX. Nothing is kept between
 * calls, so the caller carries the handle from allocation through mapping to release. The start-up
 * check alone prints and can end the process.
 */
#include "store/ems_service.h"

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/ems_driver.h"

namespace td {

namespace {
// function goes into AH and al into AL: call(0x44, 0, 5, handle) maps logical page 5 at physical
// page 0.
platform::Registers call(std::uint8_t function, std::uint8_t al = 0, std::uint16_t bx = 0,
                         std::uint16_t dx = 0) {
    platform::Registers in{};
    in.ax = platform::word(function, al);
    in.bx = bx;
    in.dx = dx;
    platform::Registers out{};
    platform::emsInterrupt(in, out);
    return out;
}
} // namespace

void checkExpandedMemory() {
    // Opening the device is the whole test for the driver; it stays open.
    if (platform::fileOpen("EMMXXXX0") < 0) {
        platform::consoleWrite("EMS NT EXIST\n");
        platform::endProcess(-1);
    }
    platform::Registers r = call(0x42);
    const std::uint16_t freePages = r.bx;
    const std::uint16_t totalPages = r.dx;
    platform::consolePrintf("EMS PAGES free/total : %d / %d \n", freePages, totalPages);
    // An expanded-memory page is 16 KB, so the minimum of 96 pages is 1536 KB.
    platform::consolePrintf("Free EMS Size : %d\n", freePages * 16);
    if (freePages < minimumFreePages) {
        platform::consoleWrite("Not Enable EMS Free Size");
        platform::consoleWrite("EMS Free Size > 1.5M");
        platform::endProcess(-1);
    }
}

std::uint16_t allocatePages(std::uint16_t count, std::uint8_t *status) {
    platform::Registers r = call(0x43, 0, count);
    // DX is handed back whatever the status, so it is a handle only when the status is 0.
    if (status) *status = platform::high(r.ax);
    return r.dx;
}

std::uint8_t mapPage(std::uint16_t handle, std::uint16_t logicalPage) {
    return platform::high(call(0x44, 0, logicalPage, handle).ax);
}

const unsigned char *mapPageForReading(std::uint16_t handle, std::uint16_t logicalPage,
                                       const unsigned char *frame) {
    const platform::Registers r = call(0x44, platform::emsReadOnlyMap, logicalPage, handle);
    const std::uint8_t status = platform::high(r.ax);
    if (status == platform::emsOk) return platform::segmentAddress(r.bx);
    // Only this one refusal leads to the ordinary map; any other error gives nullptr at once.
    if (status == platform::emsBadPhysicalPage && mapPage(handle, logicalPage) == 0) return frame;
    return nullptr;
}

std::uint16_t getPageFrame() {
    return call(0x41).bx;
}

void releasePages(std::uint16_t handle) {
    call(0x45, 0, 0, handle);
}

unsigned char *pageFrameAddress(std::uint16_t segment) {
    return platform::segmentAddress(segment);
}

} // namespace td
