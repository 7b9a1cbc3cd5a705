// Memory for large arrays, and tables made by the workers.
#include "core/FirstTouch.h"
#include "core/LargeBlock.h"
#include "core/ProcessorCount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

using classification::LargeBlock;

TEST(LargeBlock, HoldsItsWholeSizeAndMovesItsMemory) {
    // The two sizes lie on either side of 2 MiB. From there on the block must start at a multiple
    // of 2 MiB; below it no alignment is checked.
    for (std::size_t bytes : {std::size_t{100}, std::size_t{3} << 20}) {
        LargeBlock block(bytes);
        ASSERT_NE(block.data(), nullptr);
        ASSERT_GE(block.size(), bytes);
        if (bytes >= (std::size_t{2} << 20)) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data()) % (std::size_t{2} << 20), 0u) << bytes;
        }
        auto* bytesOf = static_cast<unsigned char*>(block.data());
        std::memset(bytesOf, 0xA5, bytes);
        void* const memory = block.data();
        LargeBlock moved(std::move(block));
        // A moved-from block must give up its pointer, so that the memory has one owner and is
        // released once.
        EXPECT_EQ(block.data(), nullptr);
        EXPECT_EQ(moved.data(), memory);
        EXPECT_EQ(static_cast<unsigned char*>(moved.data())[bytes - 1], 0xA5);
        // Assigns back into the emptied block, so move assignment is checked for keeping the same
        // memory too.
        block = std::move(moved);
        EXPECT_EQ(block.data(), memory);
    }
    EXPECT_EQ(LargeBlock(0).data(), nullptr);
}

TEST(FirstTouch, EveryObjectIsConstructedOnAnyNumberOfWorkers) {
    struct Cell {
        int a = 7;
        short b = -3;
    };
    // At eight bytes a cell this is about 2.4 million bytes, a little over nine bands, so the last
    // one is only partly filled.
    const std::size_t count = 300000; // several bands of 256 KiB
    for (int threads : {1, 8}) {
        zorvec::platform::ScopedProcessorCount workers(threads);
        LargeBlock block(count * sizeof(Cell));
        // Zeroed first, so a cell that was skipped shows 0 instead of its defaults 7 and -3.
        std::memset(block.data(), 0, count * sizeof(Cell));
        Cell* cells = static_cast<Cell*>(block.data());
        classification::constructInBands(cells, count);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < count; ++i) wrong += cells[i].a != 7 || cells[i].b != -3;
        EXPECT_EQ(wrong, 0u) << threads;
    }
}

TEST(LargeAllocator, VectorsGrowAcrossTheMappedSizeAndKeepTheirValues) {
    // From the heap to a mapping of its own and back: every value survives
    // each reallocation, and explicit values are still set.
    std::vector<std::uint32_t, classification::LargeAllocator<std::uint32_t>> v(10, 5u);
    for (std::uint32_t i = 0; i < 10; ++i) EXPECT_EQ(v[i], 5u);
    v.clear();
    // Writes 786432 values of four bytes, 3 MiB in all, so the vector grows past the size at which
    // the alignment below is expected.
    for (std::uint32_t i = 0; i < (3u << 20) / 4; ++i) v.push_back(i * 3u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % (std::size_t{2} << 20), 0u);
    std::size_t wrong = 0;
    for (std::uint32_t i = 0; i < v.size(); ++i) wrong += v[i] != i * 3u;
    EXPECT_EQ(wrong, 0u);
    v.resize(20);
    // The standard treats this as a request only. Element 19 must be 19 * 3 = 57 whether or not
    // the memory moves.
    v.shrink_to_fit();
    EXPECT_EQ(v[19], 57u);
}

TEST(FirstTouch, FillSetsEveryValueOnAnyNumberOfWorkers) {
    const std::size_t count = 200000;
    for (int threads : {1, 8}) {
        zorvec::platform::ScopedProcessorCount workers(threads);
        // One extra element at each end keeps the value 9, which shows a fill that starts too
        // early or runs too far.
        std::vector<int> values(count + 2, 9);
        classification::fillInBands(values.data() + 1, count, -1);
        EXPECT_EQ(values.front(), 9);
        EXPECT_EQ(values.back(), 9);
        EXPECT_EQ(std::count(values.begin(), values.end(), -1), static_cast<long>(count)) << threads;
    }
}
