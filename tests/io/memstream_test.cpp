// Memory streams: the fixed block's bounds and rights, the sized block's reserve rule, growth,
// Collapse, clones, allocation failures, and a random mix checked against a vector model.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "io/stream_helpers.h"
#include "platform/platform.h"
#include "runtime/allocator_layout.h"
#include "xvbase/memstream.h"

namespace {

// Turns injected allocation failures off on scope exit. A failed ASSERT returns from the test
// early, and without this guard the countdown would stay armed for the tests that run after it.
struct InjectionOff {
  ~InjectionOff() { xv::SetAllocationFailureCountdown(-1); }
};

// ---- DFixedMemoryBlock ----

TEST(FixedMemory, CreateChecksArgumentsAndLeavesTheStreamClosed) {
  unsigned char bytes[16] = {};
  struct Case {
    const void* data;
    uint32_t size;
    uint32_t access;
    int32_t code;
  };
  // A null pointer or a zero size fails as initialisation, while an access value with neither of
  // the two low bits set (0 or 4) fails as an access mode.
  const Case cases[] = {
      {nullptr, 16, 3, XVIO_E_INIT_FAILED},
      {bytes, 0, 3, XVIO_E_INIT_FAILED},
      {bytes, 16, 0, XVIO_E_ACCESS_MODE},
      {bytes, 16, 4, XVIO_E_ACCESS_MODE},
  };
  for (const Case& c : cases) {
    DFixedMemoryBlock block;
    ASSERT_EQ(block.Create(bytes, 16, 3), 16);  // an open block is closed by the failed Create
    EXPECT_EQ(XVIOCode(block.Create(c.data, c.size, c.access)), c.code);
    EXPECT_EQ(block.GetDataSize(), 0);
    EXPECT_EQ(block.GetAccessFlags(), 0u);
    EXPECT_EQ(block.GetDataPtr(), nullptr);
    EXPECT_EQ(XVIOCode(block.Read(bytes, 1)), XVIO_E_NOT_INITIALISED);
  }
  DFixedMemoryBlock masked;
  // Only the two low bits of the access argument are kept: 0xFFFFFFF2 ends in binary 10, so the
  // flags read back as 2.
  EXPECT_EQ(masked.Create(bytes, 16, 0xFFFFFFF2u), 16);
  EXPECT_EQ(masked.GetAccessFlags(), 2u);  // write does not add read for a caller's block
}

TEST(FixedMemory, AccessRightsAreChecked) {
  unsigned char bytes[16] = {1, 2, 3, 4};
  unsigned char out[4];
  // The source is readable and long enough, so the refusal of CopyFrom below can come only from
  // the target's missing write right.
  DSizedMemoryBlock source;
  Fill(source, Pattern(8));

  DFixedMemoryBlock readOnly;
  readOnly.Create(bytes, 16, XVIO_ACCESS_READ);
  EXPECT_EQ(XVIOCode(readOnly.Write(out, 1)), XVIO_E_ACCESS_MODE);
  EXPECT_EQ(XVIOCode(readOnly.CopyFrom(&source, 0, 0, 1)), XVIO_E_ACCESS_MODE);
  EXPECT_EQ(readOnly.Read(out, 4), 4);
  EXPECT_EQ(out[3], 4);

  DFixedMemoryBlock writeOnly;
  writeOnly.Create(bytes, 16, XVIO_ACCESS_WRITE);
  EXPECT_EQ(XVIOCode(writeOnly.Read(out, 1)), XVIO_E_ACCESS_MODE);
  // RandomRead needs the read right just as Read does, although it takes its own offset instead of
  // the current position.
  EXPECT_EQ(XVIOCode(writeOnly.RandomRead(out, 1, 0, 0)), XVIO_E_ACCESS_MODE);
  EXPECT_EQ(writeOnly.Write("xy", 2), 2);
  EXPECT_EQ(bytes[0], 'x');  // written in place, into the caller's block
}

TEST(FixedMemory, StaysWithinItsBlock) {
  unsigned char bytes[16] = {};
  const std::vector<unsigned char> data = Pattern(20, 7);
  DFixedMemoryBlock block;
  block.Create(bytes, 16, 3);
  // A result is either a plain count or an error pair with the code in the upper half and a detail
  // in the lower. Here 20 bytes do not fit in 16, so the write is refused whole: the detail gives
  // the 16 bytes of room, and neither the block nor the position changes.
  int64_t tooMuch = block.Write(data.data(), 20);
  EXPECT_EQ(XVIOCode(tooMuch), XVIO_E_TOO_LARGE);
  EXPECT_EQ(XVIOLow(tooMuch), 16u);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(block.GetCurPos(), 0);
  EXPECT_EQ(XVIOCode(block.SetNewSize(8)), XVIO_E_UNSUPPORTED);
  // A fixed block has no spare reserve to give back, so Collapse succeeds and reports the full 16
  // bytes, unlike SetNewSize, which is refused.
  EXPECT_EQ(block.Collapse(), 16);

  EXPECT_EQ(block.Write(data.data(), 16), 16);
  EXPECT_EQ(block.GetDataSize(), 16);
  EXPECT_EQ(block.GetTotalSize(), 16);
  // The position is now at the end, so the reported room is zero.
  EXPECT_EQ(XVIOLow(block.Write(data.data(), 1)), 0u);

  DSizedMemoryBlock source;
  Fill(source, Pattern(100));
  // From position 10 there is room for 6 bytes. A copy of 7 is refused with 6 as the detail, and a
  // copy of exactly 6 then fills the block. Seeking -6 from the end of a 100-byte source starts at
  // offset 94.
  block.Seek(0, 10);
  int64_t copy = block.CopyFrom(&source, 0, 0, 7);
  EXPECT_EQ(XVIOCode(copy), XVIO_E_TOO_LARGE);
  EXPECT_EQ(XVIOLow(copy), 6u);
  EXPECT_EQ(block.CopyFrom(&source, XVIO_SEEK_END, -6, 6), 6);
  EXPECT_EQ(std::memcmp(bytes + 10, source.GetDataPtr() + 94, 6), 0);
  EXPECT_EQ(block.GetCurPos(), 16);
  // A negative count copies nothing and is no error, even with the position at the end.
  EXPECT_EQ(block.CopyFrom(&source, 0, 0, -3), 0);
}

TEST(FixedMemory, CloseForgetsButKeepsTheCallersBlock) {
  unsigned char bytes[4] = {9, 8, 7, 6};
  DFixedMemoryBlock block;
  block.Create(bytes, 4, 3);
  // The out parameter may be null. The clone shares the block's record, so closing the block
  // empties the clone too, but the clone object itself belongs to the caller and is deleted below.
  XVIO* clone = block.GetClonedIO(nullptr);
  EXPECT_EQ(block.Close(), 1);
  EXPECT_EQ(block.Close(), 0);
  EXPECT_EQ(clone->GetDataSize(), 0);
  EXPECT_EQ(XVIOCode(clone->Read(bytes, 1)), XVIO_E_NOT_INITIALISED);
  // After a Close, Collapse returns 0. On a block that was never opened it reports
  // XVIO_E_NOT_INITIALISED instead, as NeverOpened checks.
  EXPECT_EQ(block.Collapse(), 0);
  delete clone;
  // These bytes show that Close did not clear the caller's memory and that the refused Read, which
  // had the same array as its target, stored nothing.
  EXPECT_EQ(bytes[0], 9);
  EXPECT_EQ(bytes[3], 6);
}

// ---- DSizedMemoryBlock: reserve rule ----

TEST(SizedMemory, FirstReserveFollowsTheGranularity) {
  struct Case {
    uint32_t size;
    int32_t granularity;
    int64_t total;
  };
  // A positive granularity rounds the size up to its next multiple: 100 with 64 gives 128, while
  // 128 stays 128. A negative one reserves the exact size. An empty block still gets a reserve:
  // one granule if that is positive, otherwise 4096.
  const Case cases[] = {{0, 0, 4096}, {0, 100, 100}, {100, 64, 128}, {100, -2, 100},
                        {0, -3, 4096}, {128, 64, 128}, {1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << ", " << c.granularity);
    DSizedMemoryBlock block;
    EXPECT_EQ(block.Create(c.size, c.granularity), c.size);
    EXPECT_EQ(block.GetDataSize(), c.size);
    EXPECT_EQ(block.GetTotalSize(), c.total);
    EXPECT_EQ(block.GetAccessFlags(), 3u);
    EXPECT_EQ(block.GetCurPos(), 0);
  }
}

TEST(SizedMemory, GrowthByGranularity) {
  struct Case {
    uint32_t size;
    int32_t granularity;
    int64_t growTo;
    int64_t total;
  };
  // A negative granularity grows the reserve by a fraction of itself: from 5000, -1 adds all of it
  // (10000), -2 a half (7500), -3 a third (6666) and -4 a quarter (6250). -7 also adds a quarter,
  // not a seventh. When the fraction is too small for the request, the size needed decides: 20000
  // becomes 20480, five times 4096. A positive granularity moves to the next multiple, so 129 with
  // 64 gives 192.
  const Case cases[] = {
      {5000, -2, 5001, 7500},   {5000, -4, 5001, 6250},   {5000, -1, 5001, 10000},
      {5000, -7, 5001, 6250},   {5000, -3, 5001, 6666},   {10, -2, 20000, 20480},
      {10, -1, 11, 8192},       {4096, -2, 4097, 8192},   {100, 64, 129, 192},
      {0, 0, 1, 4096},          {0, 0, 4097, 8192},       {8192, -2, 8193, 12288},
  };
  unsigned char byte = 0xAB;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << ", " << c.granularity << " -> " << c.growTo);
    DSizedMemoryBlock block;
    block.Create(c.size, c.granularity);
    // Create leaves the position at 0, so without this seek the one-byte write would overwrite the
    // first byte instead of extending the data.
    block.Seek(XVIO_SEEK_END, 0);
    // Growth by one byte goes through Write and larger steps go through SetNewSize, so the table
    // covers both ways into the reserve rule.
    if (c.growTo == c.size + 1) {
      EXPECT_EQ(block.Write(&byte, 1), 1);
    } else {
      EXPECT_EQ(block.SetNewSize(c.growTo), c.growTo);
    }
    EXPECT_EQ(block.GetDataSize(), c.growTo);
    EXPECT_EQ(block.GetTotalSize(), c.total);
  }
}

