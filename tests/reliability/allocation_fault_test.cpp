// Every allocation of a scenario fails once, in turn, for each class that allocates: the call
// that meets the failure returns its documented code and changes nothing it says it keeps, and
// the object goes on working afterwards with nothing lost.
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "fault_helpers.h"
#include "xvbase/bitset.h"
#include "xvbase/callback.h"
#include "xvbase/comstream.h"
#include "xvbase/dstring.h"
#include "xvbase/dstringw.h"
#include "xvbase/filestream.h"
#include "xvbase/mappedfile.h"
#include "xvbase/mappedframebuffer.h"
#include "xvbase/memframebuffer.h"
#include "xvbase/memstream.h"
#include "xvbase/tempfile.h"
#include "xvbase/writebuffer.h"

namespace {

using Wide = std::basic_string<unsigned short>;

Wide W(const char* text) { return Wide(text, text + std::char_traits<char>::length(text)); }

Wide TextOf(const DStringW& s) {
  const unsigned short* data = s;
  return data ? Wide(data, s.GetLength()) : Wide();
}

// A string operation that either succeeds with `ok` (and the model changes) or meets the
// injected failure with E_OUTOFMEMORY (and the model stays).
template <class Op>
void Expect(int32_t ok, Op op, Wide& model, const Wide& after, const DStringW& s) {
  int32_t result = op();
  if (result == E_OUTOFMEMORY) {
    EXPECT_EQ(TextOf(s), model);
  } else {
    EXPECT_EQ(result, ok);
    model = after;
    EXPECT_EQ(TextOf(s), model);
  }
}

TEST(AllocationFaults, WideStringKeepsItsTextAndGoesOn) {
  faults::ForEachAllocationFailure([] {
    DStringW s;
    Wide model;
    Wide hello = W("hello");
    Expect(0, [&] { return s.Append(hello.c_str(), 5); }, model, W("hello"), s);
    Wide longer = W(" world, with enough units to need a larger buffer than before");
    Expect(0, [&] { return s.Append(longer.c_str(), -1); }, model, model + longer, s);
    Expect(0, [&] { return s.Insert(0, hello.c_str(), 5); }, model, hello + model, s);
    // Its own text, which goes through a temporary copy first.
    Wide self = model;
    Expect(0, [&] { return s.Append(static_cast<const unsigned short*>(s), -1); }, model, model + self, s);
    Expect(0, [&] { return s.Append('x', 40); }, model, model + Wide(40, 'x'), s);
    Expect(0, [&] { return s.FillChar('z', 100); }, model, Wide(100, 'z'), s);
    // Copy leaves the string empty when its append fails.
    int32_t copied = s.Copy(hello.c_str(), 5);
    if (copied == E_OUTOFMEMORY) {
      EXPECT_EQ(s.GetLength(), 0u);
      model.clear();
    } else {
      EXPECT_EQ(copied, 0);
      model = hello;
    }
    DStringW mid = s.Mid(1, 3);
    EXPECT_TRUE(TextOf(mid).empty() || TextOf(mid) == model.substr(1, 3));
    // Afterwards everything works again.
    xv::SetAllocationFailureCountdown(-1);
    ASSERT_EQ(s.Append(longer.c_str(), -1), 0);
    EXPECT_EQ(TextOf(s), model + longer);
  });
}

TEST(AllocationFaults, NarrowStringKeepsItsText) {
  faults::ForEachAllocationFailure([] {
    DString s;
    std::string model;
    for (int i = 0; i < 6; ++i) {
      std::string piece(10 + i * 13, char('a' + i));
      int32_t result = s.Append(piece.c_str(), -1);
      if (result == 0) model += piece;
      EXPECT_TRUE(result == 0 || result == E_OUTOFMEMORY);
      const char* data = s;
      EXPECT_EQ(data ? std::string(data, s.GetLength()) : std::string(), model);
    }
    xv::SetAllocationFailureCountdown(-1);
    ASSERT_EQ(s.Append("end", 3), 0);
    EXPECT_EQ(std::string(static_cast<const char*>(s)), model + "end");
  });
}

TEST(AllocationFaults, BitSetKeepsItsBits) {
  faults::ForEachAllocationFailure([] {
    DBitSet bits;
    std::vector<int> model;
    for (uint32_t bit : {3u, 40u, 500u, 9000u}) {
      // The result is the bit's previous value, or 0 when growing failed: the size tells.
      EXPECT_EQ(bits.SetWithGrow(bit, 1), 0);
      if (bits.GetSize() > bit) {
        model.resize(bit + 1, 0);
        model[bit] = 1;
      }
      ASSERT_EQ(bits.GetSize(), model.size());
      for (uint32_t i = 0; i < model.size(); i += 7) EXPECT_EQ(bits.Get(i), model[i]);
    }
    DBitSet copy;
    if (copy.CopyFrom(bits) == 1) {
      EXPECT_EQ(copy.GetNumberOfSet(), bits.GetNumberOfSet());
    }
    xv::SetAllocationFailureCountdown(-1);
    bits.SetWithGrow(10000, 1);
    EXPECT_EQ(bits.Get(10000), 1);
    EXPECT_EQ(bits.GetNumberOfSet(), 1u + std::count(model.begin(), model.end(), 1));
  });
}

// Writes `count` patterned bytes and keeps the model in step with what the stream accepted.
int64_t WritePattern(XVIO& stream, std::vector<unsigned char>& model, size_t count, unsigned char seed) {
  std::vector<unsigned char> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 3);
  int64_t position = stream.GetCurPos();
  int64_t result = stream.Write(bytes.data(), static_cast<uint32_t>(count));
  if (result >= 0) {
    if (model.size() < position + count) model.resize(position + count);
    std::copy(bytes.begin(), bytes.end(), model.begin() + position);
  } else {
    EXPECT_EQ(stream.GetCurPos(), position);
  }
  return result;
}

