// File faults: files that cannot be created, writes past the file-size limit, views without room,
// a read-only folder and a file cut short under a mapped view. Each gives its documented code,
// keeps the bytes that were written before, and leaves the stream usable. The system's refusals
// come from stand-ins in the system-call table, so they run on every machine in this process.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fault_helpers.h"
#include "xvbase/filestream.h"
#include "xvbase/mappedfile.h"
#include "xvbase/mappedframebuffer.h"
#include "xvbase/tempfile.h"
#include "xvbase/writebuffer.h"

namespace {

constexpr uint32_t kReadWrite = XVIO_ACCESS_READ | XVIO_ACCESS_WRITE;
constexpr off_t kSizeLimit = 16384;

std::vector<unsigned char> Pattern(size_t count, unsigned char seed) {
  std::vector<unsigned char> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 13);
  return bytes;
}

std::vector<unsigned char> FileBytes(const std::string& path) {
  std::vector<unsigned char> bytes;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return bytes;
  unsigned char chunk[65536];
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) bytes.insert(bytes.end(), chunk, chunk + got);
  close(fd);
  return bytes;
}

TEST(FileFaults, FilesThatCannotBeCreated) {
  xvtest::ScratchFolder folder;
  std::string missing = folder.File("no/such/folder/file.bin");
  std::string isFolder = folder.Path();
  {
    DReadWriteFile file;
    int64_t result = file.Create(missing.c_str(), CREATE_ALWAYS, kReadWrite, 0, 0);
    EXPECT_EQ(XVIOCode(result), RC_FROM_SYSTEM(ENOENT));
    EXPECT_EQ(static_cast<int32_t>(XVIOLow(result)), XVIO_E_INIT_FAILED);
    EXPECT_EQ(file.GetAccessFlags(), 0u);
    unsigned char byte = 0;
    EXPECT_EQ(XVIOCode(file.Write(&byte, 1)), XVIO_E_NOT_INITIALISED);
    // The same object opens a good file afterwards.
    EXPECT_EQ(file.Create(folder.File("good.bin").c_str(), CREATE_ALWAYS, kReadWrite, 0, 0), 0);
  }
  {
    DMappedFile file;
    int64_t result = file.Create(isFolder.c_str(), OPEN_EXISTING, kReadWrite, 0, 0);
    EXPECT_EQ(XVIOCode(result), RC_FROM_SYSTEM(EISDIR));
    EXPECT_EQ(static_cast<int32_t>(XVIOLow(result)), XVIO_E_INIT_FAILED);
    EXPECT_EQ(file.IsInited(), 0);
    EXPECT_LT(file.Create(missing.c_str(), CREATE_NEW, kReadWrite, 0, 0), 0);
    EXPECT_EQ(file.IsInited(), 0);
  }
  {
    DTempFile file;
    DStringW name;
    std::vector<unsigned short> folderName = faults::WidePath(missing);
    int64_t result = file.Create(nullptr, folderName.data(), &name);
    EXPECT_EQ(XVIOCode(result), RC_FROM_SYSTEM(ENOENT));
    EXPECT_EQ(XVIOLow(result), 0u);
    EXPECT_EQ(name.GetLength(), 0u);
  }
  {
    DMappedFrameBuffer frame;
    std::vector<unsigned short> name = faults::WidePath(missing);
    EXPECT_NE(frame.Init(name.data(), 65536), 0);
    EXPECT_EQ(frame.GetFileNameW().GetLength(), 0u);
    EXPECT_NE(frame.InitStore(8, 8, 8, 4), 0);
  }
}

TEST(FileFaults, PlainFileWritePastTheSizeLimitKeepsWhatWasWritten) {
  xvtest::ScratchFolder folder;
  std::string path = folder.File("limited.bin");
  DReadWriteFile file;
  ASSERT_EQ(file.Create(path.c_str(), CREATE_ALWAYS, kReadWrite, 0, 0), 0);
  std::vector<unsigned char> first = Pattern(10000, 1), second = Pattern(10000, 2);
  ASSERT_EQ(file.Write(first.data(), 10000), 10000);
  std::vector<unsigned char> expected = first;
  uint32_t moved = 0;
  {
    xvtest::FileSizeLimit limit(kSizeLimit);
    int64_t result = file.Write(second.data(), 10000);
    // The bytes up to the limit were moved, then the system refused the rest.
    EXPECT_EQ(XVIOCode(result), RC_FROM_SYSTEM(EFBIG));
    moved = XVIOLow(result);
    EXPECT_EQ(moved, static_cast<uint32_t>(kSizeLimit - 10000));
    EXPECT_EQ(file.GetCurPos(), 10000 + int64_t(moved));
    expected.insert(expected.end(), second.begin(), second.begin() + moved);
    EXPECT_EQ(FileBytes(path), expected);
  }
  // With room again the same stream writes on.
  ASSERT_EQ(file.Write(second.data() + moved, 10000 - moved), 10000 - int64_t(moved));
  expected.insert(expected.end(), second.begin() + moved, second.end());
  EXPECT_EQ(FileBytes(path), expected);
}