TEST(SizedMemory, MinusOneDoublesAfterTheFirstGrowth) {
  DSizedMemoryBlock block;
  block.Create(10, -1);
  std::vector<int64_t> reserves;
  const std::vector<unsigned char> chunk = Pattern(1000);
  block.Seek(XVIO_SEEK_END, 0);
  while (block.GetDataSize() < 40000) {
    block.Write(chunk.data(), 1000);
    // Records a reserve only when it changes, leaving one entry per reallocation.
    if (reserves.empty() || reserves.back() != block.GetTotalSize()) reserves.push_back(block.GetTotalSize());
  }
  // The initial reserve of 10 is not listed because the first write already outgrows it. The ninth
  // write brings the data to 9010 bytes, past 8192, and from there each step doubles.
  EXPECT_EQ(reserves, (std::vector<int64_t>{8192, 16384, 32768, 65536}));
}

TEST(SizedMemory, AppendingCostsLogarithmicallyManyReallocations) {
  DSizedMemoryBlock block;
  block.Create(0, 0);
  int reallocations = 0;
  unsigned char* last = nullptr;
  int64_t lastTotal = block.GetTotalSize();
  for (int i = 0; i < 1000000; ++i) {
    unsigned char byte = static_cast<unsigned char>(i);
    ASSERT_EQ(block.Write(&byte, 1), 1);
    if (block.GetTotalSize() != lastTotal) {
      ++reallocations;
      // Growth by at least half is what keeps appending cheap. Starting at 4096, 14 such steps
      // pass one million bytes, so the limit of 30 below leaves ample slack.
      EXPECT_GE(block.GetTotalSize(), lastTotal + lastTotal / 2);
      lastTotal = block.GetTotalSize();
    }
    // The pointer is fetched again after each write because a growth may move the block and leave
    // an older pointer dangling.
    last = block.GetDataPtr();
  }
  EXPECT_LE(reallocations, 30);
  EXPECT_EQ(last[999999], static_cast<unsigned char>(999999));
  EXPECT_EQ(last[4096], static_cast<unsigned char>(4096));
}