void ExpectContent(XVIO& stream, const std::vector<unsigned char>& model) {
  ASSERT_EQ(stream.GetDataSize(), static_cast<int64_t>(model.size()));
  std::vector<unsigned char> bytes(model.size());
  if (!model.empty()) {
    int64_t read = stream.RandomRead(bytes.data(), static_cast<uint32_t>(bytes.size()), XVIO_SEEK_BEGIN, 0);
    ASSERT_EQ(read, static_cast<int64_t>(model.size()));
  }
  EXPECT_EQ(bytes, model);
}

TEST(AllocationFaults, SizedMemoryBlockGrowsOrStaysAsItWas) {
  faults::ForEachAllocationFailure([] {
    DSizedMemoryBlock block;
    int64_t created = block.Create(0, 1000);
    if (created < 0) {
      EXPECT_EQ(XVIOCode(created), XVIO_E_OUT_OF_MEMORY);
      EXPECT_EQ(block.GetDataSize(), 0);
      xv::SetAllocationFailureCountdown(-1);
      ASSERT_EQ(block.Create(0, 1000), 0);
    }
    std::vector<unsigned char> model;
    for (int i = 0; i < 8; ++i) {
      int64_t result = WritePattern(block, model, 700 + i * 900, static_cast<unsigned char>(i));
      if (result < 0) {
        EXPECT_EQ(XVIOCode(result), XVIO_E_OUT_OF_MEMORY);
      }
      ExpectContent(block, model);
    }
    int64_t grown = block.SetNewSize(100000);
    if (grown < 0) {
      EXPECT_EQ(XVIOCode(grown), XVIO_E_OUT_OF_MEMORY);
    } else {
      model.resize(100000);
      std::vector<unsigned char> added(100000);
      block.RandomRead(added.data(), 100000, XVIO_SEEK_BEGIN, 0);
      std::copy(added.begin(), added.end(), model.begin());  // growth leaves its bytes unspecified
    }
    int64_t info = 0;
    XVIO* clone = block.GetClonedIO(&info);
    if (clone == nullptr) {
      EXPECT_EQ(XVIOCode(info), XVIO_E_OUT_OF_MEMORY);
    } else {
      ExpectContent(*clone, model);
      delete clone;
    }
    int64_t collapsed = block.Collapse();
    EXPECT_TRUE(collapsed >= static_cast<int64_t>(model.size()) || XVIOCode(collapsed) == XVIO_E_OUT_OF_MEMORY);
    xv::SetAllocationFailureCountdown(-1);
    ExpectContent(block, model);
    ASSERT_GE(block.Seek(XVIO_SEEK_END, 0), 0);
    ASSERT_GE(WritePattern(block, model, 5000, 99), 0);
    ExpectContent(block, model);
  });
}

