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
// The same for a page only read through the frame, which the driver then
// need not copy back; the stand-in's own form. A driver without it answers
// 8Bh, and a second call maps the page the ordinary way.
std::uint8_t mapPageForReading(std::uint16_t handle, std::uint16_t logicalPage);
std::uint16_t getPageFrame();
void releasePages(std::uint16_t handle);

// The memory of physical page 0 at the segment getPageFrame gave.
unsigned char *pageFrameAddress(std::uint16_t segment);

} // namespace td
