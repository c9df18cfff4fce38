// DMappedFile: the moving window, growth by granularities, Close and Collapse on disk, reopening,
// renaming, clones, CopyFrom, failures, and the guard around copies.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "runtime/allocator_layout.h"
#include "stream_helpers.h"
#include "tests/support/mapped_views.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/system_calls.h"
#include "xvbase/comstream.h"
#include "xvbase/mappedfile.h"
#include "xvbase/memstream.h"

namespace {

constexpr int64_t kG = 65536;
constexpr int32_t kInvalidArgument = static_cast<int32_t>(0x82020001u);

// Exposes the window fields.
class WindowProbe : public DMappedFile {
 public:
  int64_t ViewStart() const { return m_ViewStart; }
  uint32_t ViewSize() const { return m_ViewSize; }
  uint32_t ViewLeft() const { return m_ViewLeft; }
  bool HasView() const { return m_View != nullptr; }
  uint32_t WindowSize() const { return m_WindowSize; }
  int64_t MapAt(int64_t pos) { return MapViewAt(pos); }
  void Unmap() { UnMapView(); }
};

// A private folder for each test, removed with what is left in it.
class MappedFileTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return scratch_.File(name); }

  static void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    if (!bytes.empty()) {
      ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    }
    std::fclose(file);
  }
  static std::vector<unsigned char> ReadFile(const std::string& path) {
    std::vector<unsigned char> bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    int c;
    while ((c = std::fgetc(file)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(file);
    return bytes;
  }
  static int64_t DiskSize(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
  }
  static int64_t OpenReadWrite(DMappedFile& stream, const std::string& path, uint32_t disposition = OPEN_ALWAYS) {
    return stream.Create(path.c_str(), disposition, XVIO_ACCESS_READ | XVIO_ACCESS_WRITE, FILE_SHARE_READ,
                         FILE_ATTRIBUTE_NORMAL);
  }
  static int64_t OpenRead(DMappedFile& stream, const std::string& path) {
    return stream.Create(path.c_str(), OPEN_EXISTING, XVIO_ACCESS_READ, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL);
  }

  xvtest::ScratchFolder scratch_{"xvmapped"};
  const std::string folder_ = scratch_.Path();
};

TEST_F(MappedFileTest, EmptyFileGetsOneGranularityAndCloseCutsToTheData) {
  std::string path = Path("empty");
  WindowProbe stream;
  EXPECT_EQ(stream.WindowSize(), 2 * kG);
  ASSERT_EQ(OpenReadWrite(stream, path), 0);
  EXPECT_EQ(stream.IsInited(), 1);
  EXPECT_EQ(stream.GetDataSize(), 0);
  EXPECT_EQ(stream.GetTotalSize(), kG);
  EXPECT_EQ(stream.GetAccessFlags(), XVIO_ACCESS_READ | XVIO_ACCESS_WRITE);
  EXPECT_EQ(stream.GetType(), XVIO_MappedFile);
  EXPECT_EQ(stream.IsFileIO(), 1);
  EXPECT_EQ(DiskSize(path), kG);
  ASSERT_EQ(stream.Write("0123456789", 10), 10);
  EXPECT_EQ(stream.GetDataSize(), 10);
  EXPECT_EQ(stream.GetTotalSize(), kG);
  EXPECT_EQ(stream.Close(), 3);  // view, mapping, file
  EXPECT_EQ(stream.IsInited(), 0);
  EXPECT_EQ(stream.GetDataSize(), 0);
  EXPECT_EQ(stream.GetAccessFlags(), 0u);
  EXPECT_EQ(ReadFile(path), std::vector<unsigned char>({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));
  EXPECT_EQ(stream.Close(), 0);

  // The record stays attached and is filled again; without a view Close releases two things.
  ASSERT_EQ(OpenReadWrite(stream, path), 10);
  EXPECT_EQ(stream.Close(), 2);
}

TEST_F(MappedFileTest, GrowthIsByWholeGranularities) {
  std::string path = Path("grow");
  WriteFile(path, Pattern(100));
  DMappedFile stream;
  ASSERT_EQ(OpenReadWrite(stream, path), 100);
  EXPECT_EQ(stream.GetTotalSize(), 100);
  ASSERT_EQ(stream.Seek(XVIO_SEEK_END, 0), 100);
  ASSERT_EQ(stream.Write("x", 1), 1);
  EXPECT_EQ(stream.GetTotalSize(), kG);
  EXPECT_EQ(stream.GetDataSize(), 101);

  struct Step {
    int64_t size, total, data;
  } steps[] = {
      {2 * kG, 3 * kG, 2 * kG},  // a multiple still gains one granularity
      {3 * kG, 3 * kG, 3 * kG},  // up to the mapping's length: no growth
      {3 * kG + 1, 4 * kG, 3 * kG + 1},
      {50, 4 * kG, 50},          // shrinking lowers only the data size
      {0, 4 * kG, 0},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(stream.SetNewSize(step.size), step.data) << step.size;
    EXPECT_EQ(stream.GetTotalSize(), step.total) << step.size;
    EXPECT_EQ(stream.GetDataSize(), step.data) << step.size;
    EXPECT_EQ(DiskSize(path), step.total) << step.size;
  }
  EXPECT_EQ(XVIOCode(stream.SetNewSize(-1)), kInvalidArgument);
}

TEST_F(MappedFileTest, SetNewSizePullsThePositionBack) {
  DMappedFile stream;
  ASSERT_EQ(OpenReadWrite(stream, Path("pull")), 0);
  std::vector<unsigned char> bytes = Pattern(3 * kG);
  ASSERT_EQ(stream.Write(bytes.data(), static_cast<uint32_t>(bytes.size())), 3 * kG);
  EXPECT_EQ(stream.SetNewSize(kG / 2), kG / 2);
  EXPECT_EQ(stream.GetCurPos(), kG / 2);
  unsigned char byte;
  EXPECT_EQ(XVIOCode(stream.Read(&byte, 1)), XVIO_E_TOO_LARGE);
  ASSERT_EQ(stream.Seek(XVIO_SEEK_END, -1), kG / 2 - 1);
  ASSERT_EQ(stream.Read(&byte, 1), 1);
  EXPECT_EQ(byte, bytes[kG / 2 - 1]);
}

TEST_F(MappedFileTest, SeekRule) {
  std::string path = Path("seek");
  WriteFile(path, Pattern(1000));
  DMappedFile stream;
  ASSERT_EQ(OpenReadWrite(stream, path), 1000);
  ASSERT_EQ(stream.Seek(XVIO_SEEK_BEGIN, 10), 10);
  struct Case {
    int32_t mode;
    int64_t offset;
    int64_t result;  // position, or the code in the upper half
  } cases[] = {
      {XVIO_SEEK_END, 0, 1000},
      {XVIO_SEEK_END, 1, XVIO_E_SEEK_POS},
      {XVIO_SEEK_BEGIN, -1, XVIO_E_SEEK_POS},
      {XVIO_SEEK_CURRENT, -1001, XVIO_E_SEEK_POS},
      {XVIO_SEEK_CURRENT, INT64_MAX, XVIO_E_SEEK_POS},
      {7, 0, XVIO_E_SEEK_MODE},
      {XVIO_SEEK_CURRENT, -500, 500},
      {XVIO_SEEK_END, -1000, 0},
  };
  for (const Case& c : cases) {
    int64_t before = stream.GetCurPos();
    int64_t result = stream.Seek(c.mode, c.offset);
    if (c.result >= 0) {
      EXPECT_EQ(result, c.result) << c.mode << " " << c.offset;
    } else {
      EXPECT_EQ(XVIOCode(result), c.result) << c.mode << " " << c.offset;
      EXPECT_EQ(XVIOLow(result), 0u);
      EXPECT_EQ(stream.GetCurPos(), before);
    }
  }
}

TEST_F(MappedFileTest, WindowPlacementAndLazyViews) {
  std::string path = Path("window");
  WriteFile(path, Pattern(3 * kG));
  WindowProbe stream;
  ASSERT_EQ(OpenReadWrite(stream, path), 3 * kG);
  struct Case {
    int64_t pos, start;
    uint32_t size;
  } cases[] = {
      {kG / 2, 0, 2 * kG},
      {kG, kG, 2 * kG},
      {5 * kG / 2, kG, 2 * kG},  // at most one granularity beyond the boundary: one earlier
      {2 * kG, kG, 2 * kG},
      {3 * kG, 2 * kG, kG},      // the end itself
  };
  for (const Case& c : cases) {
    ASSERT_EQ(stream.Seek(XVIO_SEEK_BEGIN, c.pos), c.pos);
    EXPECT_EQ(stream.ViewStart(), c.start) << c.pos;
    EXPECT_EQ(stream.ViewSize(), c.size) << c.pos;
    EXPECT_EQ(stream.ViewLeft(), c.size - (c.pos - c.start)) << c.pos;
    EXPECT_FALSE(stream.HasView()) << "Seek never maps, pos " << c.pos;
    // Mapping the view gives the bytes left in the window.
    EXPECT_EQ(stream.MapAt(c.pos), c.size - (c.pos - c.start)) << c.pos;
    EXPECT_TRUE(stream.HasView()) << c.pos;
    stream.Unmap();
  }
  // A transfer maps; a seek that keeps the window keeps the view; one that moves it drops it.
  ASSERT_EQ(stream.Seek(XVIO_SEEK_BEGIN, 10), 10);
  unsigned char byte;
  ASSERT_EQ(stream.Read(&byte, 1), 1);
  EXPECT_TRUE(stream.HasView());
  ASSERT_EQ(stream.Seek(XVIO_SEEK_BEGIN, kG - 1), kG - 1);
  EXPECT_TRUE(stream.HasView());
  ASSERT_EQ(stream.Seek(XVIO_SEEK_BEGIN, kG), kG);
  EXPECT_FALSE(stream.HasView());
  ASSERT_EQ(stream.Read(&byte, 1), 1);
  EXPECT_EQ(stream.FreeTempBuffers(), 0);
  EXPECT_FALSE(stream.HasView());
  EXPECT_EQ(stream.Read(&byte, 1), 1);
  EXPECT_EQ(byte, Pattern(3 * kG)[kG + 1]);
}

TEST_F(MappedFileTest, ReadsNeverPassTheDataSize) {
  DMappedFile stream;
  ASSERT_EQ(OpenReadWrite(stream, Path("short")), 0);
  std::vector<unsigned char> bytes = Pattern(1000);
  ASSERT_EQ(stream.Write(bytes.data(), 1000), 1000);  // the window reaches to kG
  ASSERT_EQ(stream.Seek(XVIO_SEEK_END, -4), 996);
  unsigned char buffer[10];
  int64_t result = stream.Read(buffer, 10);
  EXPECT_EQ(XVIOCode(result), XVIO_E_TOO_LARGE);
  EXPECT_EQ(XVIOLow(result), 4u);
  EXPECT_EQ(stream.GetCurPos(), 996);
  EXPECT_EQ(stream.Read(buffer, 4), 4);
  EXPECT_EQ(stream.Read(buffer, 0), 0);
  EXPECT_EQ(XVIOLow(stream.Read(buffer, 1)), 0u);
}

TEST_F(MappedFileTest, ReadCrossingWindowsReturnsEverything) {
  std::string path = Path("cross");
  std::vector<unsigned char> bytes = Pattern(5 * kG + 123);
  WriteFile(path, bytes);
  WindowProbe stream;
  ASSERT_EQ(OpenRead(stream, path), static_cast<int64_t>(bytes.size()));
  ASSERT_EQ(stream.Seek(XVIO_SEEK_BEGIN, kG + 7), kG + 7);
  std::vector<unsigned char> out(3 * kG);
  ASSERT_EQ(stream.Read(out.data(), 3 * kG), 3 * kG);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + kG + 7));
  EXPECT_EQ(stream.GetCurPos(), 4 * kG + 7);
  EXPECT_EQ(stream.ViewStart(), 4 * kG);
  EXPECT_EQ(stream.ViewLeft(), kG + 116);
  // Read in the 64 KiB calls of a sequential reader.
  ASSERT_EQ(stream.Seek(XVIO_SEEK_BEGIN, 0), 0);
  std::vector<unsigned char> all;
  unsigned char chunk[kG];
  int64_t result;
  while ((result = stream.Read(chunk, kG)) == kG) all.insert(all.end(), chunk, chunk + kG);
  EXPECT_EQ(XVIOCode(result), XVIO_E_TOO_LARGE);
  ASSERT_EQ(stream.Read(chunk, XVIOLow(result)), 123);
  all.insert(all.end(), chunk, chunk + 123);
  EXPECT_EQ(all, bytes);
}