TEST(FileFaults, MappedFileGrowthPastTheSizeLimitKeepsTheStreamAndItsData) {
  xvtest::ScratchFolder folder;
  std::string path = folder.File("mapped.bin");
  DMappedFile file;
  ASSERT_EQ(file.Create(path.c_str(), CREATE_ALWAYS, kReadWrite, 0, 0), 0);
  std::vector<unsigned char> first = Pattern(10000, 3);
  ASSERT_EQ(file.Write(first.data(), 10000), 10000);
  std::vector<unsigned char> big = Pattern(100000, 4);
  {
    // The mapping already covers one granularity; growing past it needs a longer file.
    xvtest::FileSizeLimit limit(65536);
    int64_t result = file.Write(big.data(), 100000);
    EXPECT_EQ(XVIOCode(result), RC_FROM_SYSTEM(EFBIG));
    EXPECT_EQ(static_cast<int32_t>(XVIOLow(result)), XVIO_E_CRITICAL);
    EXPECT_EQ(file.IsInited(), 1);
    EXPECT_EQ(file.GetDataSize(), 10000);
    EXPECT_EQ(file.GetCurPos(), 10000);
    std::vector<unsigned char> back(10000);
    EXPECT_EQ(file.RandomRead(back.data(), 10000, XVIO_SEEK_BEGIN, 0), 10000);
    EXPECT_EQ(back, first);
    // Within the mapping it still writes, and Close cuts the file to the data written.
    EXPECT_EQ(file.Write(big.data(), 20000), 20000);
    file.Close();
  }
  std::vector<unsigned char> expected = first;
  expected.insert(expected.end(), big.begin(), big.begin() + 20000);
  EXPECT_EQ(FileBytes(path), expected);
}

TEST(FileFaults, WriteBufferKeepsPendingBytesUntilTheFileTakesThem) {
  xvtest::ScratchFolder folder;
  std::string path = folder.File("buffered.bin");
  DReadWriteFile file;
  ASSERT_EQ(file.Create(path.c_str(), CREATE_ALWAYS, kReadWrite, 0, 0), 0);
  std::vector<unsigned char> bytes = Pattern(30000, 5);
  {
    XVIO_WriteBuffer buffer(&file);
    ASSERT_EQ(buffer.Write(bytes.data(), 30000), 30000);
    {
      xvtest::FileSizeLimit limit(kSizeLimit);
      EXPECT_EQ(XVIOCode(buffer._Flush()), RC_FROM_SYSTEM(EFBIG));
    }
    // The file took part of the bytes; the rest is written by the next flush, none twice.
    EXPECT_GE(buffer._Flush(), 0);
    EXPECT_EQ(buffer.GetCurPos(), 30000);
  }
  EXPECT_EQ(FileBytes(path), bytes);
}

// The address space cannot hold a view of the whole raster: mapping mode then maps a view of each
// area it moves, with the same results, the same fault codes for a file cut short, and the same
// bytes in the file.
TEST(FileFaults, MappingModeWithoutRoomForTheRastersView) {
  xvtest::ScratchFolder folder;
  std::string path = folder.File("raster.raw");
  constexpr uint32_t kWidth = 4096, kHeight = 4096, kBand = 16;  // 64 MiB of 32-bit pixels
  DMappedFrameBuffer fb;
  std::vector<unsigned short> name = faults::WidePath(path);
  ASSERT_EQ(fb.SetUseReadWrite(0), 0);
  ASSERT_EQ(fb.Init(name.data(), kWidth * 4 * kBand), 0);
  xvtest::ViewRoom room(16u << 20);
  ASSERT_EQ(fb.InitStore(kWidth, kHeight, 32, 4), 0);
  for (uint32_t pass = 0; pass < 2; ++pass) {
    for (uint32_t top = 0; top < kHeight; top += kBand) {
      RECT band = {0, static_cast<int32_t>(top), static_cast<int32_t>(kWidth), static_cast<int32_t>(top + kBand)};
      DBitsData data = {};
      ASSERT_EQ(fb.LockRect(&band, pass == 0 ? FBLOCK_WRITE : FBLOCK_READ, &data), 0);
      uint32_t wrong = 0;
      for (uint32_t y = 0; y < kBand; ++y) {
        uint32_t* pixels = reinterpret_cast<uint32_t*>(data.bits + y * data.pitch);
        uint32_t value = (top + y) * 7919u;
        for (uint32_t x = 0; x < kWidth; ++x) {
          if (pass == 0) {
            pixels[x] = value + x;
          } else if (pixels[x] != value + x) {
            ++wrong;
          }
        }
      }
      ASSERT_EQ(wrong, 0u) << "band at row " << top;
      ASSERT_EQ(fb.UnlockRect(&data), 0);
    }
  }
  uint32_t row100[2] = {};
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pread(fd, row100, sizeof row100, off_t{kWidth} * 4 * 100), static_cast<ssize_t>(sizeof row100));
  close(fd);
  EXPECT_EQ(row100[0], 100 * 7919u);
  EXPECT_EQ(row100[1], 100 * 7919u + 1);
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  RECT band = {0, 64, static_cast<int32_t>(kWidth), 80};
  DBitsData data = {};
  EXPECT_EQ(fb.LockRect(&band, FBLOCK_READ, &data), XVIO_E_READ_FAULT);
  ASSERT_EQ(fb.LockRect(&band, FBLOCK_WRITE, &data), 0);
  EXPECT_EQ(fb.UnlockRect(&data), XVIO_E_WRITE_FAULT);
}