TEST(SizedMemory, ShrinkKeepsTheReserveUntilCollapse) {
  DSizedMemoryBlock block;
  Fill(block, Pattern(10000));
  int64_t reserve = block.GetTotalSize();
  // With the position at 10000, the shrink to 3000 has to pull it back to the new end.
  block.Seek(XVIO_SEEK_END, 0);
  EXPECT_EQ(block.SetNewSize(3000), 3000);
  EXPECT_EQ(block.GetTotalSize(), reserve);
  EXPECT_EQ(block.GetCurPos(), 3000);
  EXPECT_EQ(block.Collapse(), 3000);
  EXPECT_EQ(block.GetTotalSize(), 3000);
  EXPECT_EQ(Contents(block), Pattern(3000));
  EXPECT_EQ(block.Collapse(), 3000);

  EXPECT_EQ(block.SetNewSize(0), 0);
  // Collapsing an empty block keeps a minimum reserve of 4 bytes and returns that reserve, not the
  // data size of 0.
  EXPECT_EQ(block.Collapse(), 4);
  EXPECT_EQ(block.GetTotalSize(), 4);
  EXPECT_EQ(XVIOCode(block.SetNewSize(-1)), XVMakeResult(SEV_ERROR, FAC_IO, ERR_INVALID_ARGUMENT));
  EXPECT_EQ(block.GetDataSize(), 0);
}