// Transfers that start inside the last window of one of the larger views that windows are cut
// from (8 MiB of window starts, mapped one window longer so that the last window is whole), off
// any boundary, and end past the 8 MiB mark: inside that window's reach, at its end, in the next
// view and beyond. Each case opens the file afresh and first touches the start of the view, which
// the transfer then reuses; no other view of the file lies next to it.
TEST_F(MappedFileTest, TransfersFromTheLastWindowOfALargerView) {
  constexpr int64_t kBlock = 8 << 20;
  std::string path = Path("last-window");
  std::vector<unsigned char> model = Pattern(static_cast<size_t>(2 * kBlock + 3 * kG + 17), 7);
  WriteFile(path, model);
  struct Case {
    const char* what;
    bool write;
    int64_t pos;
    uint32_t count;
  } cases[] = {
      {"read over the 8 MiB mark, within the window", false, kBlock - 100, 1000},
      {"read to the window's end", false, kBlock - kG + 333, 2 * kG - 333},
      {"read into the next view", false, kBlock - 5, 3 * kG},
      {"read through the next view into the one after", false, kBlock - kG + 1, kBlock + kG},
      {"read from the second view's last window", false, 2 * kBlock - 77, 2 * kG},
      {"write over the 8 MiB mark, through the window", true, kBlock - 100, 1000},
      {"write to the window's end", true, kBlock - kG + 100, 2 * kG - 100},
      {"write into the next view", true, kBlock - 7, 3 * kG + 5},
      {"write through the next view into the one after", true, kBlock - kG + 1, kBlock + kG},
      {"write over the 16 MiB mark, through the window", true, 2 * kBlock - 77, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DMappedFile stream;
    ASSERT_EQ(OpenReadWrite(stream, path, OPEN_EXISTING), static_cast<int64_t>(model.size()));
    unsigned char probe;
    ASSERT_EQ(stream.RandomRead(&probe, 1, XVIO_SEEK_BEGIN, c.pos / kBlock * kBlock + 3 * kG), 1);
    ASSERT_EQ(stream.Seek(XVIO_SEEK_BEGIN, c.pos), c.pos);
    std::vector<unsigned char> buffer(c.count);
    if (c.write) {
      for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<unsigned char>(i * 31 + 5);
      ASSERT_EQ(stream.Write(buffer.data(), c.count), c.count);
      std::copy(buffer.begin(), buffer.end(), model.begin() + c.pos);
    } else {
      ASSERT_EQ(stream.Read(buffer.data(), c.count), c.count);
      EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), model.begin() + c.pos));
    }
    EXPECT_EQ(stream.GetCurPos(), c.pos + c.count);
    // The window the transfer ended in goes on serving the next one.
    unsigned char next[8];
    ASSERT_EQ(stream.Read(next, sizeof next), static_cast<int64_t>(sizeof next));
    EXPECT_TRUE(std::equal(next, next + sizeof next, model.begin() + c.pos + c.count));
    EXPECT_EQ(stream.GetDataSize(), static_cast<int64_t>(model.size()));
    if (c.write) {
      EXPECT_TRUE(Contents(stream) == model);
    }
  }
  EXPECT_TRUE(ReadFile(path) == model);
}

// Several MiB of random writes and reads at random places, checked against a plain vector and,
// after Close, against the file.
TEST_F(MappedFileTest, RandomTransfersMatchAModel) {
  std::string path = Path("model");
  std::mt19937 random(12345);
  std::vector<unsigned char> model;
  DMappedFile stream;
  ASSERT_EQ(OpenReadWrite(stream, path, CREATE_ALWAYS), 0);
  constexpr int64_t kLimit = 6 << 20;
  std::vector<unsigned char> buffer;
  for (int step = 0; step < 1500; ++step) {
    int64_t size = static_cast<int64_t>(model.size());
    int64_t pos = size == 0 || random() % 4 == 0 ? size : static_cast<int64_t>(random() % (size + 1));
    uint32_t count = random() % 3 == 0 ? random() % (3 * kG) : random() % 300;
    ASSERT_EQ(stream.Seek(XVIO_SEEK_BEGIN, pos), pos);
    bool write = size < kLimit && random() % 2 == 0;
    if (write) {
      buffer.resize(count);
      for (unsigned char& b : buffer) b = static_cast<unsigned char>(random());
      ASSERT_EQ(stream.Write(buffer.data(), count), count) << step;
      if (pos + count > size) model.resize(pos + count);
      std::copy(buffer.begin(), buffer.end(), model.begin() + pos);
    } else {
      buffer.assign(count, 0);
      int64_t result = stream.Read(buffer.data(), count);
      if (pos + count > size) {
        ASSERT_EQ(XVIOCode(result), XVIO_E_TOO_LARGE) << step;
        ASSERT_EQ(XVIOLow(result), static_cast<uint32_t>(size - pos)) << step;
        ASSERT_EQ(stream.GetCurPos(), pos);
        continue;
      }
      ASSERT_EQ(result, count) << step;
      ASSERT_TRUE(std::equal(buffer.begin(), buffer.end(), model.begin() + pos)) << step;
    }
    ASSERT_EQ(stream.GetCurPos(), pos + count) << step;
    ASSERT_EQ(stream.GetDataSize(), static_cast<int64_t>(model.size())) << step;
    ASSERT_GE(stream.GetTotalSize(), stream.GetDataSize());
    ASSERT_EQ(stream.GetTotalSize() % kG, 0) << step;
  }
  ASSERT_GT(model.size(), 2u << 20);
  EXPECT_EQ(Contents(stream), model);
  stream.Close();
  EXPECT_EQ(ReadFile(path), model);
}

