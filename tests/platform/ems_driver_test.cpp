/*
 * Drives the expanded memory driver through emsInterrupt, register set in and register set out,
 * and checks status codes, page accounting and the bytes seen through the page frame. The driver's
 * state is global, so the base fixture resets it around each test to 100 free pages out of 256.
 * The usual path is allocate (0x43), map (0x44), then read or write at the frame address from
 * 0x41. EmsFrame starts with a three-page handle, for tests comparing ordinary maps, which take
 * writes, with read-only ones, which don't.
 */
#include "platform/dos.h"
#include "platform/ems_driver.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace platform;

namespace {

// The function number travels in AH and al in AL. CX, SI and DI carry marker values, so a test can
// tell whether the driver passed an unused register through.
Registers call(std::uint8_t function, std::uint8_t al = 0, std::uint16_t bx = 0,
               std::uint16_t dx = 0) {
    Registers in{};
    in.ax = word(function, al);
    in.bx = bx;
    in.dx = dx;
    in.cx = 0x1234;
    in.si = 0x5678;
    in.di = 0x9abc;
    Registers out{};
    emsInterrupt(in, out);
    return out;
}
std::uint8_t status(const Registers &r) {
    return high(r.ax);
}

class EmsDriver : public ::testing::Test {
  protected:
    void SetUp() override { emsReset(true, 100, 256); }
    // Driver state outlives a test, and one test here switches the driver off, so the standard
    // setup is put back for whatever runs next.
    void TearDown() override { emsReset(true, 100, 256); }
};

} // namespace

TEST_F(EmsDriver, ReportsPageCountsAndFrame) {
    Registers counts = call(0x42);
    EXPECT_EQ(status(counts), emsOk);
    EXPECT_EQ(counts.bx, 100);
    EXPECT_EQ(counts.dx, 256);
    EXPECT_EQ(counts.cx, 0x1234); // registers it does not answer in stay as they were
    Registers frame = call(0x41);
    EXPECT_EQ(status(frame), emsOk);
    ASSERT_NE(segmentAddress(frame.bx), nullptr);
    // The next segment, 16 bytes further on in real-mode addressing, gives null rather than a
    // pointer into the page.
    EXPECT_EQ(segmentAddress(frame.bx + 1), nullptr);
}

TEST_F(EmsDriver, AllocationStatuses) {
    // 257 exceeds both the total and the free count, and the total must be the one reported; 101
    // fits the total of 256 but not the 100 free.
    struct Case {
        std::uint16_t count;
        std::uint8_t expected;
    } cases[] = {{257, emsTooFewTotal}, {101, emsTooFewFree}, {0, emsZeroPages}};
    for (const Case &c : cases)
        EXPECT_EQ(status(call(0x43, 0, c.count)), c.expected) << c.count;
    EXPECT_EQ(emsAllocatedPages(), 0u);

    Registers a = call(0x43, 0, 60);
    ASSERT_EQ(status(a), emsOk);
    EXPECT_EQ(call(0x42).bx, 40);
    // 100 - 60 leaves 40, so 41 fails by one page and the next request takes exactly the rest.
    EXPECT_EQ(status(call(0x43, 0, 41)), emsTooFewFree);
    Registers b = call(0x43, 0, 40);
    ASSERT_EQ(status(b), emsOk);
    EXPECT_NE(a.dx, b.dx);
    EXPECT_EQ(call(0x42).bx, 0);
    EXPECT_EQ(emsAllocatedPages(), 100u);

    EXPECT_EQ(status(call(0x45, 0, 0, a.dx)), emsOk);
    EXPECT_EQ(call(0x42).bx, 60);
    EXPECT_EQ(status(call(0x45, 0, 0, a.dx)), emsBadHandle); // released twice
    EXPECT_EQ(status(call(0x45, 0, 0, b.dx)), emsOk);
    EXPECT_EQ(emsAllocatedPages(), 0u);
}

