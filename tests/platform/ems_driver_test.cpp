#include "platform/dos.h"
#include "platform/ems_driver.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace platform;

namespace {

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
    EXPECT_EQ(segmentAddress(frame.bx + 1), nullptr);
}

TEST_F(EmsDriver, AllocationStatuses) {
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
    EXPECT_EQ(status(call(0x44, 0, 3, a.dx)), emsBadLogicalPage);
    EXPECT_EQ(status(call(0x44, 0, 0, a.dx + 1)), emsBadHandle);
    EXPECT_EQ(status(call(0x44, 0, 0, 0)), emsBadHandle);
    EXPECT_EQ(status(call(0x44, 1, 0, a.dx)), emsBadPhysicalPage);
    EXPECT_EQ(status(call(0x40)), emsBadFunction);
    EXPECT_EQ(status(call(0x46)), emsBadFunction);
}

TEST_F(EmsDriver, FrameShowsOnlyTheMappedPage) {
    Registers a = call(0x43, 0, 3);
    Registers b = call(0x43, 0, 1);
    unsigned char *frame = segmentAddress(call(0x41).bx);
    // Fill every page with its own pattern through the frame.
    auto fill = [&](std::uint16_t handle, std::uint16_t page, unsigned char value) {
        ASSERT_EQ(status(call(0x44, 0, page, handle)), emsOk);
        std::memset(frame, value, emsPageSize);
    };
    fill(a.dx, 0, 0xA0);
    fill(a.dx, 1, 0xA1);
    fill(a.dx, 2, 0xA2);
    fill(b.dx, 0, 0xB0);
    auto expectPage = [&](std::uint16_t handle, std::uint16_t page, unsigned char value) {
        ASSERT_EQ(status(call(0x44, 0, page, handle)), emsOk);
        for (std::size_t i = 0; i < emsPageSize; i += 1021)
            ASSERT_EQ(frame[i], value) << i;
        EXPECT_EQ(frame[emsPageSize - 1], value);
    };
    expectPage(a.dx, 1, 0xA1);
    expectPage(b.dx, 0, 0xB0);
    expectPage(a.dx, 0, 0xA0);
    expectPage(a.dx, 2, 0xA2);
    // A failed map leaves the mapping as it was.
    EXPECT_EQ(status(call(0x44, 0, 9, a.dx)), emsBadLogicalPage);
    EXPECT_EQ(frame[0], 0xA2);
}

TEST_F(EmsDriver, DeviceOpensOnlyWhileInstalled) {
    int device = fileOpen("EMMXXXX0");
    EXPECT_GE(device, 0);
    emsReset(false, 0, 0);
    EXPECT_FALSE(emsInstalled());
    EXPECT_LT(fileOpen("EMMXXXX0"), 0);
}