// A stream and a clone over tens of MiB: writes small (through the view) and of a page or more
// (positioned), reads within and across windows, CopyFrom, growth, shrinking, Collapse and
// FreeTempBuffers at random places, many of them next to the 8 MiB boundaries of the larger
// views, all checked against a vector. The stream's window fields keep their rules throughout.
TEST_F(MappedFileTest, ManyViewsAndClonesMatchAModel) {
  constexpr int64_t kBlock = 8 << 20;
  constexpr int64_t kLimit = 5 * kBlock;
  std::string path = Path("views");
  // The file's bytes, which may reach past the data size after shrinking, and the data size.
  std::vector<unsigned char> model = Pattern(static_cast<size_t>(kBlock + kG + 17), 3);
  int64_t dataSize = static_cast<int64_t>(model.size());
  WriteFile(path, model);
  WindowProbe stream;
  ASSERT_EQ(OpenReadWrite(stream, path, OPEN_EXISTING), static_cast<int64_t>(model.size()));
  std::unique_ptr<XVIO> clone(stream.GetClonedIO(nullptr));
  ASSERT_NE(clone, nullptr);
  XVIO* actors[2] = {&stream, clone.get()};
  int64_t positions[2] = {0, 0};
  std::mt19937 random(2024);
  std::vector<unsigned char> buffer;
  auto somewhere = [&](int64_t size) -> int64_t {
    if (size == 0) return 0;
    if (random() % 2 == 0) return static_cast<int64_t>(random() % (size + 1));
    // Next to a boundary of the larger views.
    int64_t boundary = static_cast<int64_t>(random() % (size / kBlock + 1)) * kBlock;
    int64_t pos = boundary + static_cast<int64_t>(random() % (4 * kG)) - 2 * kG;
    return std::min(std::max<int64_t>(pos, 0), size);
  };
  auto someCount = [&]() -> uint32_t {
    switch (random() % 4) {
      case 0: return random() % 300;
      case 1: return 4096 + random() % 20000;
      case 2: return random() % (3 * kG);
      default: return static_cast<uint32_t>(kG - 40 + random() % 80);
    }
  };
  for (int step = 0; step < 1500; ++step) {
    int who = static_cast<int>(random() % 2);
    XVIO& io = *actors[who];
    int64_t size = dataSize;
    // Another actor's shrinking pulls this one's position back at its next operation.
    int64_t pos = std::min(positions[who], size);
    if (random() % 3 != 0) {
      pos = somewhere(size);
      ASSERT_EQ(io.Seek(XVIO_SEEK_BEGIN, pos), pos) << step;
    }
    uint32_t count = someCount();
    int op = static_cast<int>(random() % 20);
    if (op < 8 && size + count <= kLimit) {
      buffer.resize(count);
      for (unsigned char& b : buffer) b = static_cast<unsigned char>(random());
      if (op == 0) {
        DSizedMemoryBlock source;
        Fill(source, buffer);
        ASSERT_EQ(io.CopyFrom(&source, XVIO_SEEK_BEGIN, 0, count), count) << step;
      } else {
        ASSERT_EQ(io.Write(buffer.data(), count), count) << step;
      }
      if (pos + count > static_cast<int64_t>(model.size())) model.resize(static_cast<size_t>(pos + count));
      std::copy(buffer.begin(), buffer.end(), model.begin() + pos);
      pos += count;
      dataSize = std::max(dataSize, pos);
    } else if (op < 17) {
      buffer.assign(count, 0);
      int64_t result = io.Read(buffer.data(), count);
      if (pos + count > size) {
        ASSERT_EQ(XVIOCode(result), XVIO_E_TOO_LARGE) << step;
        ASSERT_EQ(XVIOLow(result), static_cast<uint32_t>(size - pos)) << step;
      } else {
        ASSERT_EQ(result, count) << step;
        ASSERT_TRUE(std::equal(buffer.begin(), buffer.end(), model.begin() + pos)) << step;
        pos += count;
      }
    } else if (op == 17) {
      int64_t target = random() % 2 == 0 ? size / 2 + static_cast<int64_t>(random() % kG) : size + count;
      if (target > kLimit) target = size / 2;
      ASSERT_EQ(io.SetNewSize(target), target) << step;
      // Shrinking leaves the bytes in the file: growing again brings them back.
      dataSize = target;
      if (target > static_cast<int64_t>(model.size())) model.resize(static_cast<size_t>(target), 0);
      pos = std::min(pos, target);
    } else if (op == 18) {
      ASSERT_EQ(io.Collapse(), size) << step;
      model.resize(static_cast<size_t>(size));
    } else {
      ASSERT_EQ(io.FreeTempBuffers(), 0) << step;
    }
    positions[who] = pos;
    ASSERT_EQ(io.GetCurPos(), pos) << step;
    ASSERT_EQ(io.GetDataSize(), dataSize) << step;
    ASSERT_GE(io.GetTotalSize(), io.GetDataSize()) << step;
    if (who == 0) {
      ASSERT_EQ(stream.ViewStart() % kG, 0) << step;
      ASSERT_LE(stream.ViewStart(), pos) << step;
      ASSERT_EQ(stream.ViewSize(), std::min<int64_t>(2 * kG, stream.GetTotalSize() - stream.ViewStart())) << step;
      ASSERT_EQ(stream.ViewLeft(), stream.ViewSize() - (pos - stream.ViewStart())) << step;
    }
  }
  model.resize(static_cast<size_t>(dataSize));
  EXPECT_EQ(Contents(*clone), model);
  clone.reset();
  stream.Close();
  EXPECT_EQ(ReadFile(path), model);
}

// A file whose length is not a multiple of the granularity is mapped at exactly that length: a
// write or copy of a page or more that ends right at the file's end overwrites without growing.
TEST_F(MappedFileTest, PositionedWritesUpToTheFilesEnd) {
  constexpr int64_t kSize = 3 * kG + 100;
  constexpr uint32_t kCount = 5000;
  std::string sourcePath = Path("end-source");
  std::vector<unsigned char> bytes = Pattern(kCount, 3);
  WriteFile(sourcePath, bytes);
  enum class Op { Write, CopyFromMapped, CopyFromMemory };
  for (Op op : {Op::Write, Op::CopyFromMapped, Op::CopyFromMemory}) {
    SCOPED_TRACE(static_cast<int>(op));
    std::string path = Path("to-the-end");
    std::vector<unsigned char> model = Pattern(kSize, 1);
    WriteFile(path, model);
    DMappedFile stream;
    ASSERT_EQ(OpenReadWrite(stream, path, OPEN_EXISTING), kSize);
    ASSERT_EQ(stream.GetTotalSize(), kSize);
    ASSERT_EQ(stream.Seek(XVIO_SEEK_END, -static_cast<int64_t>(kCount)), kSize - kCount);
    DMappedFile mapped;
    ASSERT_EQ(OpenRead(mapped, sourcePath), kCount);
    DSizedMemoryBlock memory;
    Fill(memory, bytes);
    switch (op) {
      case Op::Write: EXPECT_EQ(stream.Write(bytes.data(), kCount), kCount); break;
      case Op::CopyFromMapped: EXPECT_EQ(stream.CopyFrom(&mapped, XVIO_SEEK_BEGIN, 0, kCount), kCount); break;
      case Op::CopyFromMemory: EXPECT_EQ(stream.CopyFrom(&memory, XVIO_SEEK_BEGIN, 0, kCount), kCount); break;
    }
    EXPECT_EQ(stream.GetCurPos(), kSize);
    EXPECT_EQ(stream.GetTotalSize(), kSize);
    std::copy(bytes.begin(), bytes.end(), model.end() - kCount);
    EXPECT_TRUE(Contents(stream) == model);
  }
}

TEST_F(MappedFileTest, SequentialAppendsGrowAndLandOnDisk) {
  std::string path = Path("append");
  DMappedFile stream;
  ASSERT_EQ(OpenReadWrite(stream, path), 0);
  std::vector<unsigned char> model;
  for (int i = 0; i < 20000; ++i) {
    unsigned char record[37];
    for (size_t j = 0; j < sizeof record; ++j) record[j] = static_cast<unsigned char>(i * 7 + j);
    ASSERT_EQ(stream.Write(record, sizeof record), static_cast<int64_t>(sizeof record));
    model.insert(model.end(), record, record + sizeof record);
  }
  int64_t size = static_cast<int64_t>(model.size());
  EXPECT_EQ(stream.GetDataSize(), size);
  EXPECT_EQ(stream.GetTotalSize(), (size / kG + 1) * kG);
  stream.Close();
  EXPECT_EQ(ReadFile(path), model);
}

