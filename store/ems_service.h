// The finder's whole contact with expanded memory.
#pragma once

#include <cstdint>

namespace td {

constexpr std::uint16_t minimumFreePages = 96; // the "1.5M" of the message

// Returns only when the driver is there with at least 96 free pages.
void checkExpandedMemory();

// Each is one interrupt call. The driver's status (AH) is handed back for
// the loader, which must not go on with pages it did not get.
std::uint16_t allocatePages(std::uint16_t count, std::uint8_t *status = nullptr);
std::uint8_t mapPage(std::uint16_t handle, std::uint16_t logicalPage);
// The same for a page only read, the stand-in's own form: returns where the
// page can be read until the next map, where the driver keeps it, nothing
// copied; nullptr when the map failed. A driver without the form answers
// 8Bh, and a second call maps the page the ordinary way, into frame.
const unsigned char *mapPageForReading(std::uint16_t handle, std::uint16_t logicalPage,
                                       const unsigned char *frame);
std::uint16_t getPageFrame();
void releasePages(std::uint16_t handle);

// The memory of physical page 0 at the segment getPageFrame gave.
unsigned char *pageFrameAddress(std::uint16_t segment);

} // namespace td
