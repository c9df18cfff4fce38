// Transfers between files and caller buffers at every distance from the file's data modulo the
// page, those that go through a staging buffer among them: the bytes, results and positions are
// those of a direct transfer; a bad buffer fails the same way; a file cut short underneath too.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "io/file_fixture.h"
#include "io/stream_helpers.h"
#include "xvbase/filestream.h"
#include "xvbase/mappedfile.h"

namespace {

constexpr size_t kPage = 4096;

// A caller's buffer `offset` bytes past a page boundary.
class PlacedBuffer {
 public:
  PlacedBuffer(size_t bytes, size_t offset) : m_Mapped(bytes + offset + kPage) {
    void* pages = mmap(nullptr, m_Mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    m_Pages = pages == MAP_FAILED ? nullptr : static_cast<unsigned char*>(pages);
    m_Data = m_Pages != nullptr ? m_Pages + offset : nullptr;
  }
  ~PlacedBuffer() {
    if (m_Pages != nullptr) munmap(m_Pages, m_Mapped);
  }
  unsigned char* data() const { return m_Data; }

 private:
  size_t m_Mapped;
  unsigned char* m_Pages;
  unsigned char* m_Data;
};

// Buffer offsets modulo the page, read or written at file offsets modulo the page: the pairs whose
// difference is 1 to 63 bytes either way stall the kernel's copy and go through the staging buffer.
const size_t kBufferOffsets[] = {0, 1, 16, 63, 64, 200, 4032, 4065, 4080, 4095};
const size_t kFileOffsets[] = {0, 16, 4090};
const uint32_t kCounts[] = {4095, 4096, 65536, 300000, 600001};  // around the staging buffer's 256 KiB

class StagedTransfer : public FileFixture {
 protected:
  static constexpr size_t kFileBytes = 700000;
  std::vector<unsigned char> m_Contents = Pattern(kFileBytes, 3);
};

TEST_F(StagedTransfer, ReadsAtEveryDistance) {
  WriteFile("data", m_Contents);
  DReadWriteFile plain;
  DMappedFile mapped;
  ASSERT_EQ(plain.Create(PathOf("data").c_str(), OPEN_EXISTING, XVIO_ACCESS_READ, FILE_SHARE_READ, 0), int64_t(kFileBytes));
  ASSERT_EQ(mapped.Create(PathOf("data").c_str(), OPEN_EXISTING, XVIO_ACCESS_READ, FILE_SHARE_READ, 0), int64_t(kFileBytes));
  for (XVIO* stream : {static_cast<XVIO*>(&plain), static_cast<XVIO*>(&mapped)}) {
    for (size_t bufferOffset : kBufferOffsets) {
      for (size_t fileOffset : kFileOffsets) {
        for (uint32_t count : kCounts) {
          SCOPED_TRACE(testing::Message() << (stream == &plain ? "plain" : "mapped") << ", buffer at " << bufferOffset
                                          << ", file at " << fileOffset << ", " << count << " bytes");
          PlacedBuffer buffer(count + 16, bufferOffset);
          ASSERT_NE(buffer.data(), nullptr);
          std::memset(buffer.data(), 0xEE, count + 16);
          ASSERT_EQ(stream->Seek(XVIO_SEEK_BEGIN, int64_t(fileOffset)), int64_t(fileOffset));
          ASSERT_EQ(stream->Read(buffer.data(), count), int64_t(count));
          EXPECT_EQ(stream->GetCurPos(), int64_t(fileOffset + count));
          EXPECT_EQ(std::memcmp(buffer.data(), m_Contents.data() + fileOffset, count), 0);
          EXPECT_EQ(buffer.data()[count], 0xEE);
        }
      }
    }
  }
}

TEST_F(StagedTransfer, WritesAtEveryDistance) {
  WriteFile("data", std::vector<unsigned char>(kFileBytes, 0));
  std::vector<unsigned char> expected(kFileBytes, 0);
  DReadWriteFile plain;
  DMappedFile mapped;
  const uint32_t access = XVIO_ACCESS_READ | XVIO_ACCESS_WRITE;
  ASSERT_EQ(plain.Create(PathOf("data").c_str(), OPEN_EXISTING, access, 0, 0), int64_t(kFileBytes));
  unsigned seed = 0;
  for (size_t bufferOffset : kBufferOffsets) {
    for (size_t fileOffset : kFileOffsets) {
      for (uint32_t count : {4096u, 65536u, 300000u}) {
        for (XVIO* stream : {static_cast<XVIO*>(&plain), static_cast<XVIO*>(&mapped)}) {
          SCOPED_TRACE(testing::Message() << (stream == &plain ? "plain" : "mapped") << ", buffer at " << bufferOffset
                                          << ", file at " << fileOffset << ", " << count << " bytes");
          // The mapped stream opens the file only while it writes, so the plain one never reads a
          // file that a mapping made longer.
          if (stream == &mapped) {
            ASSERT_EQ(mapped.Create(PathOf("data").c_str(), OPEN_EXISTING, access, 0, 0), int64_t(kFileBytes));
          }
          std::vector<unsigned char> bytes = Pattern(count, ++seed);
          PlacedBuffer buffer(count, bufferOffset);
          ASSERT_NE(buffer.data(), nullptr);
          std::memcpy(buffer.data(), bytes.data(), count);
          ASSERT_EQ(stream->Seek(XVIO_SEEK_BEGIN, int64_t(fileOffset)), int64_t(fileOffset));
          ASSERT_EQ(stream->Write(buffer.data(), count), int64_t(count));
          EXPECT_EQ(stream->GetCurPos(), int64_t(fileOffset + count));
          std::memcpy(expected.data() + fileOffset, bytes.data(), count);
          if (stream == &mapped) mapped.Close();
          ASSERT_EQ(ReadFile("data"), expected);
        }
      }
    }
  }
}

// A buffer that cannot be touched fails a staged transfer with the system's EFAULT, as it fails a
// direct one, and the position stays.
TEST_F(StagedTransfer, ABadBufferFailsAsTheSystemCallWould) {
  WriteFile("data", m_Contents);
  DReadWriteFile plain;
  const uint32_t access = XVIO_ACCESS_READ | XVIO_ACCESS_WRITE;
  ASSERT_EQ(plain.Create(PathOf("data").c_str(), OPEN_EXISTING, access, 0, 0), int64_t(kFileBytes));
  unsigned char* pages = static_cast<unsigned char*>(
      mmap(nullptr, 16 * kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  for (size_t bufferOffset : {size_t(0), size_t(16), size_t(4080)}) {
    SCOPED_TRACE(bufferOffset);
    ASSERT_EQ(plain.Seek(XVIO_SEEK_BEGIN, 0), 0);
    EXPECT_EQ(XVIOCode(plain.Read(pages + bufferOffset, 8 * kPage)), RC_FROM_SYSTEM(EFAULT));
    EXPECT_EQ(XVIOCode(plain.Write(pages + bufferOffset, 8 * kPage)), RC_FROM_SYSTEM(EFAULT));
    EXPECT_EQ(plain.GetCurPos(), 0);
  }
  munmap(pages, 16 * kPage);
  EXPECT_EQ(ReadFile("data"), m_Contents);
}

// The file cut short underneath an open stream: a read that meets its end reports the bytes read
// up to there, staged or not.
TEST_F(StagedTransfer, AFileCutShortEndsTheReadAlike) {
  WriteFile("data", m_Contents);
  for (size_t bufferOffset : {size_t(0), size_t(16)}) {
    SCOPED_TRACE(bufferOffset);
    DReadWriteFile plain;
    ASSERT_EQ(plain.Create(PathOf("data").c_str(), OPEN_EXISTING, XVIO_ACCESS_READ, FILE_SHARE_READ, 0),
              int64_t(kFileBytes));
    ASSERT_EQ(truncate(PathOf("data").c_str(), 300000), 0);
    PlacedBuffer buffer(600000, bufferOffset);
    int64_t result = plain.Read(buffer.data(), 600000);
    EXPECT_EQ(result, XVIOFailure(XVIO_E_FAILURE, 300000));
    EXPECT_EQ(plain.GetCurPos(), 300000);
    EXPECT_EQ(std::memcmp(buffer.data(), m_Contents.data(), 300000), 0);
    WriteFile("data", m_Contents);
  }
}

}  // namespace