TEST_F(MappedFileTest, CollapseCutsFileAndMapping) {
  std::string path = Path("collapse");
  DMappedFile stream;
  ASSERT_EQ(OpenReadWrite(stream, path), 0);
  std::vector<unsigned char> bytes = Pattern(kG + 300);
  ASSERT_EQ(stream.Write(bytes.data(), static_cast<uint32_t>(bytes.size())), kG + 300);
  EXPECT_EQ(stream.GetTotalSize(), 2 * kG);
  EXPECT_EQ(stream.Collapse(), kG + 300);
  EXPECT_EQ(stream.GetTotalSize(), kG + 300);
  EXPECT_EQ(DiskSize(path), kG + 300);
  EXPECT_EQ(stream.GetCurPos(), kG + 300);
  // The stream goes on working after the remap: it grows again, reads and writes across it.
  ASSERT_EQ(stream.Write("tail", 4), 4);
  EXPECT_EQ(stream.GetTotalSize(), 2 * kG);
  bytes.insert(bytes.end(), {'t', 'a', 'i', 'l'});
  EXPECT_EQ(Contents(stream), bytes);
  EXPECT_EQ(stream.Collapse(), kG + 304);
  EXPECT_EQ(stream.Collapse(), kG + 304);  // nothing beyond the data: nothing to do
  stream.Close();
  EXPECT_EQ(ReadFile(path), bytes);

  // An empty stream cannot be mapped at length 0 and keeps its mapping.
  DMappedFile empty;
  ASSERT_EQ(OpenReadWrite(empty, Path("collapse-empty")), 0);
  EXPECT_EQ(empty.Collapse(), kG);
  EXPECT_EQ(empty.IsInited(), 1);
  empty.Close();
  EXPECT_EQ(DiskSize(Path("collapse-empty")), 0);
}

// The file's own calls, in order: flushes and size changes.
std::vector<std::string>& FileCalls() {
  static std::vector<std::string> calls;
  return calls;
}

int RecordedFsync(int fd) {
  FileCalls().push_back("flush");
  return xvplat::kCLibraryCalls.fsync(fd);
}

int RecordedFtruncate(int fd, off_t size) {
  FileCalls().push_back("cut to " + std::to_string(size));
  return xvplat::kCLibraryCalls.ftruncate(fd, size);
}

// What was written through the views reaches the file before the file is cut back under them.
TEST_F(MappedFileTest, CollapseFlushesTheFileBeforeCuttingIt) {
  DMappedFile stream;
  ASSERT_EQ(OpenReadWrite(stream, Path("flush")), 0);
  std::vector<unsigned char> bytes = Pattern(kG + 300);
  ASSERT_EQ(stream.Write(bytes.data(), 100), 100);  // through the view
  ASSERT_EQ(stream.Write(bytes.data() + 100, kG + 200), kG + 200);
  FileCalls().clear();
  {
    xvtest::SystemCallStandIns calls;
    calls->fsync = RecordedFsync;
    calls->ftruncate = RecordedFtruncate;
    ASSERT_EQ(stream.Collapse(), kG + 300);
  }
  EXPECT_EQ(FileCalls(), (std::vector<std::string>{"flush", "cut to " + std::to_string(kG + 300)}));
  EXPECT_EQ(ReadFile(Path("flush")), bytes);
}

TEST_F(MappedFileTest, ReadOnlyStreams) {
  std::string path = Path("ro");
  WriteFile(path, Pattern(5000));
  DMappedFile stream;
  ASSERT_EQ(OpenRead(stream, path), 5000);
  EXPECT_EQ(stream.GetAccessFlags(), XVIO_ACCESS_READ);
  EXPECT_EQ(stream.GetTotalSize(), 5000);
  DSizedMemoryBlock source;
  Fill(source, Pattern(10));
  EXPECT_EQ(XVIOCode(stream.Write("x", 1)), XVIO_E_ACCESS_MODE);
  EXPECT_EQ(XVIOCode(stream.SetNewSize(10)), XVIO_E_ACCESS_MODE);
  EXPECT_EQ(XVIOCode(stream.Collapse()), XVIO_E_ACCESS_MODE);
  EXPECT_EQ(XVIOCode(stream.CopyFrom(&source, XVIO_SEEK_BEGIN, 0, 10)), XVIO_E_ACCESS_MODE);
  EXPECT_EQ(Contents(stream), Pattern(5000));
  EXPECT_EQ(stream.Close(), 3);
  EXPECT_EQ(DiskSize(path), 5000);

  std::string emptyPath = Path("ro-empty");
  WriteFile(emptyPath, {});
  int64_t result = OpenRead(stream, emptyPath);
  EXPECT_LT(result, 0);
  EXPECT_EQ(static_cast<uint32_t>(XVIOCode(result)) >> 16, 0x83F4u);
  EXPECT_EQ(static_cast<int32_t>(XVIOLow(result)), XVIO_E_CRITICAL);
  EXPECT_EQ(stream.IsInited(), 0);
}

TEST_F(MappedFileTest, ClosedStreams) {
  DMappedFile never;
  unsigned char byte = 0;
  EXPECT_EQ(never.Close(), 0);
  EXPECT_EQ(never.FreeTempBuffers(), 0);
  EXPECT_EQ(never.GetDataSize(), 0);
  EXPECT_EQ(never.GetTotalSize(), 0);
  EXPECT_EQ(never.GetAccessFlags(), 0u);
  EXPECT_EQ(never.IsInited(), 0);
  int64_t info = 0;
  EXPECT_EQ(never.GetClonedIO(&info), nullptr);
  EXPECT_EQ(XVIOCode(info), XVIO_E_NOT_INITIALISED);
  EXPECT_EQ(XVIOLow(info), 0u);

  DMappedFile closed;
  ASSERT_EQ(OpenReadWrite(closed, Path("closed")), 0);
  closed.Close();
  DSizedMemoryBlock source;
  Fill(source, Pattern(10));
  for (DMappedFile* stream : {&never, &closed}) {
    EXPECT_EQ(XVIOCode(stream->Seek(XVIO_SEEK_BEGIN, 0)), XVIO_E_NOT_INITIALISED);
    EXPECT_EQ(XVIOCode(stream->Read(&byte, 1)), XVIO_E_NOT_INITIALISED);
    EXPECT_EQ(XVIOCode(stream->Write(&byte, 1)), XVIO_E_NOT_INITIALISED);
    EXPECT_EQ(XVIOCode(stream->SetNewSize(5)), XVIO_E_NOT_INITIALISED);
    EXPECT_EQ(XVIOCode(stream->Collapse()), XVIO_E_NOT_INITIALISED);
    EXPECT_EQ(XVIOCode(stream->CopyFrom(&source, XVIO_SEEK_BEGIN, 0, 1)), XVIO_E_NOT_INITIALISED);
    EXPECT_EQ(XVIOCode(stream->ReopenFileForReading(Path("closed").c_str())), XVIO_E_NOT_INITIALISED);
    EXPECT_EQ(XVIOCode(stream->RenameOpenedFile(Path("closed").c_str(), Path("x").c_str())),
              XVIO_E_NOT_INITIALISED);
  }
}

TEST_F(MappedFileTest, CreateFailures) {
  DMappedFile stream;
  EXPECT_EQ(XVIOCode(stream.Create(Path("a").c_str(), OPEN_ALWAYS, 4, 0, 0)), XVIO_E_ACCESS_MODE);

  int64_t missing = OpenRead(stream, Path("missing"));
  EXPECT_EQ(XVIOCode(missing), RC_FROM_SYSTEM(ENOENT));
  EXPECT_EQ(static_cast<int32_t>(XVIOLow(missing)), XVIO_E_INIT_FAILED);
  EXPECT_EQ(stream.IsInited(), 0);
  EXPECT_EQ(stream.GetAccessFlags(), 0u);
  unsigned char byte;
  EXPECT_EQ(XVIOCode(stream.Read(&byte, 1)), XVIO_E_NOT_INITIALISED);

  int64_t folder = OpenReadWrite(stream, folder_);
  EXPECT_EQ(static_cast<int32_t>(XVIOLow(folder)), XVIO_E_INIT_FAILED);

  // A new file that cannot be given its first granularity: the reason comes back.
  {
    xvtest::FileSizeLimit limit(1000);
    int64_t full = OpenReadWrite(stream, Path("limited"));
    EXPECT_EQ(XVIOCode(full), RC_FROM_SYSTEM(EFBIG));
    EXPECT_EQ(static_cast<int32_t>(XVIOLow(full)), XVIO_E_CRITICAL);
    EXPECT_EQ(stream.IsInited(), 0);
  }

  // Creating the record fails first; a later Create reuses a record that exists.
  xv::SetAllocationFailureCountdown(0);
  DMappedFile fresh;
  EXPECT_EQ(XVIOCode(OpenReadWrite(fresh, Path("b"))), XVIO_E_OUT_OF_MEMORY);
  xv::SetAllocationFailureCountdown(-1);
  ASSERT_EQ(OpenReadWrite(fresh, Path("b")), 0);
  xv::SetAllocationFailureCountdown(0);
  int64_t info = 0;
  EXPECT_EQ(fresh.GetClonedIO(&info), nullptr);
  EXPECT_EQ(XVIOCode(info), XVIO_E_OUT_OF_MEMORY);
  xv::SetAllocationFailureCountdown(-1);
  EXPECT_EQ(OpenReadWrite(fresh, Path("b")), 0);
}