TEST(AllocationFaults, FixedMemoryBlockAndItsClones) {
  std::vector<unsigned char> memory(4096, 7);
  faults::ForEachAllocationFailure([&] {
    DFixedMemoryBlock block;
    int64_t created = block.Create(memory.data(), 4096, XVIO_ACCESS_MASK);
    if (created < 0) {
      EXPECT_EQ(XVIOCode(created), XVIO_E_OUT_OF_MEMORY);
      EXPECT_EQ(block.GetAccessFlags(), 0u);
      return;
    }
    int64_t info = 0;
    XVIO* clone = block.GetClonedIO(&info);
    if (clone == nullptr) {
      EXPECT_EQ(XVIOCode(info), XVIO_E_OUT_OF_MEMORY);
    } else {
      EXPECT_EQ(info, 4096);
      delete clone;
    }
    EXPECT_EQ(block.GetDataSize(), 4096);
  });
}

constexpr size_t kWriteBufferSize = 65536;
constexpr size_t kTopUpLimit = 49152;  // larger writes flush and go straight through

TEST(AllocationFaults, WriteBufferLosesNoPendingByte) {
  faults::ForEachAllocationFailure([] {
    DSizedMemoryBlock target;
    if (target.Create(0, -2) != 0) return;  // the failure met the block's own set-up
    std::vector<unsigned char> model;
    {
      XVIO_WriteBuffer buffer(&target);
      // Writes that gather, that top the buffer up and flush it, and that go straight through.
      const size_t sizes[] = {20000, 30000, 30000, 70000, 40000, 49152, 100, 65536, 30000, 45000};
      for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        size_t count = sizes[i];
        std::vector<unsigned char> bytes(count);
        for (size_t k = 0; k < count; ++k) bytes[k] = static_cast<unsigned char>(i * 31 + k);
        size_t room = kWriteBufferSize - static_cast<size_t>(buffer.GetCurPos() - target.GetCurPos());
        int64_t result = buffer.Write(bytes.data(), static_cast<uint32_t>(count));
        if (result >= 0) {
          model.insert(model.end(), bytes.begin(), bytes.end());
          continue;
        }
        EXPECT_EQ(XVIOCode(result), XVIO_E_OUT_OF_MEMORY);
        // A failed top-up flush keeps the bytes that filled the buffer; the rest was not taken.
        if (count <= kTopUpLimit && count > room) model.insert(model.end(), bytes.begin(), bytes.begin() + room);
        EXPECT_EQ(buffer.GetCurPos(), static_cast<int64_t>(model.size()));
      }
      // A failed flush keeps the bytes for the next one.
      for (int attempt = 0; attempt < 3 && buffer._Flush() < 0; ++attempt) {
      }
      EXPECT_EQ(buffer.GetCurPos(), static_cast<int64_t>(model.size()));
    }
    ExpectContent(target, model);
  });
}

