// A stand-in for a LIM expanded-memory driver, reached the way a real one is:
// one interrupt call that takes input registers and fills output registers.
// It serves functions 41h to 45h and answers others with 84h.
//
// Setting, read once when the driver is first used: TUNEDECK_EMS unset means
// 32768 pages, all free; "off" means no driver; "N" N pages, all free;
// "FREE/TOTAL" TOTAL pages of which FREE are free (0 <= FREE <= TOTAL <= 65535).
// Pages take memory only once written.
//
// The frame is one fixed window, and the ordinary map copies: the page into
// the frame (a page never written reads as zeros), and the page mapped before
// back out of it. The read-only map copies nothing (see emsReadOnlyMap).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

struct Registers {
    std::uint16_t ax, bx, cx, dx, si, di;
    bool carry;
    std::uint16_t flags;
};

constexpr std::uint8_t high(std::uint16_t word) {
    return static_cast<std::uint8_t>(word >> 8);
}
constexpr std::uint8_t low(std::uint16_t word) {
    return static_cast<std::uint8_t>(word);
}
constexpr std::uint16_t word(std::uint8_t hi, std::uint8_t lo) {
    return static_cast<std::uint16_t>(hi << 8 | lo);
}

constexpr std::size_t emsPageSize = 16384;
// Pages of the driver installed when TUNEDECK_EMS is unset, all free: as many
// as the finder can index.
constexpr std::uint16_t emsDefaultPages = 32768;

// AL for function 44h: physical page 0, or with this bit, physical page 0
// mapped read-only, the stand-in's own form, answered with BX the segment
// where the page can be read: where the stand-in keeps it, nothing copied.
// That memory is read-only (a write through it faults) and shows the page
// until the next map. The frame then shows no page: bytes written through
// it never reach one, the next map drops them. A real driver answers 8Bh.
constexpr std::uint8_t emsReadOnlyMap = 0x80;

// Status codes in AH.
constexpr std::uint8_t emsOk = 0x00;
constexpr std::uint8_t emsBadHandle = 0x83;
constexpr std::uint8_t emsBadFunction = 0x84;
constexpr std::uint8_t emsNoHandles = 0x85;
constexpr std::uint8_t emsTooFewTotal = 0x87;
constexpr std::uint8_t emsTooFewFree = 0x88;
constexpr std::uint8_t emsZeroPages = 0x89;
constexpr std::uint8_t emsBadLogicalPage = 0x8A;
constexpr std::uint8_t emsBadPhysicalPage = 0x8B;

// Interrupt 67h.
void emsInterrupt(const Registers &in, Registers &out);

// Whether a driver is installed (the setting is read on the first call).
bool emsInstalled();

// The memory at segment:0000; the page frame's segment comes from function
// 41h, a read-only page's from function 44h (nullptr once an ordinary map or
// the page's release ended the view). Any other segment gives nullptr.
unsigned char *segmentAddress(std::uint16_t segment);

// For tests: install a fresh driver with these counts, or none. Releases
// every handle the previous one gave out.
void emsReset(bool installed, std::uint16_t freePages, std::uint16_t totalPages);
// For tests: the number of pages given out and not yet released.
std::uint32_t emsAllocatedPages();

} // namespace platform