TEST(SizedMemory, SizesBeyondTheAllocatorFailCleanly) {
  DSizedMemoryBlock block;
  Fill(block, Pattern(100));
  // This is 2 to the power 32, one more than an unsigned 32-bit size can hold. The refusal must
  // leave the 100 bytes and the stream usable.
  int64_t pair = block.SetNewSize(0x100000000ll);
  EXPECT_EQ(XVIOCode(pair), XVIO_E_OUT_OF_MEMORY);
  EXPECT_LT(static_cast<int32_t>(XVIOLow(pair)), 0);  // an operating-system code
  EXPECT_EQ(block.GetDataSize(), 100);
  block.Seek(XVIO_SEEK_END, 0);
  unsigned char byte = 1;
  EXPECT_EQ(block.Write(&byte, 1), 1);  // still works after the refusal
  EXPECT_EQ(block.GetDataSize(), 101);

  // A failed Create reports the requested size in the lower half, limited to the largest signed
  // 32-bit value, so 0x80000000 comes back as 0x7FFFFFFF. It also closes the stream, and the 101
  // bytes held before are gone.
  int64_t huge = block.Create(0x80000000u, -2);
  EXPECT_EQ(XVIOCode(huge), XVIO_E_OUT_OF_MEMORY);
  EXPECT_EQ(XVIOLow(huge), 0x7FFFFFFFu);
  EXPECT_EQ(block.GetDataSize(), 0);
  EXPECT_EQ(block.GetDataPtr(), nullptr);
}