TEST(FileFaults, ReadOnlyFolder) {
  xvtest::ScratchFolder folder;
  std::string existing = folder.File("existing.bin");
  std::vector<unsigned char> bytes = Pattern(5000, 6);
  {
    DReadWriteFile file;
    ASSERT_EQ(file.Create(existing.c_str(), CREATE_NEW, kReadWrite, 0, 0), 0);
    ASSERT_EQ(file.Write(bytes.data(), 5000), 5000);
  }
  faults::ReadOnlyFolder readOnly(folder.Path());
  std::vector<unsigned short> wideFolder = faults::WidePath(folder.Path());
  DTempFile temp;
  EXPECT_EQ(XVIOCode(temp.Create(nullptr, wideFolder.data(), nullptr)), RC_FROM_SYSTEM(EROFS));
  DMappedFile mapped;
  int64_t result = mapped.Create(folder.File("new.bin").c_str(), CREATE_NEW, kReadWrite, 0, 0);
  EXPECT_EQ(XVIOCode(result), RC_FROM_SYSTEM(EROFS));
  EXPECT_EQ(static_cast<int32_t>(XVIOLow(result)), XVIO_E_INIT_FAILED);
  // The existing file opens for reading, not for writing, and its bytes are all there.
  DReadWriteFile file;
  EXPECT_EQ(XVIOCode(file.Create(existing.c_str(), OPEN_EXISTING, kReadWrite, 0, 0)), RC_FROM_SYSTEM(EROFS));
  ASSERT_EQ(file.Create(existing.c_str(), OPEN_EXISTING, XVIO_ACCESS_READ, 0, 0), 5000);
  std::vector<unsigned char> back(5000);
  EXPECT_EQ(file.Read(back.data(), 5000), 5000);
  EXPECT_EQ(back, bytes);
  DMappedFrameBuffer frame;
  std::vector<unsigned short> raster = faults::WidePath(folder.File("raster.raw"));
  EXPECT_NE(frame.Init(raster.data(), 65536), 0);
}

// Someone else cuts the file while a view is mapped: the copy faults, the call reports it, and
// the process and the stream go on.
TEST(FileFaults, FileCutUnderAMappedView) {
  xvtest::ScratchFolder folder;
  std::string path = folder.File("cut.bin");
  DMappedFile file;
  ASSERT_EQ(file.Create(path.c_str(), CREATE_ALWAYS, kReadWrite, 0, 0), 0);
  std::vector<unsigned char> bytes = Pattern(100000, 7);
  ASSERT_EQ(file.Write(bytes.data(), 100000), 100000);
  ASSERT_EQ(file.Seek(XVIO_SEEK_BEGIN, 70000), 70000);
  std::vector<unsigned char> back(20000);
  ASSERT_EQ(file.Read(back.data(), 1000), 1000);  // maps the view
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  int64_t read = file.Read(back.data(), 20000);
  EXPECT_EQ(XVIOCode(read), XVIO_E_READ_FAULT);
  int64_t written = file.Write(bytes.data(), 20000);
  EXPECT_EQ(XVIOCode(written), XVIO_E_WRITE_FAULT);
  // The stream still answers and closes cleanly: the view, the mapping and the file are released,
  // and the file's end is set at the data size again.
  EXPECT_EQ(file.GetDataSize(), 100000);
  EXPECT_EQ(file.Close(), 3);
  EXPECT_EQ(file.IsInited(), 0);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 100000);
}

}  // namespace
