// XVIO_WriteBuffer: the three write regimes, flushing before passed-on operations, failures of
// the wrapped stream, CopyFrom, and a random mix checked against a model.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "io/file_fixture.h"
#include "io/stream_helpers.h"
#include "xvbase/filestream.h"
#include "xvbase/writebuffer.h"

namespace {

// A memory stream that records the size of each write and can be told to fail them.
class RecordingBlock : public DSizedMemoryBlock {
 public:
  RecordingBlock() { Create(0, 0); }
  int64_t Write(const void* buffer, uint32_t count) override {
    // Recorded before the failure switches are looked at, so refused attempts are counted as well.
    writes.push_back(count);
    if (failWrites > 0) {
      --failWrites;
      return XVIOFailure(XVIO_E_FAILURE);
    }
    if (failHalfway > 0) {  // as a file on a full disk: half the bytes land, the position moves
      --failHalfway;
      uint32_t half = count / 2;
      // The qualified call bypasses this override, so the half that lands is not recorded as a
      // second write.
      DSizedMemoryBlock::Write(buffer, half);
      return XVIOFailure(XVIO_E_FAILURE, half);
    }
    return DSizedMemoryBlock::Write(buffer, count);
  }
  std::vector<uint32_t> writes;
  int failWrites = 0;
  int failHalfway = 0;
};

class WriteBuffer : public testing::Test {
 protected:
  // Puts `count` bytes of the pattern through the buffer, continuing where the last call ended.
  int64_t Put(uint32_t count) {
    // Builds the pattern from its start and sends only the tail, so all calls together form one
    // unbroken run that Expected() can rebuild.
    std::vector<unsigned char> bytes = Pattern(written_ + count);
    int64_t result = buffer_->Write(bytes.data() + written_, count);
    // A failed write does not advance the count even when some bytes were taken; the tests then
    // correct written_ themselves.
    if (result >= 0) written_ += count;
    return result;
  }
  std::vector<unsigned char> Expected() const { return Pattern(written_); }

