// The memory IStream of SHCreateMemStream, and DIStreamBlock over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/allocator_layout.h"
#include "stream_helpers.h"
#include "xvbase/comstream.h"
#include "xvbase/memstream.h"

namespace {

// Holds one reference to a stream and releases it at the end of the test.
struct StreamRef {
  // Takes over the caller's reference without AddRef, so the caller must not release it as well. A
  // copy of a StreamRef would release the same reference twice.
  explicit StreamRef(IStream* s) : stream(s) {}
  // The pointer may be null here: a test may clear it after releasing the stream by hand.
  ~StreamRef() {
    if (stream != nullptr) stream->Release();
  }
  IStream* operator->() const { return stream; }
  IStream* stream;
};

std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Rewinds the stream, so its seek pointer ends up behind the bytes read and not where the caller
// left it. One Read call of at most 1024 bytes is made; longer contents come back cut to that
// length.
std::string ReadAll(IStream* stream) {
  uint64_t position = 0;
  EXPECT_EQ(stream->Seek(0, STREAM_SEEK_SET, &position), S_OK);
  std::string text(1024, '\0');
  uint32_t got = 0;
  EXPECT_EQ(stream->Read(&text[0], static_cast<uint32_t>(text.size()), &got), S_OK);
  text.resize(got);
  return text;
}

// STATFLAG_NONAME asks for no name, so pwcsName must be null and there is no string to free with
// CoTaskMemFree.
uint64_t SizeOf(IStream* stream) {
  STATSTG stat;
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.type, STGTY_STREAM);
  EXPECT_EQ(stat.pwcsName, nullptr);
  return stat.cbSize;
}

TEST(MemStream, StartsWithACopyOfTheData) {
  std::vector<unsigned char> data = Bytes("hello world");
  StreamRef stream(SHCreateMemStream(data.data(), static_cast<uint32_t>(data.size())));
  ASSERT_NE(stream.stream, nullptr);
  // Changes the source after creation; the stream must still read "hello", not "Jello".
  data[0] = 'J';
  EXPECT_EQ(SizeOf(stream.stream), 11u);
  EXPECT_EQ(ReadAll(stream.stream), "hello world");

  // Without data the size 50 counts for nothing and the stream starts empty.
  StreamRef empty(SHCreateMemStream(nullptr, 50));
  ASSERT_NE(empty.stream, nullptr);
  EXPECT_EQ(SizeOf(empty.stream), 0u);
}