TEST(SizedMemory, NeverOpened) {
  DSizedMemoryBlock block;
  unsigned char byte = 0;
  EXPECT_EQ(block.GetDataSize(), 0);
  EXPECT_EQ(block.GetTotalSize(), 0);
  EXPECT_EQ(block.GetAccessFlags(), 0u);
  EXPECT_EQ(block.Close(), 0);
  EXPECT_EQ(block.FreeTempBuffers(), 0);
  EXPECT_EQ(block.GetType(), XVIO_SizedMemory);
  for (int64_t result : {block.Read(&byte, 1), block.Write(&byte, 1), block.RandomRead(&byte, 1, 0, 0),
                         block.CopyFrom(&block, 0, 0, 1), block.SetNewSize(1), block.Collapse(), block.Seek(0, 0)}) {
    EXPECT_EQ(XVIOCode(result), XVIO_E_NOT_INITIALISED);
  }
  int64_t info = 0;
  // Without a record there is nothing to share, so no clone is made and the error goes out through
  // info. A stream that was opened and then closed can still be cloned.
  EXPECT_EQ(block.GetClonedIO(&info), nullptr);
  EXPECT_EQ(static_cast<uint64_t>(info), 0x8202001000000000ull);
  DFixedMemoryBlock fixed;
  // SetNewSize on a fixed block is unsupported whether or not it is open, whereas Collapse looks
  // at the open state first.
  EXPECT_EQ(XVIOCode(fixed.SetNewSize(1)), XVIO_E_UNSUPPORTED);
  EXPECT_EQ(XVIOCode(fixed.Collapse()), XVIO_E_NOT_INITIALISED);
  EXPECT_EQ(fixed.GetType(), XVIO_FixedMemory);
}

TEST(SizedMemory, ReadsAndCopies) {
  DSizedMemoryBlock block, source;
  Fill(block, Pattern(10));
  Fill(source, Pattern(10000, 3));
  unsigned char out[16];
  // Only 4 bytes remain after position 6, so a read of 5 is refused whole, with 4 as the detail
  // and the position unmoved.
  block.Seek(0, 6);
  int64_t short_read = block.Read(out, 5);
  EXPECT_EQ(XVIOCode(short_read), XVIO_E_TOO_LARGE);
  EXPECT_EQ(XVIOLow(short_read), 4u);
  EXPECT_EQ(block.GetCurPos(), 6);
  // RandomRead from four before the end of 10 bytes starts at offset 6 and leaves the current
  // position alone.
  EXPECT_EQ(block.RandomRead(out, 4, XVIO_SEEK_END, -4), 4);
  EXPECT_EQ(out[0], 6);
  EXPECT_EQ(block.GetCurPos(), 6);

  source.Seek(0, 77);
  // The copy overwrites the last 4 of the 10 bytes and extends the data to 6 + 5000 = 5006. It
  // advances the target's position but not the source's, which stays at 77.
  EXPECT_EQ(block.CopyFrom(&source, 0, 100, 5000), 5000);
  EXPECT_EQ(source.GetCurPos(), 77);
  EXPECT_EQ(block.GetCurPos(), 5006);
  EXPECT_EQ(block.GetDataSize(), 5006);
  EXPECT_EQ(std::memcmp(block.GetDataPtr() + 6, source.GetDataPtr() + 100, 5000), 0);

  // The seek mode is checked even when the count is zero.
  EXPECT_EQ(XVIOCode(block.CopyFrom(&source, 9, 0, 0)), XVIO_E_SEEK_MODE);
  EXPECT_EQ(XVIOCode(block.CopyFrom(&source, 0, 9999, 2)), XVIO_E_TOO_LARGE);
  EXPECT_EQ(XVIOCode(block.CopyFrom(&source, 0, 0, 20000)), XVIO_E_TOO_LARGE);  // grows, then fails
  EXPECT_EQ(block.GetCurPos(), 5006);
  EXPECT_EQ(block.GetDataSize(), 5006);  // a failed copy adds no bytes
  EXPECT_EQ(block.CopyFrom(&source, 0, 0, 0), 0);

  // A block copied into itself: the regions may overlap.
  block.Seek(0, 1);
  // Bytes 0 to 4999 move to 1 to 5000. The copy has to act as if the source were read first: a
  // plain forward byte loop would spread byte 0 over the whole range, and byte 5 would no longer
  // equal the old byte 4.
  EXPECT_EQ(block.CopyFrom(&block, 0, 0, 5000), 5000);
  std::vector<unsigned char> expected = Pattern(10);
  EXPECT_EQ(block.GetDataPtr()[1], expected[0]);
  EXPECT_EQ(block.GetDataPtr()[5], expected[4]);
}