TEST_F(EmsDriver, MapStatuses) {
    Registers a = call(0x43, 0, 3);
    ASSERT_EQ(status(a), emsOk);
    EXPECT_EQ(status(call(0x44, 0, 2, a.dx)), emsOk);
    // Logical pages count from 0: a three-page handle accepts 0 to 2, and 3 is the first refused.
    EXPECT_EQ(status(call(0x44, 0, 3, a.dx)), emsBadLogicalPage);
    EXPECT_EQ(status(call(0x44, 0, 0, a.dx + 1)), emsBadHandle);
    EXPECT_EQ(status(call(0x44, 0, 0, 0)), emsBadHandle);
    EXPECT_EQ(status(call(0x44, 1, 0, a.dx)), emsBadPhysicalPage);
    // The read-only form is checked the same way.
    EXPECT_EQ(status(call(0x44, emsReadOnlyMap, 2, a.dx)), emsOk);
    EXPECT_EQ(status(call(0x44, emsReadOnlyMap, 3, a.dx)), emsBadLogicalPage);
    EXPECT_EQ(status(call(0x44, emsReadOnlyMap, 0, a.dx + 1)), emsBadHandle);
    // AL combines the read-only flag with the physical page number, and the number is still
    // checked: only physical page 0 is accepted.
    EXPECT_EQ(status(call(0x44, emsReadOnlyMap | 1, 0, a.dx)), emsBadPhysicalPage);
    EXPECT_EQ(status(call(0x40)), emsBadFunction);
    EXPECT_EQ(status(call(0x46)), emsBadFunction);
}

TEST_F(EmsDriver, FrameShowsOnlyTheMappedPage) {
    Registers a = call(0x43, 0, 3);
    Registers b = call(0x43, 0, 1);
    unsigned char *frame = segmentAddress(call(0x41).bx);
    // Fill every page with its own pattern through the frame.
    auto fill = [&](std::uint16_t handle, std::uint16_t page, unsigned char value) {
        // A failed ASSERT leaves only the lambda, not the test.
        ASSERT_EQ(status(call(0x44, 0, page, handle)), emsOk);
        std::memset(frame, value, emsPageSize);
    };
    fill(a.dx, 0, 0xA0);
    fill(a.dx, 1, 0xA1);
    fill(a.dx, 2, 0xA2);
    // Same logical page number as a's first page but another pattern, so mixing up handles would
    // show.
    fill(b.dx, 0, 0xB0);
    auto expectPage = [&](std::uint16_t handle, std::uint16_t page, unsigned char value) {
        ASSERT_EQ(status(call(0x44, 0, page, handle)), emsOk);
        // Asked once, the frame is where every page shows.
        EXPECT_EQ(segmentAddress(call(0x41).bx), frame);
        for (std::size_t i = 0; i < emsPageSize; i += 1021)
            ASSERT_EQ(frame[i], value) << i;
        // Stepping by 1021 can miss the end: in a 16384-byte page the last sample is at 16336, so
        // the final byte is checked separately.
        EXPECT_EQ(frame[emsPageSize - 1], value);
    };
    expectPage(a.dx, 1, 0xA1);
    expectPage(b.dx, 0, 0xB0);
    expectPage(a.dx, 0, 0xA0);
    expectPage(a.dx, 2, 0xA2);
    // A failed map leaves the mapping as it was.
    EXPECT_EQ(status(call(0x44, 0, 9, a.dx)), emsBadLogicalPage);
    // Relies on a's page 2 being the last one mapped above.
    EXPECT_EQ(frame[0], 0xA2);
}

namespace {

// A handle of three pages, and the frame, for the cases of copying.
class EmsFrame : public EmsDriver {
  protected:
    void SetUp() override {
        // The reset has to come first, since it would discard a handle allocated before it.
        EmsDriver::SetUp();
        Registers a = call(0x43, 0, 3);
        ASSERT_EQ(status(a), emsOk);
        handle = a.dx;
        frame = segmentAddress(call(0x41).bx);
    }
    void map(std::uint16_t page) { ASSERT_EQ(status(call(0x44, 0, page, handle)), emsOk); }
    // Maps the page read-only and returns where it can be read.
    const unsigned char *view(std::uint16_t page) {
        // BX of the reply holds the segment to read from. The pointer is good only until another
        // map or a release ends the view. EXPECT is used because ASSERT can't appear in a function
        // that returns a value.
        Registers r = call(0x44, emsReadOnlyMap, page, handle);
        EXPECT_EQ(status(r), emsOk);
        return segmentAddress(r.bx);
    }
    // Whether each of the page's bytes is value.
    static bool pageIs(const unsigned char *page, unsigned char value) {
        // A view that couldn't be resolved counts as a mismatch, so the test fails instead of
        // crashing.
        if (!page) return false;
        for (std::size_t i = 0; i < emsPageSize; ++i)
            if (page[i] != value) return false;
        return true;
    }
    bool frameIs(unsigned char value) const { return pageIs(frame, value); }
    std::uint16_t handle = 0;
    unsigned char *frame = nullptr;
};

} // namespace

TEST_F(EmsFrame, PagesNeverWrittenReadAsZeros) {
    map(0);
    // Dirties the frame first, so a map that failed to clear it would show 0xA0 instead of zeros.
    std::memset(frame, 0xA0, emsPageSize);
    map(1);
    EXPECT_TRUE(frameIs(0)) << "the frame still shows page 0";
    EXPECT_TRUE(pageIs(view(2), 0));
    EXPECT_TRUE(pageIs(view(0), 0xA0));
}