TEST_F(MappedFileTest, CreateDispositions) {
  std::string path = Path("disp");
  WriteFile(path, Pattern(300));
  DMappedFile stream;
  EXPECT_EQ(static_cast<int32_t>(XVIOLow(OpenReadWrite(stream, path, CREATE_NEW))), XVIO_E_INIT_FAILED);
  EXPECT_EQ(OpenReadWrite(stream, path, OPEN_EXISTING), 300);
  EXPECT_EQ(OpenReadWrite(stream, path, TRUNCATE_EXISTING), 0);
  EXPECT_EQ(OpenReadWrite(stream, Path("new"), CREATE_NEW), 0);
  stream.Close();
  EXPECT_EQ(DiskSize(Path("new")), 0);
}

TEST_F(MappedFileTest, Reopen) {
  std::string path = Path("reopen");
  WriteFile(path, Pattern(100));
  DMappedFile stream;
  ASSERT_EQ(OpenReadWrite(stream, path), 100);
  ASSERT_EQ(stream.Seek(XVIO_SEEK_BEGIN, 50), 50);
  EXPECT_EQ(stream.ReopenFileForWriting(path.c_str()), 0);
  EXPECT_EQ(stream.GetCurPos(), 50);  // nothing was closed
  EXPECT_EQ(stream.ReopenFileForReading(path.c_str()), 100);
  EXPECT_EQ(stream.GetAccessFlags(), XVIO_ACCESS_READ);
  EXPECT_EQ(stream.GetCurPos(), 0);
  EXPECT_EQ(stream.ReopenFileForReading(path.c_str()), 0);
  EXPECT_EQ(XVIOCode(stream.Write("x", 1)), XVIO_E_ACCESS_MODE);
  EXPECT_EQ(stream.ReopenFileForWriting(path.c_str()), 100);
  EXPECT_EQ(stream.Write("x", 1), 1);

  // The new open fails and so does opening the same name again as before: that failure comes
  // back and the stream is closed.
  int64_t result = stream.ReopenFileForReading(Path("nowhere").c_str());
  EXPECT_EQ(XVIOCode(result), RC_FROM_SYSTEM(ENOENT));
  EXPECT_EQ(static_cast<int32_t>(XVIOLow(result)), XVIO_E_INIT_FAILED);
  EXPECT_EQ(stream.IsInited(), 0);
}

// A file that can be opened for reading but not for writing: the read-only open comes back and
// the result carries the reason. Without privileges a mode of 0400 does it; the superuser is
// refused writing to a running program.
TEST_F(MappedFileTest, ReopenFailureRestoresTheOldAccess) {
  std::string path = Path("keep");
  WriteFile(path, Pattern(100));
  chmod(path.c_str(), 0400);
  if (geteuid() == 0) {
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    path.assign(self, static_cast<size_t>(length));
  }
  int probe = open(path.c_str(), O_RDWR);
  if (probe >= 0) {
    close(probe);
    GTEST_SKIP() << "no file here refuses writing";
  }
  int32_t refusal = RC_FROM_SYSTEM(errno);
  DMappedFile stream;
  int64_t size = OpenRead(stream, path);
  ASSERT_GT(size, 0);
  int64_t result = stream.ReopenFileForWriting(path.c_str());
  EXPECT_EQ(XVIOCode(result), XVIO_E_ACCESS_MODE);
  EXPECT_EQ(static_cast<int32_t>(XVIOLow(result)), refusal);
  EXPECT_EQ(stream.IsInited(), 1);
  EXPECT_EQ(stream.GetAccessFlags(), XVIO_ACCESS_READ);
  EXPECT_EQ(stream.GetDataSize(), size);
}

TEST_F(MappedFileTest, RenameOpenedFile) {
  std::string from = Path("from"), to = Path("to"), taken = Path("taken");
  WriteFile(from, Pattern(700));
  WriteFile(taken, Pattern(1));
  DMappedFile stream;
  ASSERT_EQ(OpenReadWrite(stream, from), 700);
  ASSERT_EQ(stream.Write("ab", 2), 2);
  EXPECT_EQ(stream.RenameOpenedFile(from.c_str(), to.c_str()), 700);
  EXPECT_EQ(DiskSize(from), -1);
  EXPECT_EQ(DiskSize(to), 700);
  EXPECT_EQ(stream.GetAccessFlags(), XVIO_ACCESS_READ | XVIO_ACCESS_WRITE);
  unsigned char head[2];
  ASSERT_EQ(stream.Read(head, 2), 2);
  EXPECT_EQ(head[0], 'a');

  int64_t result = stream.RenameOpenedFile(to.c_str(), taken.c_str());
  EXPECT_EQ(XVIOCode(result), RC_FROM_SYSTEM(EEXIST));
  EXPECT_EQ(static_cast<int32_t>(XVIOLow(result)), XVIO_E_ACCESS_MODE);
  EXPECT_EQ(stream.IsInited(), 1);
  EXPECT_EQ(stream.GetDataSize(), 700);
  EXPECT_EQ(DiskSize(taken), 1);
}

std::vector<unsigned short> Wide(const std::string& ascii, std::initializer_list<unsigned short> tail = {}) {
  std::vector<unsigned short> units(ascii.begin(), ascii.end());
  units.insert(units.end(), tail);
  units.push_back(0);
  return units;
}

TEST_F(MappedFileTest, WideNamesAreUtf8OnDisk) {
  std::vector<unsigned short> name = Wide(folder_ + "/caf", {0xE9});
  std::vector<unsigned short> renamed = Wide(folder_ + "/euro", {0x20AC});
  DMappedFile stream;
  ASSERT_EQ(stream.Create(name.data(), CREATE_NEW, XVIO_ACCESS_MASK, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL), 0);
  ASSERT_EQ(stream.Write("wide", 4), 4);
  EXPECT_EQ(stream.ReopenFileForReading(name.data()), 4);
  EXPECT_EQ(stream.ReopenFileForWriting(name.data()), 4);
  EXPECT_EQ(stream.RenameOpenedFile(name.data(), renamed.data()), 4);
  stream.Close();
  EXPECT_EQ(DiskSize(Path("euro\xE2\x82\xAC")), 4);
  EXPECT_EQ(DiskSize(Path("caf\xC3\xA9")), -1);

  // Names that have no UTF-8 form are refused like names that cannot be opened.
  std::vector<unsigned short> lone = Wide(folder_ + "/x", {0xD800});
  int64_t result = stream.Create(lone.data(), CREATE_NEW, XVIO_ACCESS_MASK, 0, 0);
  EXPECT_EQ(static_cast<int32_t>(XVIOLow(result)), XVIO_E_INIT_FAILED);
  result = stream.Create(static_cast<const unsigned short*>(nullptr), OPEN_EXISTING, XVIO_ACCESS_READ, 0, 0);
  EXPECT_EQ(static_cast<int32_t>(XVIOLow(result)), XVIO_E_INIT_FAILED);
  ASSERT_EQ(stream.Create(renamed.data(), OPEN_EXISTING, XVIO_ACCESS_MASK, 0, 0), 4);
  result = stream.RenameOpenedFile(renamed.data(), lone.data());
  EXPECT_EQ(static_cast<int32_t>(XVIOLow(result)), XVIO_E_ACCESS_MODE);
  EXPECT_EQ(stream.IsInited(), 1);
}

TEST_F(MappedFileTest, ClonesShareTheFile) {
  std::string path = Path("clones");
  std::vector<unsigned char> bytes = Pattern(3 * kG);
  WriteFile(path, bytes);
  auto* stream = new DMappedFile;
  ASSERT_EQ(OpenReadWrite(*stream, path), 3 * kG);
  ASSERT_EQ(stream->Seek(XVIO_SEEK_BEGIN, 100), 100);
  int64_t info = -1;
  XVIO* clone = stream->GetClonedIO(&info);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(info, 3 * kG);
  EXPECT_EQ(clone->GetCurPos(), 0);
  EXPECT_EQ(clone->GetDataSize(), 3 * kG);
  EXPECT_EQ(clone->IsCloneOf(stream), 1);
  EXPECT_EQ(clone->GetType(), XVIO_MappedFile);

  // Each has its own position and view; writes of one are read by the other.
  ASSERT_EQ(stream->Write("XYZ", 3), 3);
  unsigned char got[3];
  ASSERT_EQ(clone->Seek(XVIO_SEEK_BEGIN, 100), 100);
  ASSERT_EQ(clone->Read(got, 3), 3);
  EXPECT_EQ(std::string(got, got + 3), "XYZ");
  EXPECT_EQ(stream->GetCurPos(), 103);

  // The clone grows the file; the first stream's old window notices at its next transfer.
  ASSERT_EQ(clone->Seek(XVIO_SEEK_END, 0), 3 * kG);
  std::vector<unsigned char> more = Pattern(kG + 5, 3);
  ASSERT_EQ(clone->Write(more.data(), static_cast<uint32_t>(more.size())), kG + 5);
  EXPECT_EQ(stream->GetDataSize(), 4 * kG + 5);
  std::vector<unsigned char> tail(more.size());
  ASSERT_EQ(stream->RandomRead(tail.data(), static_cast<uint32_t>(tail.size()), XVIO_SEEK_BEGIN, 3 * kG),
            kG + 5);
  EXPECT_EQ(tail, more);

  EXPECT_GT(xvtest::ViewsOf(path), 0);
  delete stream;  // the clone keeps the file open
  EXPECT_EQ(clone->GetDataSize(), 4 * kG + 5);
  ASSERT_EQ(clone->Seek(XVIO_SEEK_BEGIN, 100), 100);
  ASSERT_EQ(clone->Read(got, 3), 3);
  EXPECT_EQ(got[0], 'X');
  EXPECT_EQ(DiskSize(path), 5 * kG);
  EXPECT_EQ(clone->FreeTempBuffers(), 0);
  EXPECT_EQ(xvtest::ViewsOf(path), 0);  // the first stream's view went with it, the clone's on request
  ASSERT_EQ(clone->Read(got, 3), 3);
  delete clone;  // the last owner closes, cutting the file to its data
  EXPECT_EQ(DiskSize(path), 4 * kG + 5);
  EXPECT_EQ(xvtest::ViewsOf(path), 0);
}