// ---- Clones ----

TEST(SizedMemory, ClonesShareTheBlockThroughGrowth) {
  auto block = std::make_unique<DSizedMemoryBlock>();
  block->Create(16, 0);
  // Starts at -1 so that the check below proves a successful clone stores the data size here.
  int64_t info = -1;
  std::unique_ptr<XVIO> clone(block->GetClonedIO(&info));
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(info, 16);
  EXPECT_EQ(clone->GetType(), XVIO_SizedMemory);
  EXPECT_EQ(clone->GetCurPos(), 0);

  const std::vector<unsigned char> data = Pattern(100000);
  block->Seek(0, 0);
  block->Write(data.data(), static_cast<uint32_t>(data.size()));  // moves the block several times
  EXPECT_EQ(clone->GetDataSize(), 100000);
  EXPECT_EQ(Contents(*clone), data);

  // The clone keeps its own position and the granularity of the block it came from.
  clone->Seek(XVIO_SEEK_END, 0);
  unsigned char byte = 0x5A;
  // An append through the clone changes the size seen by both streams, while the original's
  // position stays at 100000.
  clone->Write(&byte, 1);
  EXPECT_EQ(block->GetCurPos(), 100000);
  EXPECT_EQ(block->GetDataSize(), 100001);

  block.reset();  // the clone still owns the record
  EXPECT_EQ(Contents(*clone).back(), 0x5A);
  EXPECT_EQ(clone->Close(), 1);
}

TEST(SizedMemory, CloneOfAClosedRecordReopensWithIt) {
  DSizedMemoryBlock block;
  block.Create(0, 0);
  // Close releases the data but keeps the shared record. The later Create fills that same record,
  // which is why the clone made in between sees the 3 new bytes.
  block.Close();
  int64_t info = -1;
  std::unique_ptr<XVIO> clone(block.GetClonedIO(&info));
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(info, 0);
  block.Create(3, 0);
  EXPECT_EQ(clone->GetDataSize(), 3);
  EXPECT_EQ(clone->IsCloneOf(&block), 1);
}

// ---- Allocation failures ----

