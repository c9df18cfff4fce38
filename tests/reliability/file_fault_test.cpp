// File faults: files that cannot be created, writes past the file-size limit, a read-only folder
// and a file cut short under a mapped view. Each gives its documented code, keeps the bytes that
// were written before, and leaves the stream usable. Faults that change process-wide state (the
// size limit, the mount table) run in a child process.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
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
constexpr rlim_t kSizeLimit = 16384;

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

// In the child: a soft file-size limit, with SIGXFSZ ignored so that the write fails with EFBIG.
bool LimitFileSize(rlim_t limit) {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit current;
  if (getrlimit(RLIMIT_FSIZE, &current) != 0) return false;
  struct rlimit lowered{limit, current.rlim_max};
  return setrlimit(RLIMIT_FSIZE, &lowered) == 0;
}

bool LiftFileSizeLimit() {
  struct rlimit current;
  getrlimit(RLIMIT_FSIZE, &current);
  struct rlimit lifted{current.rlim_max, current.rlim_max};
  return setrlimit(RLIMIT_FSIZE, &lifted) == 0;
}

TEST(FileFaults, PlainFileWritePastTheSizeLimitKeepsWhatWasWritten) {
  xvtest::ScratchFolder folder;
  std::string path = folder.File("limited.bin");
  EXPECT_CHILD_PASSES([&] {
    DReadWriteFile file;
    if (file.Create(path.c_str(), CREATE_ALWAYS, kReadWrite, 0, 0) != 0) return 1;
    std::vector<unsigned char> first = Pattern(10000, 1), second = Pattern(10000, 2);
    if (file.Write(first.data(), 10000) != 10000) return 2;
    if (!LimitFileSize(kSizeLimit)) return faults::kSkipped;
    int64_t result = file.Write(second.data(), 10000);
    // The bytes up to the limit were moved, then the system refused the rest.
    if (XVIOCode(result) != RC_FROM_SYSTEM(EFBIG)) return 3;
    uint32_t moved = XVIOLow(result);
    if (moved != kSizeLimit - 10000) return 4;
    if (file.GetCurPos() != 10000 + int64_t(moved)) return 5;
    std::vector<unsigned char> expected = first;
    expected.insert(expected.end(), second.begin(), second.begin() + moved);
    if (FileBytes(path) != expected) return 6;
    // With room again the same stream writes on.
    if (!LiftFileSizeLimit()) return faults::kSkipped;
    if (file.Write(second.data() + moved, 10000 - moved) != 10000 - int64_t(moved)) return 7;
    expected.insert(expected.end(), second.begin() + moved, second.end());
    if (FileBytes(path) != expected) return 8;
    return 0;
  });
}

TEST(FileFaults, MappedFileGrowthPastTheSizeLimitKeepsTheStreamAndItsData) {
  xvtest::ScratchFolder folder;
  std::string path = folder.File("mapped.bin");
  EXPECT_CHILD_PASSES([&] {
    DMappedFile file;
    if (file.Create(path.c_str(), CREATE_ALWAYS, kReadWrite, 0, 0) != 0) return 1;
    std::vector<unsigned char> first = Pattern(10000, 3);
    if (file.Write(first.data(), 10000) != 10000) return 2;
    // The mapping already covers one granularity; growing past it needs a longer file.
    if (!LimitFileSize(65536)) return faults::kSkipped;
    std::vector<unsigned char> big = Pattern(100000, 4);
    int64_t result = file.Write(big.data(), 100000);
    if (result >= 0) return 3;
    if (static_cast<int32_t>(XVIOLow(result)) != XVIO_E_CRITICAL) return 4;
    if (file.IsInited() != 1 || file.GetDataSize() != 10000 || file.GetCurPos() != 10000) return 5;
    std::vector<unsigned char> back(10000);
    if (file.RandomRead(back.data(), 10000, XVIO_SEEK_BEGIN, 0) != 10000 || back != first) return 6;
    // Within the mapping it still writes, and Close cuts the file to the data written.
    if (file.Write(big.data(), 20000) != 20000) return 7;
    file.Close();
    std::vector<unsigned char> expected = first;
    expected.insert(expected.end(), big.begin(), big.begin() + 20000);
    if (FileBytes(path) != expected) return 8;
    return 0;
  });
}

TEST(FileFaults, WriteBufferKeepsPendingBytesUntilTheFileTakesThem) {
  xvtest::ScratchFolder folder;
  std::string path = folder.File("buffered.bin");
  EXPECT_CHILD_PASSES([&] {
    DReadWriteFile file;
    if (file.Create(path.c_str(), CREATE_ALWAYS, kReadWrite, 0, 0) != 0) return 1;
    std::vector<unsigned char> bytes = Pattern(30000, 5);
    {
      XVIO_WriteBuffer buffer(&file);
      if (buffer.Write(bytes.data(), 30000) != 30000) return 2;
      if (!LimitFileSize(kSizeLimit)) return faults::kSkipped;
      int64_t flushed = buffer._Flush();
      if (XVIOCode(flushed) != RC_FROM_SYSTEM(EFBIG)) return 3;
      if (!LiftFileSizeLimit()) return faults::kSkipped;
      // The file took part of the bytes; the rest is written by the next flush, none twice.
      if (buffer._Flush() < 0) return 4;
      if (buffer.GetCurPos() != 30000) return 5;
    }
    if (FileBytes(path) != bytes) return 6;
    return 0;
  });
}