TEST_F(MappedFileTest, ClonesAfterAnotherCollapsedOrClosed) {
  std::string path = Path("stale");
  DMappedFile stream;
  ASSERT_EQ(OpenReadWrite(stream, path), 0);
  std::vector<unsigned char> bytes = Pattern(3 * kG);
  ASSERT_EQ(stream.Write(bytes.data(), static_cast<uint32_t>(bytes.size())), 3 * kG);
  std::unique_ptr<XVIO> clone(stream.GetClonedIO(nullptr));
  ASSERT_NE(clone, nullptr);
  ASSERT_EQ(clone->Seek(XVIO_SEEK_END, 0), 3 * kG);
  unsigned char byte;
  ASSERT_EQ(clone->RandomRead(&byte, 1, XVIO_SEEK_END, -1), 1);

  // The stream shrinks the data and collapses: the clone's position past the end comes back to it,
  // and its writes land in the new mapping, not in a view of the old one.
  ASSERT_EQ(stream.SetNewSize(kG), kG);
  ASSERT_EQ(stream.Collapse(), kG);
  ASSERT_EQ(clone->Write("end", 3), 3);
  EXPECT_EQ(clone->GetCurPos(), kG + 3);
  EXPECT_EQ(stream.GetDataSize(), kG + 3);
  stream.Close();
  EXPECT_EQ(XVIOCode(clone->Read(&byte, 1)), XVIO_E_NOT_INITIALISED);
  std::vector<unsigned char> expected(bytes.begin(), bytes.begin() + kG);
  expected.insert(expected.end(), {'e', 'n', 'd'});
  EXPECT_EQ(ReadFile(path), expected);

  // The record opens another file: the clone's views of the old one are not used again.
  std::string other = Path("other");
  std::vector<unsigned char> otherBytes = Pattern(3 * kG, 9);
  WriteFile(other, otherBytes);
  ASSERT_EQ(OpenReadWrite(stream, other, OPEN_EXISTING), 3 * kG);
  EXPECT_EQ(Contents(*clone), otherBytes);
  ASSERT_EQ(clone->Seek(XVIO_SEEK_BEGIN, 10), 10);
  ASSERT_EQ(clone->Write("new", 3), 3);
  clone.reset();
  stream.Close();
  EXPECT_EQ(ReadFile(path), expected);
  otherBytes[10] = 'n';
  otherBytes[11] = 'e';
  otherBytes[12] = 'w';
  EXPECT_EQ(ReadFile(other), otherBytes);
}

TEST_F(MappedFileTest, CopyFromGoesStraightIntoTheView) {
  std::vector<unsigned char> bytes = Pattern(3 * kG + 11, 5);
  DSizedMemoryBlock source;
  Fill(source, bytes);
  ASSERT_EQ(source.Seek(XVIO_SEEK_BEGIN, 9), 9);
  DMappedFile stream;
  ASSERT_EQ(OpenReadWrite(stream, Path("copy")), 0);
  ASSERT_EQ(stream.Write("head", 4), 4);
  EXPECT_EQ(stream.CopyFrom(&source, XVIO_SEEK_BEGIN, 1, 3 * kG + 10), 3 * kG + 10);
  EXPECT_EQ(source.GetCurPos(), 9);
  EXPECT_EQ(stream.GetCurPos(), 3 * kG + 14);
  EXPECT_EQ(stream.GetDataSize(), 3 * kG + 14);
  std::vector<unsigned char> expected = {'h', 'e', 'a', 'd'};
  expected.insert(expected.end(), bytes.begin() + 1, bytes.end());
  EXPECT_EQ(Contents(stream), expected);

  EXPECT_EQ(stream.CopyFrom(&source, XVIO_SEEK_BEGIN, 0, 0), 0);
  EXPECT_EQ(stream.CopyFrom(&source, XVIO_SEEK_BEGIN, 0, -5), 0);
  EXPECT_EQ(stream.CopyFrom(&source, 9, 0, 0), 0);  // nothing to copy: the source is not even sought
  EXPECT_EQ(source.GetCurPos(), 9);
  EXPECT_EQ(XVIOCode(stream.CopyFrom(&stream, XVIO_SEEK_BEGIN, 0, 5)), XVIO_E_UNSUPPORTED);
  EXPECT_EQ(XVIOCode(stream.CopyFrom(nullptr, XVIO_SEEK_BEGIN, 0, 5)), kInvalidArgument);

  // A failing source: the position of both streams comes back; the growth stays.
  ASSERT_EQ(stream.Seek(XVIO_SEEK_BEGIN, 2), 2);
  int64_t result = stream.CopyFrom(&source, XVIO_SEEK_END, -10, 20);
  EXPECT_EQ(XVIOCode(result), XVIO_E_TOO_LARGE);
  EXPECT_EQ(stream.GetCurPos(), 2);
  EXPECT_EQ(source.GetCurPos(), 9);
  EXPECT_EQ(XVIOCode(stream.CopyFrom(&source, 9, 0, 20)), XVIO_E_SEEK_MODE);

  // A clone as the source, reading another region of the same file.
  std::unique_ptr<XVIO> clone(stream.GetClonedIO(nullptr));
  ASSERT_EQ(stream.Seek(XVIO_SEEK_END, 0), 3 * kG + 14);
  EXPECT_EQ(stream.CopyFrom(clone.get(), XVIO_SEEK_BEGIN, 0, 2 * kG), 2 * kG);
  std::vector<unsigned char> copied(2 * kG);
  ASSERT_EQ(stream.RandomRead(copied.data(), 2 * kG, XVIO_SEEK_BEGIN, 3 * kG + 14), 2 * kG);
  EXPECT_TRUE(std::equal(copied.begin(), copied.end(), expected.begin()));
}

TEST_F(MappedFileTest, GrowthFailureKeepsTheOldMapping) {
  DMappedFile stream;
  ASSERT_EQ(OpenReadWrite(stream, Path("limit")), 0);
  ASSERT_EQ(stream.Write("abc", 3), 3);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limited = saved;
  limited.rlim_cur = 2 * kG;
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  int64_t result = stream.SetNewSize(3 * kG);
  std::vector<unsigned char> bytes = Pattern(3 * kG);
  int64_t written = stream.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);

  EXPECT_EQ(XVIOCode(result), RC_FROM_SYSTEM(EFBIG));
  EXPECT_EQ(static_cast<int32_t>(XVIOLow(result)), XVIO_E_CRITICAL);
  EXPECT_EQ(XVIOCode(written), RC_FROM_SYSTEM(EFBIG));
  EXPECT_EQ(stream.IsInited(), 1);
  EXPECT_EQ(stream.GetDataSize(), 3);
  EXPECT_EQ(stream.GetTotalSize(), kG);
  EXPECT_EQ(stream.GetCurPos(), 3);
  ASSERT_EQ(stream.Write("d", 1), 1);
  EXPECT_EQ(Contents(stream), std::vector<unsigned char>({'a', 'b', 'c', 'd'}));
}