TEST(SizedMemory, AllocationFailures) {
  // Declared first so that injection is switched off however the test ends.
  InjectionOff off;
  DSizedMemoryBlock block;
  // The countdown is the number of allocations that still succeed: 0 fails the next one, 1 lets
  // one through and fails the second, and -1 switches injection off.
  xv::SetAllocationFailureCountdown(0);  // the record
  int64_t result = block.Create(10, 0);
  EXPECT_EQ(static_cast<uint64_t>(result), 0xC20203E800000000ull);

  xv::SetAllocationFailureCountdown(1);  // the block, after the record
  result = block.Create(5000, 0);
  EXPECT_EQ(XVIOCode(result), XVIO_E_OUT_OF_MEMORY);
  EXPECT_EQ(XVIOLow(result), 5000u);
  EXPECT_EQ(XVIOCode(block.Read(&result, 1)), XVIO_E_NOT_INITIALISED);

  xv::SetAllocationFailureCountdown(-1);
  Fill(block, Pattern(4096));
  // Writing 200 bytes at 4000 needs 4200, more than the reserve of 4096, so the write has to
  // allocate. When that fails, the pointer, size, reserve, position and contents must all stay as
  // they were.
  block.Seek(0, 4000);
  unsigned char* before = block.GetDataPtr();
  xv::SetAllocationFailureCountdown(0);  // the growth: the system's code in the lower half
  // The error detail is taken from the platform's last error, so a known value is planted. A
  // failed growth reports it through RC_FROM_SYSTEM, while a failed Collapse below reports the
  // bare number.
  xvplat::SetLastError(ENOMEM);
  const std::vector<unsigned char> more = Pattern(200);
  int64_t grow = block.Write(more.data(), 200);
  EXPECT_EQ(XVIOCode(grow), XVIO_E_OUT_OF_MEMORY);
  EXPECT_EQ(static_cast<int32_t>(XVIOLow(grow)), RC_FROM_SYSTEM(ENOMEM));
  EXPECT_EQ(block.GetDataPtr(), before);
  EXPECT_EQ(block.GetDataSize(), 4096);
  EXPECT_EQ(block.GetTotalSize(), 4096);
  EXPECT_EQ(block.GetCurPos(), 4000);
  EXPECT_EQ(Contents(block), Pattern(4096));

  xv::SetAllocationFailureCountdown(-1);
  // Shrinking to 10 leaves a reserve of 4096, which gives Collapse something to reallocate. The
  // failed attempt must keep both the reserve and the 10 bytes.
  block.SetNewSize(10);
  xv::SetAllocationFailureCountdown(0);  // the collapse: the raw error number
  xvplat::SetLastError(ENOMEM);
  int64_t collapse = block.Collapse();
  EXPECT_EQ(XVIOCode(collapse), XVIO_E_OUT_OF_MEMORY);
  EXPECT_EQ(XVIOLow(collapse), static_cast<uint32_t>(ENOMEM));
  EXPECT_EQ(block.GetTotalSize(), 4096);

  xv::SetAllocationFailureCountdown(0);  // the clone
  int64_t info = 0;
  EXPECT_EQ(block.GetClonedIO(&info), nullptr);
  EXPECT_EQ(static_cast<uint64_t>(info), 0xC20203E800000000ull);
  EXPECT_EQ(Contents(block), Pattern(10));
}

// ---- Random mix against a model ----

// After a resize to pos, or a write of count bytes at pos (which may lie beyond the data: a
// clone's position after another clone shrank the block): the model takes the new size, and the
// bytes that growth adds, whose contents are unspecified, from the block.
void TakeGap(std::vector<unsigned char>& model, DSizedMemoryBlock& block, int64_t pos, uint32_t count) {
  size_t end = static_cast<size_t>(pos) + count;
  size_t old = model.size();
  model.resize(end);
  for (size_t i = old; i < static_cast<size_t>(pos); ++i) model[i] = block.GetDataPtr()[i];
}