TEST(AllocationFaults, TemporaryFileOpensOrReportsAndCleansUp) {
  xvtest::ScratchFolder folder;
  std::vector<unsigned short> wideFolder = faults::WidePath(folder.Path());
  faults::ForEachAllocationFailure([&] {
    DTempFile file;
    DStringW name;
    int64_t created = file.Create(nullptr, wideFolder.data(), &name);
    if (created < 0) {
      EXPECT_EQ(name.GetLength(), 0u);
      EXPECT_EQ(file.IsInited(), 0);
      return;
    }
    std::vector<unsigned char> model;
    int64_t result = WritePattern(file, model, 200000, 5);
    EXPECT_TRUE(result >= 0 || XVIOCode(result) == XVIO_E_OUT_OF_MEMORY);
    int64_t info = 0;
    XVIO* clone = file.GetClonedIO(&info);
    if (clone != nullptr) {
      ExpectContent(*clone, model);
      delete clone;
    } else {
      EXPECT_EQ(XVIOCode(info), XVIO_E_OUT_OF_MEMORY);
    }
    ExpectContent(file, model);
  });
  // Every file made along the way was deleted on close.
  std::error_code ignored;
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path(), ignored));
}

TEST(AllocationFaults, MemoryFrameBufferKeepsItsStoreAndLocks) {
  faults::ForEachAllocationFailure([] {
    DMemFrameBuffer frame;
    if (frame.InitStore(40, 10, 1, 4) != 0) {
      xv::SetAllocationFailureCountdown(-1);
      ASSERT_EQ(frame.InitStore(40, 10, 1, 4), 0);
    }
    // A 1-bit area starting inside a byte gets a buffer of its own.
    RECT shifted{3, 0, 20, 4};
    DBitsData data{};
    int32_t result = frame.LockRect(&shifted, FBLOCK_READ | FBLOCK_WRITE, &data);
    if (result != 0) {
      EXPECT_EQ(result, XV_FB_OUT_OF_MEMORY);
      EXPECT_EQ(frame.GetLockedBlocksCount(), 2);
      return;
    }
    data.bits[0] = 0xFF;
    EXPECT_EQ(frame.UnlockRect(&data), 0);
    EXPECT_EQ(frame.GetLockedBlocksCount(), 2);
    // Replacing the store fails as a whole when memory runs out: the old one is kept.
    int32_t replaced = frame.InitStore(4000, 4000, 8, 4);
    EXPECT_TRUE(replaced == 0 || (replaced == XV_FB_OUT_OF_MEMORY && frame.GetWidth() == 40));
  });
}

TEST(AllocationFaults, MappedFrameBufferLocksOrRecordsNothing) {
  xvtest::ScratchFolder folder;
  std::vector<unsigned short> name = faults::WidePath(folder.File("raster.raw"));
  faults::ForEachAllocationFailure([&] {
    DMappedFrameBuffer frame;
    if (frame.Init(name.data(), 1 << 20) != 0 || frame.InitStore(64, 16, 8, 4) != 0) {
      xv::SetAllocationFailureCountdown(-1);
      ASSERT_EQ(frame.Init(name.data(), 1 << 20), 0);
      ASSERT_EQ(frame.InitStore(64, 16, 8, 4), 0);
    }
    RECT area{0, 0, 64, 8};
    DBitsData data{};
    int32_t result = frame.LockRect(&area, FBLOCK_WRITE, &data);
    if (result != 0) {
      EXPECT_EQ(result, XV_FB_OUT_OF_MEMORY);
      EXPECT_EQ(frame.GetLockedBlocksCount(), 2);
      return;
    }
    for (uint32_t y = 0; y < 8; ++y) std::fill_n(data.bits + y * data.pitch, 64, static_cast<unsigned char>(y + 1));
    ASSERT_EQ(frame.UnlockRect(&data), 0);
    xv::SetAllocationFailureCountdown(-1);
    DBitsData check{};
    ASSERT_EQ(frame.LockRect(&area, FBLOCK_READ, &check), 0);
    for (uint32_t y = 0; y < 8; ++y) EXPECT_EQ(check.bits[y * check.pitch + 63], y + 1);
    EXPECT_EQ(frame.UnlockRect(&check), 0);
  });
}

