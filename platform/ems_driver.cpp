#include "platform/ems_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace platform {

namespace {

constexpr std::uint16_t frameSegment = 0xD000;
constexpr std::uint16_t readOnlySegment = 0xE000;
constexpr int maxHandles = 255;

struct Handle {
    bool used;
    std::uint16_t pages;
    unsigned char *store;   // pages * 16 KB, committed by the kernel as touched
    std::uint64_t *written; // bit k: page k holds bytes; the others are zeros
    bool sealed;            // the pages are read-only memory: a page of them was mapped read-only
    std::uint32_t committedTo; // the end of the last run of pages committed at once
};

// The store and, after it, its written bits, in one mapping.
std::size_t storeBytes(std::uint16_t pages) {
    return pages * emsPageSize + (pages + 63u) / 64u * sizeof(std::uint64_t);
}

bool isWritten(const Handle &hd, std::uint16_t page) {
    return hd.written[page / 64u] >> (page % 64u) & 1u;
}

struct Driver {
    bool configured;
    bool installed;
    std::uint16_t freePages;
    std::uint16_t totalPages;
    Handle handles[maxHandles + 1];    // handle 0 belongs to the operating system
    int mappedHandle;                  // 0: nothing mapped
    std::uint16_t mappedPage;          // the logical page the frame shows
    bool mappedWritable;               // the frame goes back into the page at the next map
    const unsigned char *readOnlyView; // the page mapped read-only, where it lies; or nullptr
};

Driver driver;
// Physical page 0 of the frame. The ordinary map copies the page in and the
// previous page back, so the frame behaves as one bank-switched window.
// Of the copies only those that can change something are made.
alignas(64) unsigned char frame[emsPageSize];

[[noreturn]] void badSetting(const char *value) {
    std::fprintf(stderr,
                 "TUNEDECK_EMS=%s: expected off, a page count N, or FREE/TOTAL pages "
                 "(0 <= FREE <= TOTAL <= 65535)\n",
                 value);
    std::exit(255);
}

bool parseCount(const char *text, const char *end, unsigned long &value) {
    if (text == end || end - text > 5) return false;
    value = 0;
    for (const char *p = text; p < end; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<unsigned long>(*p - '0');
    }
    return value <= 65535;
}

void releaseAll() {
    for (int h = 1; h <= maxHandles; ++h) {
        Handle &hd = driver.handles[h];
        if (hd.used && hd.store) ::munmap(hd.store, storeBytes(hd.pages));
        hd = Handle{};
    }
    driver.mappedHandle = 0;
    driver.readOnlyView = nullptr;
}

void configure() {
    if (driver.configured) return;
    driver.configured = true;
    const char *value = std::getenv("TUNEDECK_EMS");
    if (!value) {
        driver.installed = true;
        driver.freePages = driver.totalPages = emsDefaultPages;
        return;
    }
    if (std::strcmp(value, "off") == 0) {
        driver.installed = false;
        return;
    }
    const char *end = value + std::strlen(value);
    const char *slash = std::strchr(value, '/');
    unsigned long freeCount, totalCount;
    if (slash) {
        if (!parseCount(value, slash, freeCount) || !parseCount(slash + 1, end, totalCount) ||
            freeCount > totalCount)
            badSetting(value);
    } else {
        if (!parseCount(value, end, totalCount)) badSetting(value);
        freeCount = totalCount;
    }
    driver.installed = true;
    driver.freePages = static_cast<std::uint16_t>(freeCount);
    driver.totalPages = static_cast<std::uint16_t>(totalCount);
}

// A handle's pages are read-only memory from its first read-only map until a
// page of it is next copied back: a write through the view faults instead of
// reaching the page. One call for all its pages, paid once per search.
void seal(Handle &hd, bool sealed) {
    if (hd.sealed == sealed) return;
    ::mprotect(hd.store, hd.pages * emsPageSize, sealed ? PROT_READ : PROT_READ | PROT_WRITE);
    hd.sealed = sealed;
}

void writeBackFrame() {
    if (driver.mappedHandle == 0 || !driver.mappedWritable) return;
    Handle &hd = driver.handles[driver.mappedHandle];
    seal(hd, false);
    const std::uint16_t page = driver.mappedPage;
    unsigned char *to = hd.store + page * emsPageSize;
    if (!isWritten(hd, page)) {
#ifdef MADV_POPULATE_WRITE
        // One call commits the memory of this page and of up to 63 after it,
        // cheaper than a fault per 4 KB or a call per page: the loader writes
        // its pages in order, so a call a megabyte.
        if (page >= hd.committedTo) {
            const std::uint32_t run = std::min<std::uint32_t>(64, hd.pages - page);
            ::madvise(to, run * emsPageSize, MADV_POPULATE_WRITE);
            hd.committedTo = page + run;
        }
#endif
        hd.written[page / 64u] |= std::uint64_t{1} << (page % 64u);
    }
    std::memcpy(to, frame, emsPageSize);
}

void copyIn(const Handle &hd, std::uint16_t page) {
    if (isWritten(hd, page))
        std::memcpy(frame, hd.store + page * emsPageSize, emsPageSize);
    else
        std::memset(frame, 0, emsPageSize);
}

std::uint8_t allocate(std::uint16_t count, std::uint16_t &handleOut) {
    if (count == 0) return emsZeroPages;
    if (count > driver.totalPages) return emsTooFewTotal;
    if (count > driver.freePages) return emsTooFewFree;
    for (int h = 1; h <= maxHandles; ++h) {
        Handle &hd = driver.handles[h];
        if (hd.used) continue;
        void *store = ::mmap(nullptr, storeBytes(count), PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (store == MAP_FAILED) return emsTooFewFree;
        auto *pages = static_cast<unsigned char *>(store);
        hd = Handle{true,  count,
                    pages, reinterpret_cast<std::uint64_t *>(pages + count * emsPageSize),
                    false, 0};
        driver.freePages = static_cast<std::uint16_t>(driver.freePages - count);
        handleOut = static_cast<std::uint16_t>(h);
        return emsOk;
    }
    return emsNoHandles;
}

Handle *findHandle(std::uint16_t h) {
    if (h == 0 || h > maxHandles || !driver.handles[h].used) return nullptr;
    return &driver.handles[h];
}

} // namespace

void emsReset(bool installed, std::uint16_t freePages, std::uint16_t totalPages) {
    releaseAll();
    driver.configured = true;
    driver.installed = installed;
    driver.freePages = freePages;
    driver.totalPages = totalPages;
}

std::uint32_t emsAllocatedPages() {
    std::uint32_t n = 0;
    for (int h = 1; h <= maxHandles; ++h)
        if (driver.handles[h].used) n += driver.handles[h].pages;
    return n;
}

bool emsInstalled() {
    configure();
    return driver.installed;
}

unsigned char *segmentAddress(std::uint16_t segment) {
    if (segment == frameSegment) return frame;
    // Read-only memory: the const is cast away only to fit a segment's address.
    if (segment == readOnlySegment) return const_cast<unsigned char *>(driver.readOnlyView);
    return nullptr;
}

void emsInterrupt(const Registers &in, Registers &out) {
    configure();
    out = in;
    std::uint8_t status = emsOk;
    switch (high(in.ax)) {
    case 0x41: // page frame segment
        out.bx = frameSegment;
        break;
    case 0x42: // unallocated and total pages
        out.bx = driver.freePages;
        out.dx = driver.totalPages;
        break;
    case 0x43: { // allocate BX pages
        std::uint16_t h = 0;
        status = allocate(in.bx, h);
        if (status == emsOk) out.dx = h;
        break;
    }
    case 0x44: { // map logical page BX of handle DX into physical page AL
        Handle *hd = findHandle(in.dx);
        const auto physicalPage = static_cast<std::uint8_t>(low(in.ax) & ~emsReadOnlyMap);
        if (!hd)
            status = emsBadHandle;
        else if (physicalPage != 0)
            status = emsBadPhysicalPage;
        else if (in.bx >= hd->pages)
            status = emsBadLogicalPage;
        else if (low(in.ax) & emsReadOnlyMap) {
            // Nothing is copied: the answer is where the page lies.
            writeBackFrame();
            driver.mappedHandle = in.dx;
            driver.mappedPage = in.bx;
            driver.mappedWritable = false;
            seal(*hd, true);
            driver.readOnlyView = hd->store + in.bx * emsPageSize;
            out.bx = readOnlySegment;
        } else {
            writeBackFrame();
            driver.mappedHandle = in.dx;
            driver.mappedPage = in.bx;
            driver.mappedWritable = true;
            driver.readOnlyView = nullptr;
            copyIn(*hd, in.bx);
        }
        break;
    }
    case 0x45: { // release handle DX and its pages
        Handle *hd = findHandle(in.dx);
        if (!hd) {
            status = emsBadHandle;
            break;
        }
        if (driver.mappedHandle == in.dx) {
            driver.mappedHandle = 0;
            driver.readOnlyView = nullptr;
        }
        ::munmap(hd->store, storeBytes(hd->pages));
        driver.freePages = static_cast<std::uint16_t>(driver.freePages + hd->pages);
        *hd = Handle{};
        break;
    }
    default:
        status = emsBadFunction;
        break;
    }
    out.ax = word(status, low(out.ax));
}

} // namespace platform