TEST(SizedMemory, RandomOperationsMatchAVectorModel) {
  // The fixed seed makes a failing step repeatable.
  std::mt19937 random(20240611);
  for (int32_t granularity : {-2, -1, -4, 1, 100, 4096}) {
    SCOPED_TRACE(granularity);
    DSizedMemoryBlock block;
    ASSERT_EQ(block.Create(0, granularity), 0);
    std::unique_ptr<XVIO> clone(block.GetClonedIO(nullptr));
    // Both streams work on one shared record but keep separate positions, so the model is one
    // vector with two positions.
    XVIO* streams[2] = {&block, clone.get()};
    int64_t positions[2] = {0, 0};
    std::vector<unsigned char> model;
    DSizedMemoryBlock source;
    Fill(source, Pattern(70000, 11));

    for (int step = 0; step < 4000; ++step) {
      int which = static_cast<int>(random() % 2);
      XVIO& stream = *streams[which];
      int64_t& pos = positions[which];
      ASSERT_EQ(stream.GetCurPos(), pos) << "step " << step;
      // About one count in three may reach 19999, to force growth; the others stay below 64, and
      // zero is possible.
      uint32_t count = random() % 3 == 0 ? random() % 20000 : random() % 64;
      std::vector<unsigned char> buffer(count);
      switch (random() % 8) {
        case 0:
        case 1: {  // write
          for (auto& b : buffer) b = static_cast<unsigned char>(random());
          ASSERT_EQ(stream.Write(buffer.data(), count), count);
          // The condition matters because TakeGap sets the model's size to pos + count and would
          // cut off its tail if the write ended inside the data.
          if (static_cast<size_t>(pos) + count > model.size()) TakeGap(model, block, pos, count);
          std::copy(buffer.begin(), buffer.end(), model.begin() + pos);
          pos += count;
          break;
        }
        case 2: {  // read
          int64_t result = stream.Read(buffer.data(), count);
          // This turns negative when the other stream has shrunk the data below this position.
          // Even a read of zero bytes is then expected to be refused.
          int64_t available = static_cast<int64_t>(model.size()) - pos;
          if (count > available) {
            ASSERT_EQ(XVIOCode(result), XVIO_E_TOO_LARGE);
            ASSERT_EQ(XVIOLow(result), XVIOClampCount(available));
          } else {
            ASSERT_EQ(result, count);
            ASSERT_TRUE(std::equal(buffer.begin(), buffer.end(), model.begin() + pos));
            pos += count;
          }
          break;
        }
        case 3: {  // seek
          // The range reaches 9 bytes past the end, so both outcomes occur. Seeking exactly to the
          // end is allowed, and a refused seek leaves the position where it was.
          int64_t target = static_cast<int64_t>(random() % (model.size() + 10));
          int64_t result = stream.Seek(XVIO_SEEK_BEGIN, target);
          if (target > static_cast<int64_t>(model.size())) {
            ASSERT_EQ(XVIOCode(result), XVIO_E_SEEK_POS);
          } else {
            ASSERT_EQ(result, target);
            pos = target;
          }
          break;
        }
        case 4: {  // resize
          int64_t size = static_cast<int64_t>(random() % (model.size() + 30000));
          ASSERT_EQ(stream.SetNewSize(size), size);
          TakeGap(model, block, size, 0);
          if (pos > size) pos = size;  // only the stream that resized is pulled back
          break;
        }
        case 5: {  // collapse
          ASSERT_EQ(stream.Collapse(), model.empty() ? 4 : static_cast<int64_t>(model.size()));
          break;
        }
        case 6: {  // random read from the end
          // Anything from 0 to the whole size may be stepped back, so the start is always valid
          // and only the count can run past the end.
          int64_t back = static_cast<int64_t>(random() % (model.size() + 1));
          int64_t result = stream.RandomRead(buffer.data(), count, XVIO_SEEK_END, -back);
          if (count > back) {
            ASSERT_EQ(XVIOCode(result), XVIO_E_TOO_LARGE);
          } else {
            ASSERT_EQ(result, count);
            ASSERT_TRUE(std::equal(buffer.begin(), buffer.end(), model.end() - back));
          }
          break;
        }
        case 7: {  // copy from another stream
          // The upper limit keeps from + count within the 70000 source bytes, so the copy is
          // always expected to succeed.
          uint32_t from = random() % (70000 - count + 1);
          ASSERT_EQ(stream.CopyFrom(&source, XVIO_SEEK_BEGIN, from, count), count);
          if (static_cast<size_t>(pos) + count > model.size()) TakeGap(model, block, pos, count);
          std::copy(source.GetDataPtr() + from, source.GetDataPtr() + from + count, model.begin() + pos);
          pos += count;
          break;
        }
      }
      // The size is checked through the original stream even when the clone did the work, which
      // also proves that the two still share one record.
      ASSERT_EQ(block.GetDataSize(), static_cast<int64_t>(model.size()));
      ASSERT_GE(block.GetTotalSize(), block.GetDataSize());
    }
    ASSERT_EQ(Contents(block), model);
  }
}

}  // namespace