  RecordingBlock wrapped_;
  // Declared after wrapped_ and therefore destroyed before it: the destructor flushes into a
  // stream that still exists.
  std::unique_ptr<XVIO_WriteBuffer> buffer_ = std::make_unique<XVIO_WriteBuffer>(&wrapped_);
  size_t written_ = 0;
};

TEST_F(WriteBuffer, SmallWritesStayInTheBuffer) {
  EXPECT_EQ(Put(100), 100);
  EXPECT_EQ(wrapped_.GetDataSize(), 0);
  EXPECT_TRUE(wrapped_.writes.empty());
  EXPECT_EQ(buffer_->GetCurPos(), 100);
  EXPECT_EQ(buffer_->GetDataSize(), 100);
  EXPECT_EQ(buffer_->GetTotalSize(), 4096);  // the memory stream's reserve is larger
  EXPECT_EQ(Put(50000), 50000);              // still fits
  EXPECT_TRUE(wrapped_.writes.empty());
  EXPECT_EQ(buffer_->GetTotalSize(), 50100);
}

TEST_F(WriteBuffer, MediumWriteTopsUpTheBuffer) {
  Put(60000);
  EXPECT_EQ(Put(10000), 10000);
  // 5536 of the 10000 bytes fill the buffer to 65536, which goes out in one write; the other 4464
  // stay pending.
  EXPECT_EQ(wrapped_.writes, std::vector<uint32_t>{65536});
  EXPECT_EQ(wrapped_.GetDataSize(), 65536);
  EXPECT_EQ(buffer_->GetCurPos(), 70000);
  EXPECT_EQ(buffer_->_Flush(), 4464);
  EXPECT_EQ(Contents(wrapped_), Expected());
}

TEST_F(WriteBuffer, ExactlyFullBufferIsWrittenAtOnce) {
  Put(65535);
  EXPECT_TRUE(wrapped_.writes.empty());
  Put(1);
  EXPECT_EQ(wrapped_.writes, std::vector<uint32_t>{65536});
  EXPECT_EQ(buffer_->_Flush(), 0);
}

TEST_F(WriteBuffer, LargeWriteGoesStraightThrough) {
  Put(20000);
  EXPECT_EQ(Put(50000), 50000);
  // The pending bytes go out first to keep the order, then the 50000 bytes are written without
  // passing through the buffer.
  EXPECT_EQ(wrapped_.writes, (std::vector<uint32_t>{20000, 50000}));
  EXPECT_EQ(buffer_->_Flush(), 0);
  EXPECT_EQ(Contents(wrapped_), Expected());
}

// The rows pin down the rule. While pending plus new bytes stay below 65536, nothing is written.
// Otherwise a write of up to 49152 bytes, three quarters of the buffer, tops it up, and a longer
// one goes out directly after the pending bytes. With 20000 pending, 49152 more give one write of
// 65536 and leave 69152 - 65536 = 3616, while 49153 more give writes of 20000 and 49153 and leave
// nothing.
TEST(WriteBufferRegimes, Boundaries) {
  struct Case {
    uint32_t pending, count;
    std::vector<uint32_t> writes;  // what reaches the wrapped stream
    uint32_t left;                 // pending afterwards
  };
  const Case cases[] = {
      {0, 65535, {}, 65535},           {16383, 49152, {}, 65535},
      {0, 49153, {}, 49153},           {65535, 1, {65536}, 0},
      {16384, 49152, {65536}, 0},      {20000, 49152, {65536}, 3616},
      {20000, 49153, {20000, 49153}, 0}, {0, 65536, {65536}, 0},
      {40000, 30000, {65536}, 4464},   {1, 70000, {1, 70000}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pending << " pending, writing " << c.count);
    RecordingBlock wrapped;
    std::vector<unsigned char> bytes = Pattern(c.pending + c.count);
    {
      // The inner scope destroys the buffer, which flushes what is still pending, before the
      // contents are compared.
      XVIO_WriteBuffer buffer(&wrapped);
      ASSERT_EQ(buffer.Write(bytes.data(), c.pending), c.pending);
      EXPECT_EQ(buffer.Write(bytes.data() + c.pending, c.count), c.count);
      EXPECT_EQ(wrapped.writes, c.writes);
      EXPECT_EQ(buffer.GetCurPos(), c.pending + c.count);
      EXPECT_EQ(buffer.GetCurPos() - wrapped.GetCurPos(), c.left);
    }
    EXPECT_EQ(Contents(wrapped), bytes);
  }
}

TEST_F(WriteBuffer, PassedOnOperationsFlushFirst) {
  Put(300);
  EXPECT_EQ(buffer_->Seek(XVIO_SEEK_BEGIN, 0), 0);
  EXPECT_EQ(wrapped_.writes, std::vector<uint32_t>{300});
  std::vector<unsigned char> back(300);
  EXPECT_EQ(buffer_->Read(back.data(), 300), 300);
  EXPECT_EQ(back, Expected());

  Put(10);
  unsigned char tail[4];
  // Counted from the end, so the 10 pending bytes must arrive first: only then is the end at 310.
  EXPECT_EQ(buffer_->RandomRead(tail, 4, XVIO_SEEK_END, -4), 4);
  EXPECT_EQ(tail[3], Expected().back());
  Put(10);
  // The 320 bytes are cut to 5 and the position moves back with the end: the next 10 bytes land at
  // 5, which makes the 15 that Collapse() returns.
  EXPECT_EQ(buffer_->SetNewSize(5), 5);
  EXPECT_EQ(wrapped_.GetDataSize(), 5);
  Put(10);
  EXPECT_EQ(buffer_->Collapse(), 15);
  Put(10);
  EXPECT_EQ(buffer_->FreeTempBuffers(), 0);
  EXPECT_EQ(wrapped_.GetDataSize(), 25);
  // One write each for Seek, RandomRead, SetNewSize, Collapse and FreeTempBuffers.
  EXPECT_EQ(wrapped_.writes.size(), 5u);
  EXPECT_EQ(buffer_->_Flush(), 0);
  EXPECT_EQ(wrapped_.writes.size(), 5u);  // nothing pending: the wrapped stream is not called
  // With nothing pending the operations are passed on all the same.
  EXPECT_EQ(buffer_->RandomRead(tail, 4, XVIO_SEEK_BEGIN, 1), 4);
  EXPECT_EQ(tail[0], Expected()[1]);
  EXPECT_EQ(buffer_->SetNewSize(20), 20);
  EXPECT_EQ(wrapped_.GetDataSize(), 20);
  EXPECT_EQ(buffer_->Collapse(), 20);

  Put(10);
  // Flushes the 10 bytes as the sixth write and then, unlike the destructor, closes the wrapped
  // stream too.
  EXPECT_EQ(buffer_->Close(), 1);
  EXPECT_EQ(wrapped_.writes.size(), 6u);
  EXPECT_EQ(buffer_->GetAccessFlags(), 0u);

  RecordingBlock idle;
  XVIO_WriteBuffer unused(&idle);
  EXPECT_EQ(unused.Close(), 1);
  EXPECT_EQ(idle.GetAccessFlags(), 0u);
}

TEST_F(WriteBuffer, FailedFlushKeepsThePendingBytes) {
  Put(100);
  wrapped_.Seek(XVIO_SEEK_END, 0);
  wrapped_.failWrites = 1;
  EXPECT_EQ(XVIOCode(buffer_->Seek(XVIO_SEEK_BEGIN, 0)), XVIO_E_FAILURE);
  EXPECT_EQ(buffer_->GetCurPos(), 100);  // the seek was not passed on
  EXPECT_EQ(buffer_->_Flush(), 100);     // the same bytes again, from the start
  EXPECT_EQ(Contents(wrapped_), Expected());

  // Medium write: the bytes that filled the buffer stay pending, the rest is not taken.
  Put(60000);
  wrapped_.failWrites = 1;
  std::vector<unsigned char> medium = Pattern(written_ + 10000);
  EXPECT_EQ(XVIOCode(buffer_->Write(medium.data() + written_, 10000)), XVIO_E_FAILURE);
  // Of the 10000 bytes, 5536 were taken before the flush failed, so the position is 100 flushed
  // plus 65536 pending.
  EXPECT_EQ(buffer_->GetCurPos(), 100 + 65536);
  written_ += 65536 - 60000;
  EXPECT_EQ(buffer_->_Flush(), 65536);
  EXPECT_EQ(Contents(wrapped_), Expected());

  // Large write: nothing is taken when the flush before it fails.
  Put(10);
  wrapped_.failWrites = 1;
  // These bytes are not part of the running pattern: if some were taken, the final comparison
  // would fail.
  std::vector<unsigned char> large(70000, 7);
  EXPECT_EQ(XVIOCode(buffer_->Write(large.data(), 70000)), XVIO_E_FAILURE);
  EXPECT_EQ(buffer_->GetCurPos(), static_cast<int64_t>(written_));
  buffer_.reset();  // the destructor flushes
  EXPECT_EQ(Contents(wrapped_), Expected());
}

TEST_F(WriteBuffer, FlushThatStopsPartWayIsRepeatedInPlace) {
  Put(5000);
  Put(100);  // before and after the failures: the bytes around them must line up
  wrapped_.failHalfway = 1;
  // Half of the 5100 bytes, 2550, reach the wrapped stream and move its position. The buffer has
  // to seek back, or the repeated flush would put all 5100 after them.
  int64_t failed = buffer_->_Flush();
  EXPECT_EQ(XVIOCode(failed), XVIO_E_FAILURE);
  EXPECT_EQ(wrapped_.GetCurPos(), 0);            // back where the pending bytes belong
  EXPECT_EQ(buffer_->GetCurPos(), 5100);
  EXPECT_EQ(buffer_->_Flush(), 5100);

  Put(60000);
  wrapped_.failHalfway = 1;
  std::vector<unsigned char> medium = Pattern(written_ + 10000);
  EXPECT_LT(buffer_->Write(medium.data() + written_, 10000), 0);
  written_ += 65536 - 60000;
  EXPECT_EQ(buffer_->GetCurPos(), static_cast<int64_t>(written_));
  Put(70000);  // flushes the full buffer again, then goes straight through
  buffer_.reset();
  EXPECT_EQ(Contents(wrapped_), Expected());
}

TEST_F(WriteBuffer, DestructorFlushesAndLeavesTheWrappedStreamOpen) {
  Put(1234);
  buffer_.reset();
  EXPECT_EQ(wrapped_.writes, std::vector<uint32_t>{1234});
  EXPECT_EQ(Contents(wrapped_), Expected());
  // Still readable and writable; after Close() the flags would be 0.
  EXPECT_EQ(wrapped_.GetAccessFlags(), 3u);
}

TEST_F(WriteBuffer, ComparesThroughThePassedOnOperations) {
  DSizedMemoryBlock same;
  Fill(same, Pattern(5000));
  Put(5000);
  EXPECT_EQ(buffer_->IsContentEqualWith(&same), 1);  // the pending bytes are flushed by the seeks
  EXPECT_EQ(buffer_->GetCurPos(), 5000);
  Put(1);
  EXPECT_EQ(buffer_->IsContentEqualWith(&same), 0);
}

TEST_F(WriteBuffer, RefusesToClone) {
  int64_t info = 0;
  EXPECT_EQ(buffer_->GetClonedIO(&info), nullptr);
  // The failure value has its top bit set and is negative as int64_t, hence the comparison as
  // unsigned.
  EXPECT_EQ(static_cast<uint64_t>(info), 0x8202000982020009ull);
  EXPECT_EQ(buffer_->GetClonedIO(nullptr), nullptr);
}

TEST_F(WriteBuffer, AnswersForTheWrappedKind) {
  EXPECT_EQ(buffer_->GetType(), XVIO_SizedMemory);
  EXPECT_EQ(buffer_->IsMemoryIO(), 1);
  EXPECT_EQ(buffer_->IsFileIO(), 0);
  unsigned char bytes[8] = {};
  DFixedMemoryBlock readOnly;
  readOnly.Create(bytes, 8, XVIO_ACCESS_READ);
  XVIO_WriteBuffer overFixed(&readOnly);
  EXPECT_EQ(overFixed.GetAccessFlags(), 1u);
  EXPECT_EQ(overFixed.GetType(), XVIO_FixedMemory);
  // The wrapped stream refuses the write when it is flushed.
  EXPECT_EQ(overFixed.Write("ab", 2), 2);
  EXPECT_EQ(XVIOCode(overFixed.Seek(0, 0)), XVIO_E_ACCESS_MODE);
  // The two bytes are still pending after the failed seek, so the flush is refused again.
  EXPECT_EQ(XVIOCode(overFixed._Flush()), XVIO_E_ACCESS_MODE);
}

TEST_F(WriteBuffer, CopyFromReadsStraightIntoTheBuffer) {
  Put(10);
  DSizedMemoryBlock source;
  Fill(source, Pattern(200000, 9));
  source.Seek(0, 42);
  EXPECT_EQ(buffer_->CopyFrom(&source, XVIO_SEEK_BEGIN, 1000, 150000), 150000);
  EXPECT_EQ(source.GetCurPos(), 42);
  // The 10 pending bytes go first, then two full buffers; the last 150000 - 131072 = 18928 bytes
  // stay pending until _Flush().
  EXPECT_EQ(wrapped_.writes, (std::vector<uint32_t>{10, 65536, 65536}));
  EXPECT_EQ(buffer_->GetCurPos(), 150010);
  EXPECT_EQ(buffer_->_Flush(), 150000 - 2 * 65536);
  std::vector<unsigned char> expected = Expected();
  const std::vector<unsigned char> all = Pattern(200000, 9);
  expected.insert(expected.end(), all.begin() + 1000, all.begin() + 151000);
  EXPECT_EQ(Contents(wrapped_), expected);

  EXPECT_EQ(buffer_->CopyFrom(&source, 0, 0, 0), 0);
  EXPECT_EQ(XVIOCode(buffer_->CopyFrom(&source, 4, 0, 10)), XVIO_E_SEEK_MODE);
  // 199990 + 20 passes the 200000 bytes of the source. The request is refused as a whole: the
  // later flush of exactly 300 shows that no part of it was buffered.
  EXPECT_EQ(XVIOCode(buffer_->CopyFrom(&source, 0, 199990, 20)), XVIO_E_TOO_LARGE);
  EXPECT_EQ(source.GetCurPos(), 42);
  EXPECT_EQ(buffer_->CopyFrom(&source, 9, 0, 0), 0);  // nothing to copy: the source is not even sought

  // A source at its first byte is a source like any other.
  source.Seek(0, 0);
  EXPECT_EQ(buffer_->CopyFrom(&source, XVIO_SEEK_BEGIN, 5, 300), 300);
  EXPECT_EQ(source.GetCurPos(), 0);
  EXPECT_EQ(buffer_->_Flush(), 300);
  expected.insert(expected.end(), all.begin() + 5, all.begin() + 305);
  EXPECT_EQ(Contents(wrapped_), expected);
}

TEST_F(WriteBuffer, RandomWritesMatchAModel) {
  // The fixed seed makes a failing sequence repeatable.
  std::mt19937 random(77);
  std::vector<unsigned char> model;
  int64_t pos = 0;
  for (int step = 0; step < 600; ++step) {
    if (random() % 10 == 0) {
      // Runs from 0 to the size inclusive, so a write may start at the end but never past it, and
      // the model needs no rule for gaps.
      pos = static_cast<int64_t>(random() % (model.size() + 1));
      ASSERT_EQ(buffer_->Seek(XVIO_SEEK_BEGIN, pos), pos);
      continue;
    }
    // One write in four may reach 69999 bytes, enough for all three regimes; the others stay under
    // 200 and pile up in the buffer.
    uint32_t count = random() % 4 == 0 ? random() % 70000 : random() % 200;
    std::vector<unsigned char> bytes(count);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    ASSERT_EQ(buffer_->Write(bytes.data(), count), count);
    if (model.size() < pos + bytes.size()) model.resize(pos + bytes.size());
    std::copy(bytes.begin(), bytes.end(), model.begin() + pos);
    pos += count;
    ASSERT_EQ(buffer_->GetCurPos(), pos);
    // After a seek back, pending bytes may overlie data already written. The size is then the
    // larger of the old end and the end of the pending bytes, not their sum.
    ASSERT_EQ(buffer_->GetDataSize(), static_cast<int64_t>(model.size()));
  }
  buffer_->_Flush();
  EXPECT_EQ(Contents(wrapped_), model);
}

class WriteBufferOverFile : public FileFixture {};

TEST_F(WriteBufferOverFile, SmallWritesReachTheFile) {
  DReadWriteFile file;
  ASSERT_EQ(file.Create(PathOf("out").c_str(), CREATE_NEW, XVIO_ACCESS_WRITE, 0, 0), 0);
  std::vector<unsigned char> expected;
  {
    XVIO_WriteBuffer buffer(&file);
    EXPECT_EQ(buffer.IsFileIO(), 1);
    for (int i = 0; i < 100000; ++i) {
      unsigned char record[7];
      for (int k = 0; k < 7; ++k) record[k] = static_cast<unsigned char>(i * 7 + k);
      // 7 does not divide 65536: 9362 records make 65534 bytes, and the next one is split 2 and 5
      // across the first flush.
      ASSERT_EQ(buffer.Write(record, 7), 7);
      expected.insert(expected.end(), record, record + 7);
    }
    // The integer division gives 10 full buffers, 655360 bytes on disk; the other 44640 wait for
    // the destructor.
    EXPECT_EQ(SizeOnDisk("out"), 700000 / 65536 * 65536);
  }
  EXPECT_EQ(ReadFile("out"), expected);
  EXPECT_EQ(file.GetDataSize(), 700000);
  EXPECT_EQ(file.IsInited(), 1);
}

}  // namespace
