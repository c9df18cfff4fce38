// The memory IStream of SHCreateMemStream, and DIStreamBlock over it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/allocator_layout.h"
#include "xvbase/comstream.h"

namespace {

// Holds one reference to a stream and releases it at the end of the test.
struct StreamRef {
  explicit StreamRef(IStream* s) : stream(s) {}
  ~StreamRef() {
    if (stream != nullptr) stream->Release();
  }
  IStream* operator->() const { return stream; }
  IStream* stream;
};

std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string ReadAll(IStream* stream) {
  uint64_t position = 0;
  EXPECT_EQ(stream->Seek(0, STREAM_SEEK_SET, &position), S_OK);
  std::string text(1024, '\0');
  uint32_t got = 0;
  EXPECT_EQ(stream->Read(&text[0], static_cast<uint32_t>(text.size()), &got), S_OK);
  text.resize(got);
  return text;
}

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
  data[0] = 'J';
  EXPECT_EQ(SizeOf(stream.stream), 11u);
  EXPECT_EQ(ReadAll(stream.stream), "hello world");

  StreamRef empty(SHCreateMemStream(nullptr, 50));
  ASSERT_NE(empty.stream, nullptr);
  EXPECT_EQ(SizeOf(empty.stream), 0u);
}

TEST(MemStream, ReadsStopAtTheEnd) {
  std::vector<unsigned char> data = Bytes("0123456789");
  StreamRef stream(SHCreateMemStream(data.data(), 10));
  char buffer[16] = {};
  uint32_t got = 99;
  uint64_t position = 0;
  ASSERT_EQ(stream->Seek(-4, STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position, 6u);
  EXPECT_EQ(stream->Read(buffer, 10, &got), S_OK);
  EXPECT_EQ(got, 4u);
  EXPECT_STREQ(buffer, "6789");
  EXPECT_EQ(stream->Read(buffer, 10, &got), S_OK);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(stream->Seek(100, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(stream->Read(buffer, 10, &got), S_OK);
  EXPECT_EQ(got, 0u);
}

TEST(MemStream, WritesGrowAndZeroFillGaps) {
  StreamRef stream(SHCreateMemStream(nullptr, 0));
  uint32_t put = 0;
  ASSERT_EQ(stream->Write("abc", 3, &put), S_OK);
  EXPECT_EQ(put, 3u);
  ASSERT_EQ(stream->Seek(2, STREAM_SEEK_CUR, nullptr), S_OK);
  ASSERT_EQ(stream->Write("xy", 2, nullptr), S_OK);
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
  EXPECT_EQ(SizeOf(stream.stream), expected.size());
  EXPECT_EQ(ReadAll(stream.stream), expected.substr(0, 1024));
}

TEST(MemStream, BadArguments) {
  StreamRef stream(SHCreateMemStream(nullptr, 0));
  uint64_t position = 7;
  EXPECT_EQ(stream->Seek(-1, STREAM_SEEK_SET, &position), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Seek(0, 3, &position), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Seek(INT64_MAX, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(stream->Seek(1, STREAM_SEEK_CUR, nullptr), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_MEDIUMFULL);
  EXPECT_EQ(stream->SetSize(uint64_t{1} << 32), STG_E_MEDIUMFULL);
  EXPECT_EQ(stream->Read(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
  EXPECT_EQ(stream->Write(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
  EXPECT_EQ(stream->Stat(nullptr, STATFLAG_NONAME), STG_E_INVALIDPOINTER);
  EXPECT_EQ(stream->Clone(nullptr), STG_E_INVALIDPOINTER);
  EXPECT_EQ(SizeOf(stream.stream), 0u);
}

TEST(MemStream, ClonesShareBytesButNotPositions) {
  std::vector<unsigned char> data = Bytes("abcdef");
  StreamRef stream(SHCreateMemStream(data.data(), 6));
  ASSERT_EQ(stream->Seek(2, STREAM_SEEK_SET, nullptr), S_OK);
  IStream* raw = nullptr;
  ASSERT_EQ(stream->Clone(&raw), S_OK);
  StreamRef clone(raw);
  uint64_t position = 0;
  ASSERT_EQ(clone->Seek(0, STREAM_SEEK_CUR, &position), S_OK);
  EXPECT_EQ(position, 2u);
  ASSERT_EQ(clone->Write("XY", 2, nullptr), S_OK);
  ASSERT_EQ(stream->Seek(0, STREAM_SEEK_CUR, &position), S_OK);
  EXPECT_EQ(position, 2u);
  EXPECT_EQ(ReadAll(stream.stream), "abXYef");
  // The bytes live on while any clone holds them.
  stream.stream->Release();
  stream.stream = nullptr;
  EXPECT_EQ(ReadAll(clone.stream), "abXYef");
}

TEST(MemStream, ReferenceCounting) {
  IStream* stream = SHCreateMemStream(nullptr, 0);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->AddRef(), 2u);
  EXPECT_EQ(stream->Release(), 1u);
  EXPECT_EQ(stream->Release(), 0u);
}

TEST(MemStream, AllocationFailures) {
  std::vector<unsigned char> data = Bytes("abc");
  for (int64_t countdown = 0; countdown < 3; ++countdown) {
    xv::SetAllocationFailureCountdown(countdown);
    IStream* stream = SHCreateMemStream(data.data(), 3);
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
  std::vector<unsigned char> big(100000, 1);
  uint32_t put = 5;
  EXPECT_EQ(stream->Write(big.data(), static_cast<uint32_t>(big.size()), &put), E_OUTOFMEMORY);
  EXPECT_EQ(put, 0u);
  xv::SetAllocationFailureCountdown(0);
  IStream* clone = reinterpret_cast<IStream*>(1);
  EXPECT_EQ(stream->Clone(&clone), E_OUTOFMEMORY);
  EXPECT_EQ(clone, nullptr);
  xv::SetAllocationFailureCountdown(-1);
  EXPECT_EQ(ReadAll(stream.stream), "abc");
}

}  // namespace
