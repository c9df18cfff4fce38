// Strided row transfers between a file and memory: gaps, padded and bottom-up buffers, more rows
// than one system call takes, reads that meet the end of the file, and rows longer than a batch.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/support/scratch_folder.h"

namespace {

std::vector<unsigned char> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FileRows : public ::testing::Test {
 protected:
  void SetUp() override {
    file = xvplat::FileOpen(folder.File("rows").c_str(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
    ASSERT_NE(file, nullptr);
  }
  void TearDown() override { xvplat::FileClose(file); }

  xvtest::ScratchFolder folder;
  xvplat::File* file = nullptr;
};

TEST_F(FileRows, RowsLandAtTheirStrideAndComeBack) {
  struct Case {
    uint32_t rowBytes, fileStride, rows;
    int64_t pitchPadding;
    bool bottomUp;
  };
  const Case cases[] = {
      {30, 32, 5, 2, false},     // slack between rows
      {16, 16, 3, 0, false},     // no gaps
      {7, 5000, 4, 0, false},    // gaps too long to batch
      {3, 4, 2100, 1, true},     // more rows than one vectored call takes, bottom-up
      {1, 1, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rowBytes << " bytes, stride " << c.fileStride << ", " << c.rows << " rows");
    ASSERT_TRUE(xvplat::FileSetSize(file, 0));
    int64_t pitch = c.rowBytes + c.pitchPadding;
    std::vector<unsigned char> memory(static_cast<size_t>(pitch * c.rows));
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<unsigned char>(i * 7 + 3);
    unsigned char* first = c.bottomUp ? memory.data() + pitch * (c.rows - 1) : memory.data();
    int64_t step = c.bottomUp ? -pitch : pitch;
    ASSERT_TRUE(xvplat::FileWriteRows(file, 10, c.fileStride, first, step, c.rowBytes, c.rows));

    std::vector<unsigned char> bytes = FileBytes(folder.File("rows"));
    ASSERT_EQ(bytes.size(), 10 + uint64_t{c.fileStride} * (c.rows - 1) + c.rowBytes);
    for (uint32_t r = 0; r < c.rows; ++r) {
      for (uint32_t x = 0; x < c.rowBytes; ++x) {
        ASSERT_EQ(bytes[10 + uint64_t{r} * c.fileStride + x], first[r * step + x]) << r << "," << x;
      }
      for (uint32_t x = c.rowBytes; r + 1 < c.rows && x < c.fileStride; ++x) {
        ASSERT_EQ(bytes[10 + uint64_t{r} * c.fileStride + x], 0) << "gap of row " << r;
      }
    }

    std::vector<unsigned char> back(memory.size(), 0xEE);
    unsigned char* backFirst = c.bottomUp ? back.data() + pitch * (c.rows - 1) : back.data();
    ASSERT_TRUE(xvplat::FileReadRows(file, 10, c.fileStride, backFirst, step, c.rowBytes, c.rows));
    for (uint32_t r = 0; r < c.rows; ++r) {
      for (uint32_t x = 0; x < c.rowBytes; ++x) ASSERT_EQ(backFirst[r * step + x], first[r * step + x]) << r << "," << x;
      for (int64_t x = c.rowBytes; x < pitch; ++x) ASSERT_EQ(backFirst[r * step + x], 0xEE) << "padding of row " << r;
    }
  }
}

TEST_F(FileRows, AReadThatMeetsTheEndLeavesTheRestAsItWas) {
  const unsigned char row[4] = {1, 2, 3, 4};
  ASSERT_TRUE(xvplat::FileWriteRows(file, 0, 6, row, 0, 4, 2));  // the file ends after row 1
  std::vector<unsigned char> back(16, 0xEE);
  ASSERT_TRUE(xvplat::FileReadRows(file, 0, 6, back.data(), 4, 3, 4));
  const std::vector<unsigned char> expected = {1, 2, 3, 0xEE, 1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(back, expected);
  // Rows without gaps, one block on both sides: the end falls inside row 1 (the file is 10 bytes).
  std::vector<unsigned char> block(16, 0xEE);
  ASSERT_TRUE(xvplat::FileReadRows(file, 0, 4, block.data(), 4, 4, 4));
  const std::vector<unsigned char> blockExpected = {1, 2, 3, 4, 0, 0, 1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(block, blockExpected);
}

// Two files read with gaps on two threads at once, as two frame buffers may be: the transfers
// share nothing (a thread sanitizer sees any byte they both write).
TEST(FileRowsThreads, GappedReadsOnTwoThreadsShareNothing) {
  xvtest::ScratchFolder folder;
  auto work = [&folder](int id, bool* same) {
    std::string name = folder.File("rows" + std::to_string(id));
    xvplat::File* file = xvplat::FileOpen(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
    *same = file != nullptr;
    std::vector<unsigned char> rows(64 * 100);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<unsigned char>(i * 13 + id);
    *same = *same && xvplat::FileWriteRows(file, 0, 96, rows.data(), 64, 64, 100);
    for (int round = 0; round < 200 && *same; ++round) {
      std::vector<unsigned char> back(rows.size());
      *same = xvplat::FileReadRows(file, 0, 96, back.data(), 64, 64, 100) && back == rows;
    }
    xvplat::FileClose(file);
  };
  bool first = false, second = false;
  std::thread other(work, 1, &second);
  work(0, &first);
  other.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
}

TEST_F(FileRows, RowsLongerThanABatchStillMoveOn) {
  // Rows of more than a gigabyte, one gap apart, in an empty file: each read finds the end at
  // once, so the memory (reserved, never touched) is not filled.
  const uint32_t rowBytes = (1u << 30) + 8, fileStride = rowBytes + 8;
  void* memory = mmap(nullptr, rowBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  EXPECT_TRUE(xvplat::FileReadRows(file, 0, fileStride, static_cast<unsigned char*>(memory), 0, rowBytes, 2));
  munmap(memory, rowBytes);
}

}  // namespace