TEST(AllocationFaults, PlainFileStreamCopiesAndClones) {
  xvtest::ScratchFolder folder;
  std::string path = folder.File("plain.bin");
  std::vector<unsigned char> source(20000);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 7);
  faults::ForEachAllocationFailure([&] {
    DReadWriteFile file;
    int64_t created = file.Create(path.c_str(), CREATE_ALWAYS, XVIO_ACCESS_MASK, 0, 0);
    if (created < 0) {
      EXPECT_EQ(XVIOCode(created), XVIO_E_OUT_OF_MEMORY);
      return;
    }
    DFixedMemoryBlock from;
    if (from.Create(source.data(), static_cast<uint32_t>(source.size()), XVIO_ACCESS_READ) < 0) return;
    std::vector<unsigned char> model;
    int64_t copied = file.CopyFrom(&from, XVIO_SEEK_BEGIN, 0, 20000);
    if (copied >= 0) {
      EXPECT_EQ(copied, 20000);
      model = source;
    } else {
      EXPECT_EQ(XVIOCode(copied), XVIO_E_OUT_OF_MEMORY);  // the copy buffer
      EXPECT_EQ(file.GetCurPos(), 0);
    }
    int64_t info = 0;
    XVIO* clone = file.GetClonedIO(&info);
    if (clone == nullptr) {
      EXPECT_EQ(XVIOCode(info), XVIO_E_OUT_OF_MEMORY);
    } else {
      ExpectContent(*clone, model);
      delete clone;
    }
    ExpectContent(file, model);
  });
}