// The address space cannot hold a view of the whole raster: mapping mode then maps a view of each
// area it moves, with the same results, the same fault codes for a file cut short, and the same
// bytes in the file. The limit is process-wide, so this runs in a child.
TEST(FileFaults, MappingModeWithoutRoomForTheRastersView) {
  xvtest::ScratchFolder folder;
  std::string path = folder.File("raster.raw");
  EXPECT_CHILD_PASSES([&] {
    constexpr uint32_t kWidth = 4096, kHeight = 4096, kBand = 16;  // 64 MiB of 32-bit pixels
    constexpr size_t kRaster = size_t{kWidth} * 4 * kHeight;
    DMappedFrameBuffer fb;
    std::vector<unsigned short> name = faults::WidePath(path);
    if (fb.SetUseReadWrite(0) != 0 || fb.Init(name.data(), kWidth * 4 * kBand) != 0) return 1;
    // Room for what is mapped now and 16 MiB more, far from the raster's 64 MiB.
    FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) return faults::kSkipped;
    std::fclose(statm);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (16u << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) return faults::kSkipped;
    void* probe = mmap(nullptr, kRaster, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe != MAP_FAILED) return faults::kSkipped;
    if (fb.InitStore(kWidth, kHeight, 32, 4) != 0) return 2;
    for (uint32_t pass = 0; pass < 2; ++pass) {
      for (uint32_t top = 0; top < kHeight; top += kBand) {
        RECT band = {0, static_cast<int32_t>(top), static_cast<int32_t>(kWidth), static_cast<int32_t>(top + kBand)};
        DBitsData data = {};
        if (fb.LockRect(&band, pass == 0 ? FBLOCK_WRITE : FBLOCK_READ, &data) != 0) return 3;
        for (uint32_t y = 0; y < kBand; ++y) {
          uint32_t* pixels = reinterpret_cast<uint32_t*>(data.bits + y * data.pitch);
          uint32_t value = (top + y) * 7919u;
          if (pass == 0) {
            for (uint32_t x = 0; x < kWidth; ++x) pixels[x] = value + x;
          } else {
            for (uint32_t x = 0; x < kWidth; ++x) {
              if (pixels[x] != value + x) return 4;
            }
          }
        }
        if (fb.UnlockRect(&data) != 0) return 5;
      }
    }
    uint32_t row100[2] = {};
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0 || pread(fd, row100, sizeof row100, off_t{kWidth} * 4 * 100) != sizeof row100) return 6;
    close(fd);
    if (row100[0] != 100 * 7919u || row100[1] != 100 * 7919u + 1) return 7;
    if (truncate(path.c_str(), 0) != 0) return 8;
    RECT band = {0, 64, static_cast<int32_t>(kWidth), 80};
    DBitsData data = {};
    if (fb.LockRect(&band, FBLOCK_READ, &data) != XVIO_E_READ_FAULT) return 9;
    if (fb.LockRect(&band, FBLOCK_WRITE, &data) != 0 || fb.UnlockRect(&data) != XVIO_E_WRITE_FAULT) return 10;
    return 0;
  });
}

// Root passes permission bits, so the read-only folder is a read-only mount.
TEST(FileFaults, ReadOnlyFolder) {
  xvtest::ScratchFolder folder;
  std::string existing = folder.File("existing.bin");
  EXPECT_CHILD_PASSES([&] {
    if (!faults::EnterPrivateMounts()) return faults::kSkipped;
    if (mount("tmpfs", folder.Path().c_str(), "tmpfs", 0, nullptr) != 0) return faults::kSkipped;
    std::vector<unsigned char> bytes = Pattern(5000, 6);
    {
      DReadWriteFile file;
      if (file.Create(existing.c_str(), CREATE_NEW, kReadWrite, 0, 0) != 0) return 1;
      if (file.Write(bytes.data(), 5000) != 5000) return 2;
    }
    if (mount(nullptr, folder.Path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return faults::kSkipped;
    std::vector<unsigned short> wideFolder = faults::WidePath(folder.Path());
    DTempFile temp;
    int64_t result = temp.Create(nullptr, wideFolder.data(), nullptr);
    if (XVIOCode(result) != RC_FROM_SYSTEM(EROFS)) return 3;
    DMappedFile mapped;
    result = mapped.Create(folder.File("new.bin").c_str(), CREATE_NEW, kReadWrite, 0, 0);
    if (XVIOCode(result) != RC_FROM_SYSTEM(EROFS) || static_cast<int32_t>(XVIOLow(result)) != XVIO_E_INIT_FAILED) return 4;
    // The existing file opens for reading, not for writing, and its bytes are all there.
    DReadWriteFile file;
    result = file.Create(existing.c_str(), OPEN_EXISTING, kReadWrite, 0, 0);
    if (XVIOCode(result) != RC_FROM_SYSTEM(EROFS)) return 5;
    if (file.Create(existing.c_str(), OPEN_EXISTING, XVIO_ACCESS_READ, 0, 0) != 5000) return 6;
    std::vector<unsigned char> back(5000);
    if (file.Read(back.data(), 5000) != 5000 || back != bytes) return 7;
    DMappedFrameBuffer frame;
    std::vector<unsigned short> raster = faults::WidePath(folder.File("raster.raw"));
    if (frame.Init(raster.data(), 65536) == 0) return 8;
    return 0;
  });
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