// The file is cut short underneath an open stream: transfers through the stale pages fault,
// the guard turns that into a result code, and the process goes on.
TEST_F(MappedFileTest, FaultsWhileCopyingBecomeResultCodes) {
  std::string path = Path("cut");
  std::vector<unsigned char> bytes = Pattern(2 * kG);
  WriteFile(path, bytes);
  DMappedFile stream;
  ASSERT_EQ(OpenReadWrite(stream, path), 2 * kG);
  std::vector<unsigned char> buffer(kG);
  ASSERT_EQ(stream.Read(buffer.data(), 100), 100);  // the view is mapped
  ASSERT_EQ(truncate(path.c_str(), 0), 0);

  EXPECT_EQ(stream.Read(buffer.data(), 100), XVIOFailure(XVIO_E_READ_FAULT));
  EXPECT_EQ(stream.GetCurPos(), 100);
  EXPECT_EQ(stream.Write(buffer.data(), 100), XVIOFailure(XVIO_E_WRITE_FAULT));
  EXPECT_EQ(stream.GetCurPos(), 100);
  // A read of a whole granularity (still inside the window) stops at the fault as well.
  EXPECT_EQ(stream.Read(buffer.data(), kG), XVIOFailure(XVIO_E_READ_FAULT));

  // A bad caller buffer faults the same way, on a healthy file.
  std::string healthy = Path("healthy");
  WriteFile(healthy, bytes);
  DMappedFile other;
  ASSERT_EQ(OpenReadWrite(other, healthy), 2 * kG);
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  EXPECT_EQ(other.Read(page, 16), XVIOFailure(XVIO_E_READ_FAULT));
  EXPECT_EQ(other.Write(page, 16), XVIOFailure(XVIO_E_WRITE_FAULT));
  EXPECT_EQ(other.GetCurPos(), 0);
  munmap(page, 4096);
  EXPECT_EQ(Contents(other), bytes);
}

// Transfers larger than the rest of the window, which take more than one piece: a fault gives the
// read code for reads and the write code for writes. A read keeps the position after the last
// whole piece; a write (one positioned write, checked against the file's length first) keeps it
// where it was.
TEST_F(MappedFileTest, FaultsOnTheChunkedPath) {
  constexpr int64_t kStart = 2 * kG - 50;  // the window [kG, 3 kG) has kG + 50 bytes left
  constexpr uint32_t kCount = kG + 100;    // the rest of the window, then 50 bytes of the next
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  struct Case {
    const char* what;
    bool write;
    int64_t cutTo;      // the file's new length, or -1 to keep it and pass a bad buffer instead
    int64_t position;   // where the stream is left
  } cases[] = {
      {"read, second piece past the cut", false, 3 * kG, 3 * kG},
      {"read, first piece past the cut", false, 0, kStart},
      {"read into a buffer bad after the first piece", false, -1, 3 * kG},
      {"write past the cut", true, 3 * kG, kStart},
      {"write from a buffer bad after the first piece", true, -1, kStart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = Path("chunked");
    std::vector<unsigned char> bytes = Pattern(4 * kG, 1);
    WriteFile(path, bytes);
    WindowProbe stream;
    ASSERT_EQ(OpenReadWrite(stream, path, OPEN_EXISTING), 4 * kG);
    ASSERT_EQ(stream.Seek(XVIO_SEEK_BEGIN, kStart), kStart);
    ASSERT_EQ(stream.ViewLeft(), kG + 50u);
    unsigned char probe;
    ASSERT_EQ(stream.Read(&probe, 1), 1);  // maps the view
    ASSERT_EQ(stream.Seek(XVIO_SEEK_BEGIN, kStart), kStart);
    // A buffer of kCount bytes whose pages from the first piece's end on cannot be touched.
    size_t spare = (kG + 50) / page * page + 2 * page;
    unsigned char* area = static_cast<unsigned char*>(
        mmap(nullptr, spare + kCount, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    unsigned char* buffer = area + spare - (kG + 50);  // the first piece ends on a page boundary
    std::memset(buffer, 0x77, kG + 50);
    if (c.cutTo >= 0) {
      ASSERT_EQ(truncate(path.c_str(), c.cutTo), 0);
    } else {
      ASSERT_EQ(mprotect(area + spare, kCount, PROT_NONE), 0);
    }
    int64_t result = c.write ? stream.Write(buffer, kCount) : stream.Read(buffer, kCount);
    EXPECT_EQ(result, XVIOFailure(c.write ? XVIO_E_WRITE_FAULT : XVIO_E_READ_FAULT));
    EXPECT_EQ(stream.GetCurPos(), c.position);
    EXPECT_EQ(stream.GetDataSize(), 4 * kG);
    if (!c.write && c.position == 3 * kG) {
      EXPECT_TRUE(std::equal(buffer, buffer + kG + 50, bytes.begin() + kStart));
    }
    munmap(area, spare + kCount);
    stream.Close();
  }
}

// A view that cannot be mapped part of the way through a transfer longer than the larger views:
// views reaching past 12 MiB are refused. A read or a CopyFrom fails with the mapping's code pair
// and leaves both positions and the data size as they were (a position of 0 too); once views map
// again, the same transfer succeeds. A write of a page or more needs no view to land, so it either
// succeeds whole or fails the same way.
TEST_F(MappedFileTest, AViewRefusedInTheMiddleOfALongTransfer) {
  constexpr int64_t kBlock = 8 << 20;
  constexpr uint64_t kReach = kBlock + kBlock / 2;
  constexpr uint32_t kCount = 2 * kBlock;
  const int64_t refused = XVIOCodePair(RC_FROM_SYSTEM(ENOMEM), XVIO_E_FAILURE);
  enum class Op { Read, CopyFrom, Write };
  const struct {
    Op op;
    int64_t start;
  } cases[] = {{Op::Read, kG + 5}, {Op::Read, 0}, {Op::CopyFrom, kG + 5}, {Op::CopyFrom, 0}, {Op::Write, kG + 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.op) << " from " << c.start);
    std::string path = Path("refused");
    std::vector<unsigned char> model = Pattern(3 * kBlock, 4);
    WriteFile(path, model);
    std::vector<unsigned char> bytes = Pattern(kCount + 9, 8);
    DSizedMemoryBlock source;
    Fill(source, bytes);
    ASSERT_EQ(source.Seek(XVIO_SEEK_BEGIN, 3), 3);
    std::vector<unsigned char> buffer(kCount);
    DMappedFile stream;
    ASSERT_EQ(OpenReadWrite(stream, path, OPEN_EXISTING), 3 * kBlock);
    ASSERT_EQ(stream.Seek(XVIO_SEEK_BEGIN, c.start), c.start);
    auto transfer = [&]() -> int64_t {
      switch (c.op) {
        case Op::Read: return stream.Read(buffer.data(), kCount);
        case Op::CopyFrom: return stream.CopyFrom(&source, XVIO_SEEK_BEGIN, 9, kCount);
        case Op::Write: return stream.Write(bytes.data() + 9, kCount);
      }
      return 0;
    };
    int64_t result;
    {
      xvtest::ViewRoom room(SIZE_MAX, kReach);
      result = transfer();
    }
    if (c.op == Op::Write && result == kCount) {
      EXPECT_EQ(stream.GetCurPos(), c.start + kCount);
    } else {
      EXPECT_EQ(result, refused);
      EXPECT_EQ(stream.GetCurPos(), c.start);
      EXPECT_EQ(source.GetCurPos(), 3);
      EXPECT_EQ(stream.GetDataSize(), 3 * kBlock);
      ASSERT_EQ(stream.Seek(XVIO_SEEK_BEGIN, c.start), c.start);
      ASSERT_EQ(transfer(), kCount);
      EXPECT_EQ(stream.GetCurPos(), c.start + kCount);
    }
    if (c.op == Op::Read) {
      EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), model.begin() + c.start));
    } else {
      std::copy(bytes.begin() + 9, bytes.end(), model.begin() + c.start);
    }
    EXPECT_TRUE(Contents(stream) == model);
  }
}

// Without room for the larger views, each window is mapped on its own, the short ones at the end
// of a file too, and the stream reads and writes as before.
TEST_F(MappedFileTest, WindowsMapAloneWithoutRoomForTheLargerViews) {
  std::string path = Path("no-room");
  std::vector<unsigned char> model = Pattern(3 * kG + 100, 6);
  WriteFile(path, model);
  DMappedFile stream;
  ASSERT_EQ(OpenReadWrite(stream, path, OPEN_EXISTING), 3 * kG + 100);
  xvtest::ViewRoom room(2 * kG);
  EXPECT_TRUE(Contents(stream) == model);
  ASSERT_EQ(stream.Seek(XVIO_SEEK_BEGIN, kG - 10), kG - 10);
  ASSERT_EQ(stream.Write("across", 6), 6);
  ASSERT_EQ(stream.Seek(XVIO_SEEK_END, -30), 3 * kG + 70);
  ASSERT_EQ(stream.Write("at the end", 10), 10);
  std::copy_n("across", 6, model.begin() + kG - 10);
  std::copy_n("at the end", 10, model.begin() + 3 * kG + 70);
  EXPECT_TRUE(Contents(stream) == model);
}

// A memory source that cuts a file short the first time it is read, before it copies.
class CuttingSource : public DSizedMemoryBlock {
 public:
  explicit CuttingSource(std::string path) : m_Path(std::move(path)) {}
  int64_t Read(void* buffer, uint32_t count) override {
    if (!m_Cut && truncate(m_Path.c_str(), 0) != 0) return XVIOFailure(XVIO_E_FAILURE);
    m_Cut = true;
    return DSizedMemoryBlock::Read(buffer, count);
  }

 private:
  std::string m_Path;
  bool m_Cut = false;
};