// A wide name whose UTF-8 copy cannot get memory: both file stream kinds report the conversion's
// ENOMEM, the same way, for every operation that takes a name; none of them reaches the system
// with a name it does not have.
template <class Stream>
void ExpectNameWithoutMemory(const char* kind) {
  SCOPED_TRACE(kind);
  xvtest::ScratchFolder folder;
  std::string path = folder.File("named.bin");
  ASSERT_TRUE(faults::WriteWholeFile(path, "bytes"));
  std::vector<unsigned short> wide = faults::WidePath(path);
  std::vector<unsigned short> renamed = faults::WidePath(folder.File("renamed.bin"));
  const int64_t unopened = XVIOCodePair(RC_FROM_SYSTEM(ENOMEM), XVIO_E_INIT_FAILED);
  enum Operation { kCreate, kReopen, kRename };
  struct Case {
    const char* what;
    Operation operation;
    int64_t failedAllocation;  // the allocation that fails, counted from the operation's start
    int64_t expected;
    bool openAfter;
  };
  const Case cases[] = {
      {"Create", kCreate, 0, unopened, false},
      // The name has no copy, so neither the new access nor the old one can be opened.
      {"ReopenFileForReading", kReopen, 0, unopened, false},
      {"RenameOpenedFile, existing name", kRename, 0, unopened, false},
      // The existing name is copied and opened again; the new one could not be.
      {"RenameOpenedFile, new name", kRename, 1, XVIOCodePair(RC_FROM_SYSTEM(ENOMEM), XVIO_E_ACCESS_MODE), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stream stream;
    if (c.operation != kCreate) {
      ASSERT_EQ(stream.Create(path.c_str(), OPEN_EXISTING, XVIO_ACCESS_MASK, 0, 0), 5);
    }
    xv::SetAllocationFailureCountdown(c.failedAllocation);
    int64_t result = 0;
    switch (c.operation) {
      case kCreate: result = stream.Create(wide.data(), OPEN_EXISTING, XVIO_ACCESS_MASK, 0, 0); break;
      case kReopen: result = stream.ReopenFileForReading(wide.data()); break;
      case kRename: result = stream.RenameOpenedFile(wide.data(), renamed.data()); break;
    }
    EXPECT_EQ(xv::InjectedAllocationFailures(), 1);
    xv::SetAllocationFailureCountdown(-1);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(stream.IsInited(), c.openAfter ? 1 : 0);
    EXPECT_EQ(faults::ReadWholeFile(path), "bytes");  // nothing renamed or cut
  }
}

TEST(AllocationFaults, FileStreamsReportAWideNameWithoutMemory) {
  ExpectNameWithoutMemory<DReadWriteFile>("plain file");
  ExpectNameWithoutMemory<DMappedFile>("mapped file");
}

TEST(AllocationFaults, ComStreamAdapterKeepsTheStreamWhole) {
  faults::ForEachAllocationFailure([] {
    IStream* stream = SHCreateMemStream(nullptr, 0);
    if (stream == nullptr) return;
    DIStreamBlock adapter;
    int64_t created = adapter.Create(stream, XVIO_ACCESS_MASK);
    stream->Release();  // the adapter holds its own reference
    ASSERT_EQ(created, 0);
    std::vector<unsigned char> model;
    for (int i = 0; i < 6; ++i) {
      int64_t result = WritePattern(adapter, model, 3000 + i * 5000, static_cast<unsigned char>(i));
      // A stream that cannot grow takes nothing and says E_OUTOFMEMORY.
      if (result < 0) {
        EXPECT_EQ(XVIOCode(result), E_OUTOFMEMORY);
      }
    }
    int64_t info = 0;
    XVIO* clone = adapter.GetClonedIO(&info);
    if (clone != nullptr) {
      ExpectContent(*clone, model);
      delete clone;
    }
    xv::SetAllocationFailureCountdown(-1);
    ExpectContent(adapter, model);
  });
}

// Copies between the two kinds run band by band; a band that cannot be locked frees the new
// store, and the next copy succeeds with every pixel.
TEST(AllocationFaults, FrameBufferCopyFailsWholeOrCopiesEveryPixel) {
  xvtest::ScratchFolder folder;
  std::vector<unsigned short> name = faults::WidePath(folder.File("copy.raw"));
  DMemFrameBuffer source;
  ASSERT_EQ(source.InitStore(50, 40, 8, 4), 0);
  RECT all{0, 0, 50, 40};
  DBitsData data{};
  ASSERT_EQ(source.LockRect(&all, FBLOCK_WRITE, &data), 0);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 50; ++x) data.bits[y * data.pitch + x] = static_cast<unsigned char>(x + 3 * y);
  }
  ASSERT_EQ(source.UnlockRect(&data), 0);
  auto samePixels = [&](DFrameBuffer& copy) {
    DBitsData read{};
    if (copy.LockRect(&all, FBLOCK_READ, &read) != 0) return false;
    bool same = true;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 50; ++x) same = same && read.bits[y * read.pitch + x] == static_cast<unsigned char>(x + 3 * y);
    }
    copy.UnlockRect(&read);
    return same;
  };
  faults::ForEachAllocationFailure([&] {
    DMappedFrameBuffer target;
    if (target.Init(name.data(), 50 * 8) != 0) return;  // bands of eight rows
    DCallback progress;
    int32_t result = target.Copy(&source, progress, 1);
    xv::SetAllocationFailureCountdown(-1);
    if (result != 0) {
      EXPECT_EQ(result, XV_FB_OUT_OF_MEMORY);
      DCallback again;
      ASSERT_EQ(target.Copy(&source, again, 1), 0);
    }
    EXPECT_TRUE(samePixels(target));
    DMemFrameBuffer back;
    ASSERT_EQ(back.Copy(&target, progress, 1), 0);
    EXPECT_TRUE(samePixels(back));
  });
}

}  // namespace
