// SPDX-License-Identifier: BSD-2-Clause
#include "tools/dvbemu/RingBuffer.hh"

#include <deque>
#include <numeric>
#include <random>
#include <vector>
#include <gtest/gtest.h>

using velk::dvbemu::RingBuffer;

// Checks the byte queue's limits: storage exists only after allocate, one byte of the size stays
// unused, and a write that does not fit changes nothing. A randomized run compares it with a
// std::deque, and the last test covers flush and resize.
TEST(RingBuffer, OneByteOfTheSizeIsNeverUsable)
{
    RingBuffer buffer(8192);
    EXPECT_FALSE(buffer.allocated());
    EXPECT_EQ(buffer.free(), 0u);
    ASSERT_TRUE(buffer.allocate());
    EXPECT_EQ(buffer.free(), 8191u);
    std::vector<std::uint8_t> block(8192, 0xAB);
    EXPECT_FALSE(buffer.write(block.data(), 8192));
    EXPECT_TRUE(buffer.write(block.data(), 8191));
    EXPECT_EQ(buffer.free(), 0u);
    std::uint8_t one = 1;
    EXPECT_FALSE(buffer.write(&one, 1));
    EXPECT_EQ(buffer.avail(), 8191u);
}

TEST(RingBuffer, WriteIsAllOrNothing)
{
    RingBuffer buffer(16);
    buffer.allocate();
    std::vector<std::uint8_t> ten(10, 1), six(6, 2);
    EXPECT_TRUE(buffer.write(ten.data(), ten.size()));
    // Of 16 bytes 15 are usable, so 5 are free and 6 do not fit; none of the six is kept.
    EXPECT_FALSE(buffer.write(six.data(), six.size()));
    EXPECT_EQ(buffer.avail(), 10u);
}

TEST(RingBuffer, MatchesAQueueAcrossWrapAround)
{
    RingBuffer buffer(97);
    buffer.allocate();
    std::deque<std::uint8_t> model;
    // The fixed seed repeats the same steps in every run.
    std::mt19937 rng(7);
    std::uint8_t next = 0;
    for (int step = 0; step < 5000; ++step) {
        if (rng() % 2) {
            std::vector<std::uint8_t> in(rng() % 40);
            for (auto & b : in) b = next++;
            // 96 of the 97 bytes are usable. A refused write takes next back, so the accepted
            // bytes stay consecutive.
            bool fits = in.size() <= 96 - model.size();
            ASSERT_EQ(buffer.write(in.data(), in.size()), fits);
            if (fits) model.insert(model.end(), in.begin(), in.end());
            else next -= in.size();
        } else {
            std::vector<std::uint8_t> out(rng() % 40);
            std::size_t n = buffer.read(out.data(), out.size());
            ASSERT_EQ(n, std::min(out.size(), model.size()));
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(out[i], model.front());
                model.pop_front();
            }
        }
        ASSERT_EQ(buffer.avail(), model.size());
    }
}

TEST(RingBuffer, FlushDropsDataAndError)
{
    RingBuffer buffer(32);
    buffer.allocate();
    std::uint8_t b[4] = {1, 2, 3, 4};
    buffer.write(b, 4);
    buffer.error(75);
    buffer.flush();
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(buffer.error(), 0);
    // Resizing gives up the storage, so allocate is needed again before use.
    buffer.resize(64);
    EXPECT_FALSE(buffer.allocated());
    EXPECT_EQ(buffer.size(), 64u);
}