TEST_F(EmsFrame, WrittenPageKeepsItsBytesWhicheverWayItIsMappedAgain) {
    map(1);
    std::memset(frame, 0xA1, emsPageSize);
    frame[emsPageSize - 1] = 0x5A;
    map(2);
    map(1);
    EXPECT_EQ(frame[emsPageSize - 1], 0x5A);
    frame[emsPageSize - 1] = 0xA1;
    EXPECT_TRUE(frameIs(0xA1));
    // Mapped read-only, straight after the write or after another page, the
    // page shows what was written through the frame since.
    frame[0] = 0x11;
    // No map comes between the write of 0x11 and this call, so the driver itself must pick up what
    // the frame holds.
    const unsigned char *page = view(1);
    ASSERT_NE(page, nullptr);
    EXPECT_NE(page, frame) << "the read-only map copies nothing into the frame";
    EXPECT_EQ(page[0], 0x11);
    EXPECT_EQ(page[emsPageSize - 1], 0xA1);
    map(2);
    frame[0] = 0x22;
    EXPECT_EQ(view(1)[0], 0x11);
    EXPECT_EQ(view(2)[0], 0x22);
    // And the ordinary map shows it in the frame again, and takes writes.
    map(1);
    EXPECT_EQ(frame[0], 0x11);
    frame[0] = 0x33;
    EXPECT_EQ(view(1)[0], 0x33);
}

TEST_F(EmsFrame, ReadOnlyViewShowsOnlyTheLastReadOnlyMap) {
    map(0);
    std::memset(frame, 0xA0, emsPageSize);
    const std::uint16_t segment = call(0x44, emsReadOnlyMap, 0, handle).bx;
    ASSERT_NE(segmentAddress(segment), nullptr);
    map(1);
    EXPECT_EQ(segmentAddress(segment), nullptr) << "an ordinary map ends the view";
    // Opens a view again, since map(1) ended the earlier one, so that the release has a view to
    // end.
    ASSERT_TRUE(pageIs(view(0), 0xA0));
    EXPECT_EQ(status(call(0x45, 0, 0, handle)), emsOk);
    EXPECT_EQ(segmentAddress(segment), nullptr) << "released pages are shown no more";
}

TEST_F(EmsFrame, WritesThroughTheFrameWhileAPageIsMappedReadOnlyAreDropped) {
    map(0);
    std::memset(frame, 0xA0, emsPageSize);
    ASSERT_TRUE(pageIs(view(0), 0xA0));
    std::memset(frame, 0xEE, emsPageSize);
    EXPECT_TRUE(pageIs(view(0), 0xA0));
    map(1);
    // Mapping away and back reloads the frame from the stored page, which must still hold 0xA0 and
    // not the 0xEE written meanwhile.
    map(0);
    EXPECT_TRUE(frameIs(0xA0));
    // Nor do they make a page never written hold anything.
    ASSERT_TRUE(pageIs(view(2), 0));
    std::memset(frame, 0xEE, emsPageSize);
    // Called for its effect alone: it moves the read-only map off page 2 before that page is
    // mapped normally.
    view(1);
    map(2);
    EXPECT_TRUE(frameIs(0));
}

using EmsFrameDeathTest = EmsFrame;

TEST_F(EmsFrameDeathTest, WriteThroughAReadOnlyViewFaultsAndNeverReachesThePage) {
    // The view of a page written, and of one never written.
    for (std::uint16_t page : {std::uint16_t{0}, std::uint16_t{2}}) {
        SCOPED_TRACE(page);
        map(0);
        std::memset(frame, 0xA0, emsPageSize);
        // volatile keeps the compiler from dropping a store whose result is never read.
        auto *readOnly = const_cast<volatile unsigned char *>(view(page));
        ASSERT_NE(readOnly, nullptr);
        // The store runs in a child process, so the fault ends that process and the loop carries
        // on here.
        EXPECT_DEATH(readOnly[1] = 0xEE, "");
        // The same pages still take writes through the frame.
        map(page);
        frame[1] = 0x5A;
        EXPECT_EQ(view(page)[1], 0x5A);
    }
}

TEST_F(EmsDriver, DeviceOpensOnlyWhileInstalled) {
    int device = fileOpen("EMMXXXX0");
    EXPECT_GE(device, 0);
    // With the driver off, the device name must stop opening too; TearDown installs it again.
    emsReset(false, 0, 0);
    EXPECT_FALSE(emsInstalled());
    EXPECT_LT(fileOpen("EMMXXXX0"), 0);
}