// CopyFrom into a file cut short underneath, before the copy or by the source's own Read: sources
// whose Read would copy into the view unguarded (memory, COM, any other kind) end with the write
// code, both positions come back, and the stream goes on. A mapped source reads into the view
// under its own guard and reports the fault as its read fault.
TEST_F(MappedFileTest, CopyFromIntoAFileCutShort) {
  std::vector<unsigned char> bytes = Pattern(3 * kG, 2);
  std::string sourcePath = Path("source");
  WriteFile(sourcePath, bytes);
  std::string path = Path("cut-copy");
  enum class Source { Memory, Com, Mapped, Cutting };
  struct Case {
    Source source;
    int64_t count;
    int32_t code;
  } cases[] = {
      {Source::Memory, 100, XVIO_E_WRITE_FAULT},  {Source::Memory, 2 * kG + 5, XVIO_E_WRITE_FAULT},
      {Source::Com, 100, XVIO_E_WRITE_FAULT},     {Source::Com, 2 * kG + 5, XVIO_E_WRITE_FAULT},
      {Source::Mapped, 100, XVIO_E_READ_FAULT},   {Source::Mapped, 2 * kG + 5, XVIO_E_WRITE_FAULT},
      {Source::Cutting, 100, XVIO_E_WRITE_FAULT}, {Source::Cutting, 2 * kG + 5, XVIO_E_WRITE_FAULT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "source " << static_cast<int>(c.source) << ", " << c.count << " bytes");
    DSizedMemoryBlock memory;
    Fill(memory, bytes);
    IStream* com = SHCreateMemStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_NE(com, nullptr);
    DIStreamBlock adapter;
    ASSERT_EQ(adapter.Create(com, XVIO_ACCESS_READ), static_cast<int64_t>(bytes.size()));
    com->Release();
    DMappedFile mapped;
    ASSERT_EQ(OpenRead(mapped, sourcePath), static_cast<int64_t>(bytes.size()));
    CuttingSource cutting(path);
    Fill(cutting, bytes);
    XVIO* sources[] = {&memory, &adapter, &mapped, &cutting};
    XVIO* source = sources[static_cast<int>(c.source)];
    ASSERT_EQ(source->Seek(XVIO_SEEK_BEGIN, 7), 7);

    WriteFile(path, Pattern(4 * kG, 3));
    DMappedFile stream;
    ASSERT_EQ(OpenReadWrite(stream, path, OPEN_EXISTING), 4 * kG);
    ASSERT_EQ(stream.Seek(XVIO_SEEK_BEGIN, 10), 10);
    unsigned char probe;
    ASSERT_EQ(stream.Read(&probe, 1), 1);  // maps the view
    if (c.source != Source::Cutting) {
      ASSERT_EQ(truncate(path.c_str(), 0), 0);
    }
    EXPECT_EQ(stream.CopyFrom(source, XVIO_SEEK_BEGIN, 0, c.count), XVIOFailure(c.code));
    EXPECT_EQ(stream.GetCurPos(), 11);
    EXPECT_EQ(source->GetCurPos(), 7);
    EXPECT_EQ(stream.GetDataSize(), 4 * kG);
    // Growing the file again makes it whole: the stream copies as before.
    ASSERT_EQ(stream.SetNewSize(5 * kG), 5 * kG);
    ASSERT_EQ(stream.CopyFrom(source, XVIO_SEEK_BEGIN, 0, c.count), c.count);
    std::vector<unsigned char> copied(static_cast<size_t>(c.count));
    ASSERT_EQ(stream.RandomRead(copied.data(), static_cast<uint32_t>(c.count), XVIO_SEEK_BEGIN, 11), c.count);
    EXPECT_TRUE(std::equal(copied.begin(), copied.end(), bytes.begin()));
  }

  // The mapped source's file is the one cut short: its read fault, under a page and above.
  for (int64_t count : {int64_t{100}, 2 * kG + 5}) {
    SCOPED_TRACE(testing::Message() << "source cut, " << count << " bytes");
    WriteFile(sourcePath, bytes);
    DMappedFile source;
    ASSERT_EQ(OpenRead(source, sourcePath), static_cast<int64_t>(bytes.size()));
    unsigned char probe;
    ASSERT_EQ(source.Read(&probe, 1), 1);  // maps its view
    DMappedFile stream;
    ASSERT_EQ(OpenReadWrite(stream, path, CREATE_ALWAYS), 0);
    ASSERT_EQ(truncate(sourcePath.c_str(), 0), 0);
    EXPECT_EQ(stream.CopyFrom(&source, XVIO_SEEK_BEGIN, 0, count), XVIOFailure(XVIO_E_READ_FAULT));
    EXPECT_EQ(stream.GetCurPos(), 0);
    EXPECT_EQ(source.GetCurPos(), 1);
  }
}

// The error copy_file_range fails with, for one scope.
int& CopyRangeError() {
  static int error = 0;
  return error;
}

ssize_t RefusedCopyFileRange(int, loff_t*, int, loff_t*, size_t, unsigned int) {
  errno = CopyRangeError();
  return -1;
}

// CopyFrom another mapped file, where the system cannot copy between the two files (other file
// systems, or none that copies at all): the bytes go through memory and land all the same. An I/O
// error of the copy itself is the write fault, with both positions back where they were.
TEST_F(MappedFileTest, CopyFromAMappedFileTheSystemCannotCopy) {
  std::vector<unsigned char> bytes = Pattern(3 * kG, 5);
  std::string sourcePath = Path("other-fs");
  WriteFile(sourcePath, bytes);
  for (int error : {EXDEV, EINVAL, EOPNOTSUPP, ENOSYS, EIO}) {
    SCOPED_TRACE(error);
    DMappedFile source;
    ASSERT_EQ(OpenRead(source, sourcePath), 3 * kG);
    ASSERT_EQ(source.Seek(XVIO_SEEK_BEGIN, 11), 11);
    DMappedFile stream;
    ASSERT_EQ(OpenReadWrite(stream, Path("copied"), CREATE_ALWAYS), 0);
    ASSERT_EQ(stream.Write("head", 4), 4);
    int64_t result;
    {
      xvtest::SystemCallStandIns calls;
      CopyRangeError() = error;
      calls->copy_file_range = RefusedCopyFileRange;
      result = stream.CopyFrom(&source, XVIO_SEEK_BEGIN, 100, 2 * kG);
    }
    EXPECT_EQ(source.GetCurPos(), 11);
    if (error == EIO) {
      EXPECT_EQ(result, XVIOFailure(XVIO_E_WRITE_FAULT));
      EXPECT_EQ(stream.GetCurPos(), 4);
      continue;
    }
    EXPECT_EQ(result, 2 * kG);
    EXPECT_EQ(stream.GetCurPos(), 2 * kG + 4);
    std::vector<unsigned char> expected = {'h', 'e', 'a', 'd'};
    expected.insert(expected.end(), bytes.begin() + 100, bytes.begin() + 100 + 2 * kG);
    EXPECT_TRUE(Contents(stream) == expected);
  }
}

// A source that fails after the first chunk has been copied: the stream's position and the
// source's come back to where they were; the growth stays.
TEST_F(MappedFileTest, CopyFromFailingAfterTheFirstChunkRestoresThePosition) {
  WindowProbe stream;
  ASSERT_EQ(OpenReadWrite(stream, Path("partial")), 0);
  std::vector<unsigned char> head = Pattern(kG + 300, 4);
  ASSERT_EQ(stream.Write(head.data(), static_cast<uint32_t>(head.size())), kG + 300);
  ASSERT_EQ(stream.Seek(XVIO_SEEK_BEGIN, kG / 2), kG / 2);
  uint32_t firstChunk = stream.ViewLeft();
  DSizedMemoryBlock source;
  Fill(source, Pattern(firstChunk + 500, 5));
  ASSERT_EQ(source.Seek(XVIO_SEEK_BEGIN, 3), 3);
  int64_t result = stream.CopyFrom(&source, XVIO_SEEK_BEGIN, 0, firstChunk + 1000);
  EXPECT_EQ(XVIOCode(result), XVIO_E_TOO_LARGE);
  EXPECT_EQ(stream.GetCurPos(), kG / 2);
  EXPECT_EQ(source.GetCurPos(), 3);
  EXPECT_EQ(stream.GetDataSize(), kG / 2 + firstChunk + 1000);
  // The first chunk did land.
  std::vector<unsigned char> landed(firstChunk);
  ASSERT_EQ(stream.RandomRead(landed.data(), firstChunk, XVIO_SEEK_BEGIN, kG / 2), firstChunk);
  EXPECT_EQ(landed, Pattern(firstChunk, 5));
}

TEST_F(MappedFileTest, DeleteOnCloseFlag) {
  std::string path = Path("doc");
  DMappedFile stream;
  ASSERT_EQ(stream.Create(path.c_str(), CREATE_ALWAYS, XVIO_ACCESS_MASK, FILE_SHARE_READ,
                          FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY),
            0);
  EXPECT_EQ(DiskSize(path), kG);
  stream.Close();
  EXPECT_EQ(DiskSize(path), -1);
}

}  // namespace