TEST(MemStream, ReadsStopAtTheEnd) {
  std::vector<unsigned char> data = Bytes("0123456789");
  StreamRef stream(SHCreateMemStream(data.data(), 10));
  char buffer[16] = {};
  // Starts at a value no read here can return, so a count that is left unwritten shows.
  uint32_t got = 99;
  uint64_t position = 0;
  // 4 bytes before the end of 10 is offset 6, so the 10 bytes asked for next come back as 4. The
  // buffer began as zeros, which ends the string for the comparison.
  ASSERT_EQ(stream->Seek(-4, STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position, 6u);
  EXPECT_EQ(stream->Read(buffer, 10, &got), S_OK);
  EXPECT_EQ(got, 4u);
  EXPECT_STREQ(buffer, "6789");
  // Reading at the end is a success with a count of 0, not an error.
  EXPECT_EQ(stream->Read(buffer, 10, &got), S_OK);
  EXPECT_EQ(got, 0u);
  // Seeking past the end is allowed and does not grow the stream; a read from there also succeeds
  // with 0 bytes.
  ASSERT_EQ(stream->Seek(100, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(stream->Read(buffer, 10, &got), S_OK);
  EXPECT_EQ(got, 0u);
}

TEST(MemStream, WritesGrowAndZeroFillGaps) {
  StreamRef stream(SHCreateMemStream(nullptr, 0));
  uint32_t put = 0;
  ASSERT_EQ(stream->Write("abc", 3, &put), S_OK);
  EXPECT_EQ(put, 3u);
  // The pointer goes from 3 to 5, so the next write fills offsets 5 and 6 and leaves 3 and 4 as a
  // gap of zeros, 7 bytes in all.
  ASSERT_EQ(stream->Seek(2, STREAM_SEEK_CUR, nullptr), S_OK);
  ASSERT_EQ(stream->Write("xy", 2, nullptr), S_OK);
  // The length is given because the literal holds zero bytes, at which the constructor from a
  // plain pointer would stop.
  EXPECT_EQ(ReadAll(stream.stream), std::string("abc\0\0xy", 7));

  // Cutting and growing again uncovers zeros, not the old bytes.
  ASSERT_EQ(stream->SetSize(1), S_OK);
  ASSERT_EQ(stream->SetSize(4), S_OK);
  EXPECT_EQ(ReadAll(stream.stream), std::string("a\0\0\0", 4));

  // Many small appends keep every byte.
  std::string expected = std::string("a\0\0\0", 4);
  ASSERT_EQ(stream->Seek(0, STREAM_SEEK_END, nullptr), S_OK);
  for (int i = 0; i < 300; ++i) {
    char c = static_cast<char>('A' + i % 26);
    ASSERT_EQ(stream->Write(&c, 1, nullptr), S_OK);
    expected += c;
  }
  // 4 + 300 = 304 bytes, well within the 1024 that ReadAll can return.
  EXPECT_EQ(SizeOf(stream.stream), expected.size());
  EXPECT_EQ(ReadAll(stream.stream), expected.substr(0, 1024));
}

TEST(MemStream, BadArguments) {
  StreamRef stream(SHCreateMemStream(nullptr, 0));
  uint64_t position = 7;
  EXPECT_EQ(stream->Seek(-1, STREAM_SEEK_SET, &position), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Seek(0, 3, &position), STG_E_INVALIDFUNCTION);
  // Moving the pointer touches no bytes, so even the largest offset is accepted. One step further
  // would overflow int64_t and is refused, and a write at this offset finds no room.
  EXPECT_EQ(stream->Seek(INT64_MAX, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(stream->Seek(1, STREAM_SEEK_CUR, nullptr), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_MEDIUMFULL);
  EXPECT_EQ(stream->SetSize(uint64_t{1} << 32), STG_E_MEDIUMFULL);
  // The pointer still stands at INT64_MAX, where a read with a valid buffer would succeed with 0
  // bytes and a write would report a full medium. The null checks must therefore come before the
  // position is looked at.
  EXPECT_EQ(stream->Read(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
  EXPECT_EQ(stream->Write(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
  EXPECT_EQ(stream->Stat(nullptr, STATFLAG_NONAME), STG_E_INVALIDPOINTER);
  EXPECT_EQ(stream->Clone(nullptr), STG_E_INVALIDPOINTER);
  // None of the refused calls may have changed the size.
  EXPECT_EQ(SizeOf(stream.stream), 0u);
}

TEST(MemStream, ClonesShareBytesButNotPositions) {
  std::vector<unsigned char> data = Bytes("abcdef");
  StreamRef stream(SHCreateMemStream(data.data(), 6));
  ASSERT_EQ(stream->Seek(2, STREAM_SEEK_SET, nullptr), S_OK);
  IStream* raw = nullptr;
  ASSERT_EQ(stream->Clone(&raw), S_OK);
  // Clone returned a reference that belongs to the test; from here StreamRef releases it.
  StreamRef clone(raw);
  uint64_t position = 0;
  ASSERT_EQ(clone->Seek(0, STREAM_SEEK_CUR, &position), S_OK);
  EXPECT_EQ(position, 2u);
  // Writes at the clone's own pointer, which started at 2: offsets 2 and 3 change for both
  // streams, while the original's pointer stays at 2.
  ASSERT_EQ(clone->Write("XY", 2, nullptr), S_OK);
  ASSERT_EQ(stream->Seek(0, STREAM_SEEK_CUR, &position), S_OK);
  EXPECT_EQ(position, 2u);
  EXPECT_EQ(ReadAll(stream.stream), "abXYef");
  // The bytes live on while any clone holds them.
  stream.stream->Release();
  // Cleared so that the destructor does not release the same reference a second time.
  stream.stream = nullptr;
  EXPECT_EQ(ReadAll(clone.stream), "abXYef");
}

TEST(MemStream, ReferenceCounting) {
  // A plain pointer, because the test gives up the references itself. The creating call hands out
  // the first one, so AddRef returns 2, and the Release that returns 0 ends the stream's life.
  IStream* stream = SHCreateMemStream(nullptr, 0);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->AddRef(), 2u);
  EXPECT_EQ(stream->Release(), 1u);
  EXPECT_EQ(stream->Release(), 0u);
}

TEST(MemStream, AllocationFailures) {
  std::vector<unsigned char> data = Bytes("abc");
  // A countdown of n lets n allocations pass and fails the one after. Stepping through 0, 1 and 2
  // hits the allocations of SHCreateMemStream in turn; once the countdown outlasts them, none
  // fails and a stream must come back.
  for (int64_t countdown = 0; countdown < 3; ++countdown) {
    xv::SetAllocationFailureCountdown(countdown);
    IStream* stream = SHCreateMemStream(data.data(), 3);
    // Taken before the countdown is switched off, to tell a run with an injected failure from one
    // that got through.
    bool failed = xv::InjectedAllocationFailures() > 0;
    xv::SetAllocationFailureCountdown(-1);
    if (failed) {
      EXPECT_EQ(stream, nullptr) << countdown;
    } else {
      ASSERT_NE(stream, nullptr);
      stream->Release();
    }
  }
  StreamRef stream(SHCreateMemStream(data.data(), 3));
  xv::SetAllocationFailureCountdown(0);
  // Built while the failure is armed: the test relies on std::vector not drawing on the allocator
  // that injects failures, so that the failure is left for the Write below.
  std::vector<unsigned char> big(100000, 1);
  // Not 0 beforehand, so the check below shows that a failed write sets the count itself.
  uint32_t put = 5;
  EXPECT_EQ(stream->Write(big.data(), static_cast<uint32_t>(big.size()), &put), E_OUTOFMEMORY);
  EXPECT_EQ(put, 0u);
  xv::SetAllocationFailureCountdown(0);
  // A pointer that is neither null nor usable: a failed Clone must overwrite it with null. It must
  // not be dereferenced.
  IStream* clone = reinterpret_cast<IStream*>(1);
  EXPECT_EQ(stream->Clone(&clone), E_OUTOFMEMORY);
  EXPECT_EQ(clone, nullptr);
  xv::SetAllocationFailureCountdown(-1);
  // The write that could not grow the buffer left the old bytes and the size as they were.
  EXPECT_EQ(ReadAll(stream.stream), "abc");
}

// An IStream over a memory stream that counts calls, can fail any method, and can move fewer
// bytes per call than asked.
class ProbeStream final : public IStream {
 public:
  // kMethods is not a method but the number of them; it sizes the two arrays below.
  enum Method { kRead, kWrite, kSeek, kSetSize, kStat, kClone, kMethods };

  explicit ProbeStream(const std::string& text)
      : inner_(SHCreateMemStream(reinterpret_cast<const unsigned char*>(text.data()),
                                 static_cast<uint32_t>(text.size()))) {}

  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override { return --refs_; }  // lives on the test's stack
  // A failing read first moves half of the bytes asked for and reports them in pcbRead, so that
  // callers are tested with a failure after partial progress: 40 asked for gives 20 and the
  // failure code.
  HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) override {
    if (Fails(kRead)) {
      uint32_t part = cb / 2;
      inner_->Read(pv, part, pcbRead);
      return failure_;
    }
    return inner_->Read(pv, std::min(cb, perCall_), pcbRead);
  }
  HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) override {
    if (Fails(kWrite)) return failure_;
    return inner_->Write(pv, std::min(cb, perCall_), pcbWritten);
  }
  HRESULT Seek(int64_t move, uint32_t origin, uint64_t* position) override {
    if (Fails(kSeek)) return failure_;
    return inner_->Seek(move, origin, position);
  }
  HRESULT SetSize(uint64_t size) override {
    // Noted before the failure check, so a size that is then refused is recorded too.
    lastSetSize_ = size;
    if (Fails(kSetSize)) return failure_;
    return inner_->SetSize(size);
  }
  HRESULT Stat(STATSTG* stat, uint32_t flag) override {
    if (Fails(kStat)) return failure_;
    return inner_->Stat(stat, flag);
  }
  HRESULT Clone(IStream** copy) override {
    if (Fails(kClone)) return failure_;
    return inner_->Clone(copy);
  }

  // The call-th next call of `method` (0: the next one) fails with `failure`.
  void FailAt(Method method, int call, HRESULT failure = E_FAIL) {
    // Turns the relative number into an absolute one: after 3 calls, call 1 gives 4, so the next
    // call passes and the one after it fails. Calls made by the test itself through the probe
    // count as well.
    failAt_[method] = calls_[method] + call;
    // One code serves all methods: a second FailAt replaces the code of the first, even when it
    // names another method.
    failure_ = failure;
  }
  int Calls(Method method) const { return calls_[method]; }
  uint32_t refs_ = 1;
  // The most bytes one read or write moves. The default sets no limit; 0 makes calls succeed
  // without moving anything.
  uint32_t perCall_ = UINT32_MAX;
  uint64_t lastSetSize_ = 0;
  StreamRef inner_;

 private:
  // Compares the number of this call, counted from 0, and then counts it. The count goes past the
  // chosen number, so each FailAt fails a single call and later ones work again.
  bool Fails(Method method) { return calls_[method]++ == failAt_[method]; }

  int calls_[kMethods] = {};
  // -1 equals no call number, so nothing fails until FailAt is called. One entry is needed per
  // method, since an entry left out would be 0 and fail the first call.
  int failAt_[kMethods] = {-1, -1, -1, -1, -1, -1};
  HRESULT failure_ = E_FAIL;
};

// Letters repeat every 26 bytes, so the expected byte at an offset can be worked out: offset 40
// holds letter 40 % 26 = 14, 'o'.
std::string Text(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

// A move by 0 from the current place reports the pointer without changing it. On a ProbeStream
// this counts as a Seek call and can use up a planned failure; the result is then 0.
uint64_t StreamPosition(IStream* stream) {
  uint64_t position = 0;
  stream->Seek(0, STREAM_SEEK_CUR, &position);
  return position;
}

TEST(IStreamBlock, OpensAtTheStreamsSeekPointer) {
  ProbeStream probe(Text(100));
  ASSERT_EQ(probe.Seek(40, STREAM_SEEK_SET, nullptr), S_OK);
  DIStreamBlock block;
  EXPECT_EQ(block.Create(&probe, XVIO_ACCESS_MASK), 100);
  EXPECT_EQ(block.GetCurPos(), 40);
  EXPECT_EQ(block.GetTotalSize(), 100);
  EXPECT_EQ(block.GetDataSize(), 100);
  EXPECT_EQ(block.Collapse(), 100);
  EXPECT_EQ(block.GetAccessFlags(), XVIO_ACCESS_MASK);
  EXPECT_EQ(block.GetType(), XVIO_ComStream);
  EXPECT_EQ(block.IsFileIO(), 0);
  EXPECT_EQ(block.IsMemoryIO(), 0);
  // One reference is the test's and one the adapter's; Close gives the latter back.
  EXPECT_EQ(probe.refs_, 2u);
  char bytes[3];
  ASSERT_EQ(block.Read(bytes, 3), 3);
  EXPECT_EQ(std::string(bytes, 3), "opq");
  // Adapter and test use the same stream pointer, so the adapter's read of 3 bytes moves it from
  // 40 to 43.
  EXPECT_EQ(StreamPosition(&probe), 43u);
  EXPECT_EQ(block.Close(), 1);
  EXPECT_EQ(probe.refs_, 1u);
  EXPECT_EQ(block.Close(), 0);
  EXPECT_EQ(block.GetDataSize(), 0);
  EXPECT_EQ(block.GetAccessFlags(), 0u);
}

TEST(IStreamBlock, CreateArguments) {
  ProbeStream probe(Text(10));
  DIStreamBlock block;
  EXPECT_EQ(block.Create(&probe, 4), XVIOFailure(XVIO_E_ACCESS_MODE));
  EXPECT_EQ(block.Create(nullptr, XVIO_ACCESS_READ), XVIOFailure(XVIO_E_INIT_FAILED));
  // Neither refused Create may have kept a reference.
  EXPECT_EQ(probe.refs_, 1u);

  // Write only: write does not add read.
  ASSERT_EQ(block.Create(&probe, XVIO_ACCESS_WRITE), 10);
  EXPECT_EQ(block.GetAccessFlags(), XVIO_ACCESS_WRITE);
  char byte;
  EXPECT_EQ(block.Read(&byte, 1), XVIOFailure(XVIO_E_ACCESS_MODE));
  ASSERT_EQ(block.Create(&probe, XVIO_ACCESS_READ), 10);
  EXPECT_EQ(block.Write("x", 1), XVIOFailure(XVIO_E_ACCESS_MODE));
  EXPECT_EQ(block.SetNewSize(1), XVIOFailure(XVIO_E_ACCESS_MODE));
  EXPECT_EQ(probe.refs_, 2u);  // the second Create closed the first
  block.Close();

  // A failed Stat or Seek gives the reference back and leaves the adapter closed.
  probe.FailAt(ProbeStream::kStat, 0, STG_E_INVALIDFUNCTION);
  EXPECT_EQ(block.Create(&probe, XVIO_ACCESS_READ), XVIOFailure(STG_E_INVALIDFUNCTION));
  EXPECT_EQ(probe.refs_, 1u);
  EXPECT_EQ(block.GetDataSize(), 0);
  // Create calls Stat before Seek. When Seek fails, the size and the access flags are therefore
  // already set and stay readable, although the adapter holds no stream and its operations are
  // refused.
  probe.FailAt(ProbeStream::kSeek, 0);
  EXPECT_EQ(block.Create(&probe, XVIO_ACCESS_READ), XVIOFailure(E_FAIL));
  EXPECT_EQ(probe.refs_, 1u);
  EXPECT_EQ(block.GetDataSize(), 10);  // what Stat reported
  EXPECT_EQ(block.GetAccessFlags(), XVIO_ACCESS_READ);
  EXPECT_EQ(block.Read(&byte, 1), XVIOFailure(XVIO_E_NOT_INITIALISED));
  EXPECT_EQ(block.Seek(XVIO_SEEK_BEGIN, 0), XVIOFailure(XVIO_E_NOT_INITIALISED));
  EXPECT_EQ(block.GetClonedIO(nullptr), nullptr);
}

TEST(IStreamBlock, WritesGrowThroughSetSize) {
  ProbeStream probe(Text(100));
  DIStreamBlock block;
  ASSERT_EQ(block.Create(&probe, XVIO_ACCESS_MASK), 100);
  // 5 bytes before the end: the 10 written next end at 105, so the adapter first asks the stream
  // for that size.
  ASSERT_EQ(block.Seek(XVIO_SEEK_BEGIN, 95), 95);
  EXPECT_EQ(block.Write("0123456789", 10), 10);
  EXPECT_EQ(probe.lastSetSize_, 105u);
  EXPECT_EQ(block.GetDataSize(), 105);
  // The total size stays what it was at Create, while the data size follows the writes.
  EXPECT_EQ(block.GetTotalSize(), 100);
  EXPECT_EQ(block.GetCurPos(), 105);
  EXPECT_EQ(ReadAll(probe.inner_.stream), Text(95) + "0123456789");

  // Cutting pulls the position back through Seek, and the stream's pointer with it.
  ASSERT_EQ(block.Seek(XVIO_SEEK_BEGIN, 80), 80);
  EXPECT_EQ(block.SetNewSize(50), 50);
  EXPECT_EQ(block.GetCurPos(), 50);
  EXPECT_EQ(StreamPosition(&probe), 50u);
  EXPECT_EQ(block.SetNewSize(-1), XVIOFailure(static_cast<int32_t>(0x82020001u)));
  // A refused size must leave the adapter's known size at 50.
  probe.FailAt(ProbeStream::kSetSize, 0, STG_E_MEDIUMFULL);
  EXPECT_EQ(block.SetNewSize(500), XVIOFailure(STG_E_MEDIUMFULL));
  EXPECT_EQ(block.GetDataSize(), 50);
  // Cutting to nothing is a size like any other.
  EXPECT_EQ(block.SetNewSize(0), 0);
  EXPECT_EQ(probe.lastSetSize_, 0u);
  EXPECT_EQ(block.GetCurPos(), 0);
  EXPECT_EQ(block.GetDataSize(), 0);
}

TEST(IStreamBlock, ReadsCheckTheKnownSizeFirst) {
  ProbeStream probe(Text(100));
  DIStreamBlock block;
  ASSERT_EQ(block.Create(&probe, XVIO_ACCESS_READ), 100);
  ASSERT_EQ(block.Seek(XVIO_SEEK_END, -5), 95);
  char buffer[10];
  // Only 5 bytes remain, so the read is refused as a whole. The failure carries the 5 that could
  // be had, and the stream is not called at all.
  EXPECT_EQ(block.Read(buffer, 10), XVIOFailure(XVIO_E_TOO_LARGE, 5));
  EXPECT_EQ(probe.Calls(ProbeStream::kRead), 0);
  // The adapter refuses positions past the end, which the stream itself would accept. Here and
  // with the unknown mode below, the position stays at 95.
  EXPECT_EQ(block.Seek(XVIO_SEEK_END, 1), XVIOFailure(XVIO_E_SEEK_POS));
  EXPECT_EQ(block.Seek(5, 0), XVIOFailure(XVIO_E_SEEK_MODE));
  EXPECT_EQ(block.GetCurPos(), 95);
}

TEST(IStreamBlock, TransfersLoopOverShortCallsAndReportFailures) {
  ProbeStream probe(Text(1000));
  probe.perCall_ = 7;
  DIStreamBlock block;
  ASSERT_EQ(block.Create(&probe, XVIO_ACCESS_MASK), 1000);
  std::string buffer(100, '\0');
  ASSERT_EQ(block.Read(&buffer[0], 100), 100);
  EXPECT_EQ(buffer, Text(100));
  // 14 calls move 98 bytes and a 15th the last 2.
  EXPECT_EQ(probe.Calls(ProbeStream::kRead), 15);
  ASSERT_EQ(block.Write("ABCDEFGHIJ", 10), 10);

  // A failing call: its HRESULT with the bytes moved, the position advanced by them.
  probe.perCall_ = UINT32_MAX;
  ASSERT_EQ(block.Seek(XVIO_SEEK_BEGIN, 0), 0);
  probe.FailAt(ProbeStream::kRead, 0, STG_E_INVALIDFUNCTION);
  EXPECT_EQ(block.Read(&buffer[0], 40), XVIOFailure(STG_E_INVALIDFUNCTION, 20));
  EXPECT_EQ(block.GetCurPos(), 20);
  probe.FailAt(ProbeStream::kWrite, 0);
  EXPECT_EQ(block.Write("x", 1), XVIOFailure(E_FAIL, 0));

  // A successful call that moves nothing while bytes remain.
  probe.perCall_ = 0;
  // The loop must give up on a call without progress, or it would never end. A request for 0 bytes
  // needs no progress and succeeds.
  EXPECT_EQ(block.Read(&buffer[0], 5), XVIOFailure(XVIO_E_FAILURE, 0));
  EXPECT_EQ(block.Write("abc", 3), XVIOFailure(XVIO_E_FAILURE, 0));
  EXPECT_EQ(block.Read(&buffer[0], 0), 0);
}

TEST(IStreamBlock, RestoringSeekFailureWinsInRandomRead) {
  ProbeStream probe(Text(100));
  DIStreamBlock block;
  ASSERT_EQ(block.Create(&probe, XVIO_ACCESS_READ), 100);
  ASSERT_EQ(block.Seek(XVIO_SEEK_BEGIN, 30), 30);
  char bytes[4];
  // Reads at 100 - 4 = 96 and then returns to 30.
  ASSERT_EQ(block.RandomRead(bytes, 4, XVIO_SEEK_END, -4), 4);
  EXPECT_EQ(std::string(bytes, 4), Text(100).substr(96));
  EXPECT_EQ(block.GetCurPos(), 30);
  EXPECT_EQ(block.RandomRead(bytes, 4, 9, 0), XVIOFailure(XVIO_E_SEEK_MODE));
  // The planned failures follow the order inside RandomRead: seek call 0 goes to the offset, the
  // read fails, and seek call 1 goes back to 30. The failure of the last step is the one reported.
  probe.FailAt(ProbeStream::kRead, 0);
  probe.FailAt(ProbeStream::kSeek, 1, STG_E_INVALIDPOINTER);  // the restoring seek
  EXPECT_EQ(block.RandomRead(bytes, 4, XVIO_SEEK_BEGIN, 0), XVIOFailure(STG_E_INVALIDPOINTER));
}

TEST(IStreamBlock, ClonesAreIndependentAdapters) {
  IStream* memory = SHCreateMemStream(reinterpret_cast<const unsigned char*>("0123456789"), 10);
  DIStreamBlock block;
  ASSERT_EQ(block.Create(memory, XVIO_ACCESS_MASK), 10);
  memory->Release();  // the adapter holds the only reference now
  ASSERT_EQ(block.Seek(XVIO_SEEK_BEGIN, 4), 4);
  int64_t info = 0;
  std::unique_ptr<XVIO> clone(block.GetClonedIO(&info));
  ASSERT_NE(clone, nullptr);
  // On success the clone's size is passed out here; on failure it is the failure code, as further
  // down.
  EXPECT_EQ(info, 10);
  EXPECT_EQ(clone->GetCurPos(), 4);
  EXPECT_EQ(clone->GetType(), XVIO_ComStream);
  EXPECT_EQ(clone->IsCloneOf(&block), 1);  // neither has a record
  char byte;
  ASSERT_EQ(clone->Read(&byte, 1), 1);
  EXPECT_EQ(byte, '4');
  EXPECT_EQ(block.GetCurPos(), 4);
  // The clones share the stream's bytes but not its pointer: the clone's read left this adapter at
  // 4, so X replaces the byte the clone has just read.
  ASSERT_EQ(block.Write("X", 1), 1);
  ASSERT_EQ(clone->RandomRead(&byte, 1, XVIO_SEEK_BEGIN, 4), 1);
  EXPECT_EQ(byte, 'X');

  // An empty stream clones like any other: the size 0 is no failure.
  IStream* nothing = SHCreateMemStream(nullptr, 0);
  DIStreamBlock empty;
  ASSERT_EQ(empty.Create(nothing, XVIO_ACCESS_MASK), 0);
  nothing->Release();
  info = -1;
  std::unique_ptr<XVIO> emptyClone(empty.GetClonedIO(&info));
  ASSERT_NE(emptyClone, nullptr);
  EXPECT_EQ(info, 0);
  ASSERT_EQ(emptyClone->Write("new", 3), 3);
  EXPECT_EQ(emptyClone->GetDataSize(), 3);

  ProbeStream probe(Text(5));  // outlives the adapter below
  DIStreamBlock closed;
  EXPECT_EQ(closed.GetClonedIO(&info), nullptr);
  EXPECT_EQ(info, XVIOFailure(XVIO_E_NOT_INITIALISED));
  ASSERT_EQ(closed.Create(&probe, XVIO_ACCESS_READ), 5);
  probe.FailAt(ProbeStream::kClone, 0, E_OUTOFMEMORY);
  EXPECT_EQ(closed.GetClonedIO(&info), nullptr);
  EXPECT_EQ(info, XVIOFailure(E_OUTOFMEMORY));
  // With a countdown of 1 the stream's clone still gets its memory and the allocation for the new
  // adapter fails, which is why the adapter's own code is expected and not E_OUTOFMEMORY.
  xv::SetAllocationFailureCountdown(1);  // the memory stream's clone comes first
  EXPECT_EQ(block.GetClonedIO(&info), nullptr);
  xv::SetAllocationFailureCountdown(-1);
  EXPECT_EQ(info, XVIOFailure(XVIO_E_OUT_OF_MEMORY));
}

TEST(IStreamBlock, CopyFrom) {
  ProbeStream probe(Text(10));
  DIStreamBlock block;
  ASSERT_EQ(block.Create(&probe, XVIO_ACCESS_MASK), 10);
  DSizedMemoryBlock source;
  std::vector<unsigned char> bytes = Pattern(40000);
  Fill(source, bytes);
  ASSERT_EQ(source.Seek(XVIO_SEEK_BEGIN, 7), 7);
  // A size of 0 copies nothing; it does not stand for the rest of the source.
  EXPECT_EQ(block.CopyFrom(&source, XVIO_SEEK_BEGIN, 0, 0), 0);
  EXPECT_EQ(probe.Calls(ProbeStream::kSetSize), 0);
  ASSERT_EQ(block.Seek(XVIO_SEEK_END, 0), 10);
  // 39900 bytes are two steps of 16384 and one of 7132. Written from position 10, they end at
  // 39910. The source is read from 100 and then put back to 7.
  EXPECT_EQ(block.CopyFrom(&source, XVIO_SEEK_BEGIN, 100, 39900), 39900);
  EXPECT_EQ(probe.Calls(ProbeStream::kWrite), 3);  // 16384-byte steps
  EXPECT_EQ(source.GetCurPos(), 7);
  EXPECT_EQ(block.GetCurPos(), 39910);
  EXPECT_EQ(block.GetDataSize(), 39910);
  std::vector<unsigned char> copied(39900);
  ASSERT_EQ(block.RandomRead(copied.data(), 39900, XVIO_SEEK_BEGIN, 10), 39900);
  EXPECT_TRUE(std::equal(copied.begin(), copied.end(), bytes.begin() + 100));

  // A failure midway moves this adapter back as well as the source.
  ASSERT_EQ(block.Seek(XVIO_SEEK_BEGIN, 5), 5);
  // 20000 bytes take two steps, 16384 and 3616, and the second write fails. Both positions go
  // back, though the first step's bytes have reached the stream by then.
  probe.FailAt(ProbeStream::kWrite, 1);
  EXPECT_EQ(block.CopyFrom(&source, XVIO_SEEK_BEGIN, 0, 20000), XVIOFailure(E_FAIL, 0));
  EXPECT_EQ(block.GetCurPos(), 5);
  EXPECT_EQ(source.GetCurPos(), 7);
  // 10 bytes before the source's end only 10 can be had, and the failure says so.
  EXPECT_EQ(block.CopyFrom(&source, XVIO_SEEK_END, -10, 20), XVIOFailure(XVIO_E_TOO_LARGE, 10));
  EXPECT_EQ(block.GetCurPos(), 5);
  EXPECT_EQ(block.CopyFrom(&block, XVIO_SEEK_BEGIN, 0, 1), XVIOFailure(XVIO_E_UNSUPPORTED));
  const int32_t invalidArgument = static_cast<int32_t>(0x82020001u);
  EXPECT_EQ(block.CopyFrom(nullptr, XVIO_SEEK_BEGIN, 0, 1), XVIOFailure(invalidArgument));
  // Added to the position 5, this size would leave the range of int64_t.
  EXPECT_EQ(block.CopyFrom(&source, XVIO_SEEK_BEGIN, 0, INT64_MAX), XVIOFailure(invalidArgument));
  EXPECT_EQ(block.GetDataSize(), 39910);

  // A source at its first byte, copied to this adapter's first byte: both positions are 0.
  ASSERT_EQ(source.Seek(XVIO_SEEK_BEGIN, 0), 0);
  ASSERT_EQ(block.Seek(XVIO_SEEK_BEGIN, 0), 0);
  // Positions of 0 are valid places to return to and to start from: the source goes back to 0, and
  // this adapter advances to 20000.
  EXPECT_EQ(block.CopyFrom(&source, XVIO_SEEK_BEGIN, 3, 20000), 20000);
  EXPECT_EQ(source.GetCurPos(), 0);
  EXPECT_EQ(block.GetCurPos(), 20000);
  ASSERT_EQ(block.RandomRead(copied.data(), 20000, XVIO_SEEK_BEGIN, 0), 20000);
  EXPECT_TRUE(std::equal(copied.begin(), copied.begin() + 20000, bytes.begin() + 3));
  ASSERT_EQ(source.Seek(XVIO_SEEK_BEGIN, 7), 7);

  xv::SetAllocationFailureCountdown(0);
  // The failure carries 16384, the size of a whole step, although just 100 bytes were to be
  // copied.
  EXPECT_EQ(block.CopyFrom(&source, XVIO_SEEK_BEGIN, 0, 100), XVIOFailure(XVIO_E_OUT_OF_MEMORY, 16384));
  xv::SetAllocationFailureCountdown(-1);
  EXPECT_EQ(source.GetCurPos(), 7);
}

// A derived class that gathers bytes in the write-behind fields.
class BufferedBlock : public DIStreamBlock {
 public:
  // Fills the base class's fields by hand. The text must fit in m_WriteBufferSize, as nothing here
  // checks it, and it replaces bytes still pending instead of joining them. The buffer comes from
  // MKallocI because the base class is the one to free it.
  void Gather(const char* text, int64_t at) {
    uint32_t size = static_cast<uint32_t>(std::strlen(text));
    if (m_WriteBuffer == nullptr) m_WriteBuffer = static_cast<unsigned char*>(MKallocI(m_WriteBufferSize, MKA_AUTO));
    std::memcpy(m_WriteBuffer, text, size);
    m_WriteCursor = m_WriteBuffer + size;
    // Count, stream offset and pending mark belong together: a flush writes this many bytes at
    // m_WritePos, and only while the mark is set.
    m_WriteCount = size;
    m_WritePos = at;
    m_WritePending = 1;
  }
  bool HasBuffer() const { return m_WriteBuffer != nullptr || m_WriteCursor != nullptr; }
  uint32_t BufferSize() const { return m_WriteBufferSize; }
  int64_t Flush() { return FlushWriteBuffer(); }
};

TEST(IStreamBlock, PendingBytesGoOutFirst) {
  ProbeStream probe(Text(20));
  BufferedBlock block;
  EXPECT_EQ(block.BufferSize(), 16384u);
  // Gathered before there is a stream, so the flush below has nowhere to write.
  block.Gather("zz", 0);
  EXPECT_EQ(block.Flush(), XVIOFailure(XVIO_E_NOT_INITIALISED));
  ASSERT_EQ(block.Create(&probe, XVIO_ACCESS_MASK), 20);  // Close wrote nothing: no stream yet
  // Those bytes went with their buffer: nothing is written at the next operation.
  ASSERT_EQ(block.Seek(XVIO_SEEK_BEGIN, 1), 1);
  EXPECT_EQ(probe.Calls(ProbeStream::kWrite), 0);
  EXPECT_EQ(block.Flush(), 0);
  block.Gather("XY", 3);
  // Seek first writes XY over offsets 3 and 4 and then moves to 10, so the flush does not disturb
  // the position asked for.
  ASSERT_EQ(block.Seek(XVIO_SEEK_BEGIN, 10), 10);
  EXPECT_EQ(ReadAll(probe.inner_.stream).substr(0, 6), "abcXYf");
  // ReadAll has just moved the stream's pointer to the end; the adapter still answers 10 because
  // it keeps a position of its own.
  EXPECT_EQ(block.GetCurPos(), 10);

  // A failing flush stops the operation.
  block.Gather("QQ", 0);
  probe.FailAt(ProbeStream::kWrite, 0);
  char byte;
  // The read reports the flush's failure. The mark is cleared all the same, so QQ is dropped and
  // never reaches the stream.
  EXPECT_EQ(block.Read(&byte, 1), XVIOFailure(E_FAIL, 0));
  EXPECT_EQ(block.Flush(), 0);  // no longer pending

  block.Gather("MN", 8);
  // Pending bytes are written before their buffer is freed, so MN still lands at offset 8.
  EXPECT_EQ(block.FreeTempBuffers(), 2);
  EXPECT_FALSE(block.HasBuffer());
  // The buffer is gone, so this allocates a new one, which Close has to write out and free.
  block.Gather("KL", 0);
  EXPECT_EQ(block.Close(), 2);  // the buffer and the stream
  // KL at 0, XY at 3 and MN at 8 over the first 20 letters; the dropped zz and QQ leave no trace.
  EXPECT_EQ(ReadAll(probe.inner_.stream), "KLcXYfghMNklmnopqrst");
}

}  // namespace
