// DReadWriteFile on real files: opening, bounds, sizes on disk, reopen and rename, clones,
// copies, wide names and failures.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "io/file_fixture.h"
#include "io/stream_helpers.h"
#include "runtime/allocator_layout.h"
#include "tests/support/emulator.h"
#include "xvbase/filestream.h"

namespace {

// The tests compare these with one half of a 64-bit result: XVIOCode reads the upper half and
// XVIOLow the lower. Which half holds the system code depends on the call that failed.
constexpr int32_t kNoSuchFile = RC_FROM_SYSTEM(2);  // ENOENT
constexpr int32_t kFileExists = RC_FROM_SYSTEM(17);  // EEXIST
constexpr int32_t kInvalid = RC_FROM_SYSTEM(22);    // EINVAL

// The tests below often write the access argument as a number: 1 is read, 2 is write and 3 is
// both.
class FileStream : public FileFixture {
 protected:
  // A stream over a new file holding `bytes`, opened with `access`.
  int64_t OpenWith(DReadWriteFile& file, const std::string& name, const std::vector<unsigned char>& bytes,
                   uint32_t access) {
    // The file has to be on disk before Create runs, because OPEN_EXISTING refuses a missing name.
    WriteFile(name, bytes);
    // Success gives the file's size, so an empty file gives 0. Several tests drop this result and
    // rely on their later checks to show a failed open.
    return file.Create(PathOf(name).c_str(), OPEN_EXISTING, access, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL);
  }
};

TEST_F(FileStream, OpensAnExistingFileAndKeepsReadsWithinIt) {
  DReadWriteFile file;
  EXPECT_EQ(OpenWith(file, "a", Pattern(1000), XVIO_ACCESS_READ), 1000);
  EXPECT_EQ(file.IsInited(), 1);
  EXPECT_EQ(file.GetTotalSize(), 1000);
  EXPECT_EQ(file.GetDataSize(), 1000);
  EXPECT_EQ(file.GetAccessFlags(), 1u);
  EXPECT_EQ(file.GetType(), XVIO_ReadWriteFile);
  EXPECT_EQ(file.IsFileIO(), 1);
  EXPECT_EQ(file.IsMemoryIO(), 0);

  std::vector<unsigned char> buffer(1001);
  // A read is all or nothing. Asking for 1001 of 1000 bytes moves no data, leaves the position at
  // 0 and reports the 1000 bytes that could be read in the lower half.
  int64_t tooMuch = file.Read(buffer.data(), 1001);
  EXPECT_EQ(XVIOCode(tooMuch), XVIO_E_TOO_LARGE);
  EXPECT_EQ(XVIOLow(tooMuch), 1000u);
  EXPECT_EQ(file.GetCurPos(), 0);
  EXPECT_EQ(file.Read(buffer.data(), 1000), 1000);
  // The buffer was made one byte too long for the oversized read, so it is trimmed before the
  // whole-vector comparison.
  buffer.resize(1000);
  EXPECT_EQ(buffer, Pattern(1000));
  EXPECT_EQ(file.GetCurPos(), 1000);
  // At the end of the data a read of 0 bytes still succeeds, since it asks for nothing beyond the
  // end.
  EXPECT_EQ(file.Read(buffer.data(), 0), 0);
  EXPECT_EQ(XVIOCode(file.Write(buffer.data(), 1)), XVIO_E_ACCESS_MODE);
  EXPECT_EQ(file.Collapse(), 1000);
  EXPECT_EQ(file.FreeTempBuffers(), 0);
}

TEST_F(FileStream, AccessArgument) {
  DReadWriteFile file;
  EXPECT_EQ(OpenWith(file, "a", Pattern(10), 2), 10);
  EXPECT_EQ(file.GetAccessFlags(), 3u);  // write adds read
  // The file exists and was opened a moment ago, so the refusal comes from the access value 4,
  // which has neither the read nor the write bit.
  EXPECT_EQ(XVIOCode(file.Create(PathOf("a").c_str(), OPEN_EXISTING, 4, 0, 0)), XVIO_E_ACCESS_MODE);
  EXPECT_EQ(file.IsInited(), 0);  // the open one was closed first
  EXPECT_EQ(file.GetAccessFlags(), 0u);
}

TEST_F(FileStream, MissingFileGivesTheSystemCodeAndStaysClosed) {
  DReadWriteFile file;
  int64_t result = file.Create(PathOf("missing").c_str(), OPEN_EXISTING, 1, 0, 0);
  EXPECT_EQ(XVIOCode(result), kNoSuchFile);
  // When an open fails, the system's reason is in the upper half and the stream's own code is in
  // the lower half.
  EXPECT_EQ(static_cast<int32_t>(XVIOLow(result)), XVIO_E_INIT_FAILED);
  EXPECT_EQ(file.IsInited(), 0);
  EXPECT_EQ(file.GetAccessFlags(), 0u);
  unsigned char byte;
  EXPECT_EQ(XVIOCode(file.Read(&byte, 1)), XVIO_E_NOT_INITIALISED);
  // Create is overloaded for narrow and wide names, so a bare nullptr would be ambiguous. The cast
  // picks the narrow one.
  EXPECT_EQ(XVIOCode(file.Create(static_cast<const char*>(nullptr), OPEN_EXISTING, 1, 0, 0)), kInvalid);
  // A folder is not a file that can be opened. The mask keeps the upper 16 bits, which mark a code
  // made from a system error, so the test does not depend on which error it is.
  EXPECT_EQ(XVIOCode(file.Create(folder_.c_str(), OPEN_EXISTING, 1, 0, 0)) & 0xFFFF0000, 0x83F40000);
}

TEST_F(FileStream, CreationDispositions) {
  DReadWriteFile file;
  const std::string path = PathOf("new");
  // The 0 here is the size of the new file, not a failure.
  EXPECT_EQ(file.Create(path.c_str(), CREATE_NEW, 3, 0, 0), 0);
  EXPECT_EQ(file.Write("abc", 3), 3);
  // The stream still has this file open with its 3 bytes. CREATE_NEW refuses the name and leaves
  // the content alone, which is why OPEN_ALWAYS then finds 3 bytes and CREATE_ALWAYS cuts them to
  // 0.
  EXPECT_EQ(XVIOCode(file.Create(path.c_str(), CREATE_NEW, 3, 0, 0)), kFileExists);
  EXPECT_EQ(file.Create(path.c_str(), OPEN_ALWAYS, 3, 0, 0), 3);
  EXPECT_EQ(file.Create(path.c_str(), CREATE_ALWAYS, 3, 0, 0), 0);
  EXPECT_EQ(SizeOnDisk("new"), 0);
}

TEST_F(FileStream, NewFilesFollowTheUmask) {
  // The umask belongs to the whole process, so it is put back right after Create, before the
  // ASSERT that could leave the test early. The mask 027 takes away group write and everything for
  // others, which leaves 0640.
  mode_t previous = umask(027);
  DReadWriteFile file;
  EXPECT_EQ(file.Create(PathOf("masked").c_str(), CREATE_NEW, 3, 0, 0), 0);
  umask(previous);
  struct stat info;
  ASSERT_EQ(stat(PathOf("masked").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(FileStream, DeleteOnCloseRemovesTheFile) {
  DReadWriteFile file;
  EXPECT_EQ(file.Create(PathOf("gone").c_str(), CREATE_NEW, 3, 0, FILE_FLAG_DELETE_ON_CLOSE), 0);
  EXPECT_TRUE(Exists("gone"));
  // Close returns how much it released: 1 for the open file, then 0 on the second call because
  // nothing is held any more.
  EXPECT_EQ(file.Close(), 1);
  EXPECT_FALSE(Exists("gone"));
  EXPECT_EQ(file.Close(), 0);
}

TEST_F(FileStream, WritesAndSizesReachTheDisk) {
  DReadWriteFile file;
  OpenWith(file, "a", Pattern(1000), 3);
  // A freshly opened stream stands at 0, so without this seek the write would replace the first 10
  // bytes instead of appending.
  file.Seek(XVIO_SEEK_END, 0);
  const std::vector<unsigned char> tail = Pattern(10, 99);
  EXPECT_EQ(file.Write(tail.data(), 10), 10);
  EXPECT_EQ(file.GetDataSize(), 1010);
  EXPECT_EQ(file.GetTotalSize(), 1010);
  // The size is checked while the stream is still open, so a write must reach the file without
  // waiting for Close.
  EXPECT_EQ(SizeOnDisk("a"), 1010);
  EXPECT_EQ(file.GetCurPos(), 1010);

  // Cutting to 500 pulls the position back from 1010 to the new end. Growing to 3000 afterwards
  // leaves it at 500.
  EXPECT_EQ(file.SetNewSize(500), 500);
  EXPECT_EQ(SizeOnDisk("a"), 500);
  EXPECT_EQ(file.GetCurPos(), 500);
  EXPECT_EQ(file.GetDataSize(), 500);

  EXPECT_EQ(file.SetNewSize(3000), 3000);
  EXPECT_EQ(SizeOnDisk("a"), 3000);
  EXPECT_EQ(file.GetCurPos(), 500);
  std::vector<unsigned char> expected = Pattern(500);
  expected.resize(3000);  // the extension reads as zeros
  EXPECT_EQ(ReadFile("a"), expected);

  // Overwrite inside the data keeps its size.
  file.Seek(0, 10);
  EXPECT_EQ(file.Write(tail.data(), 10), 10);
  EXPECT_EQ(file.GetDataSize(), 3000);
  std::copy(tail.begin(), tail.end(), expected.begin() + 10);
  EXPECT_EQ(ReadFile("a"), expected);

  // A refused size changes nothing, so the data size is still 3000. The next call's 0 is a
  // success: it is the new size.
  EXPECT_EQ(XVIOCode(file.SetNewSize(-1)), kInvalid);
  EXPECT_EQ(file.GetDataSize(), 3000);
  EXPECT_EQ(file.SetNewSize(0), 0);
  EXPECT_EQ(SizeOnDisk("a"), 0);
  EXPECT_EQ(file.GetCurPos(), 0);
}

TEST_F(FileStream, SetNewSizeOnAReadOnlyFileFailsWithTheSystemCode) {
  DReadWriteFile file;
  OpenWith(file, "a", Pattern(100), 1);
  int64_t result = file.SetNewSize(10);
  EXPECT_LT(result, 0);
  // As with the folder above, the check accepts whichever system error the refusal brings and
  // looks at the upper 16 bits alone.
  EXPECT_EQ(XVIOCode(result) & 0xFFFF0000, 0x83F40000);
  EXPECT_EQ(file.GetDataSize(), 100);
  EXPECT_EQ(SizeOnDisk("a"), 100);
}

TEST_F(FileStream, PositionsBeyondFourGigabytes) {
  DReadWriteFile file;
  OpenWith(file, "sparse", {}, 3);
  // This is 4 GiB + 16. The 6 bytes written at far - 6 start at 4 GiB + 10, so an offset cut to 32
  // bits would put them at 10 and the read back from the true place would not match.
  const int64_t far = 0x100000010ll;
  ASSERT_EQ(file.SetNewSize(far), far);
  ASSERT_EQ(file.Seek(XVIO_SEEK_END, -6), far - 6);
  // The count of 6 includes the terminating zero, which lets the bytes read back be compared as a
  // string.
  EXPECT_EQ(file.Write("4GiB+", 6), 6);
  char back[6] = {};
  EXPECT_EQ(file.RandomRead(back, 6, XVIO_SEEK_BEGIN, far - 6), 6);
  EXPECT_STREQ(back, "4GiB+");
  EXPECT_EQ(SizeOnDisk("sparse"), far);
}

TEST_F(FileStream, DefaultRandomReadLeavesThePosition) {
  DReadWriteFile file;
  OpenWith(file, "a", Pattern(100), 1);
  file.Seek(0, 17);
  unsigned char last[4];
  // Four bytes before the end of 100 is offset 96, hence the values 96 to 99. The position of 17
  // must survive both this read and the one refused for its unknown seek mode 7.
  EXPECT_EQ(file.RandomRead(last, 4, XVIO_SEEK_END, -4), 4);
  EXPECT_EQ(std::vector<unsigned char>(last, last + 4), std::vector<unsigned char>({96, 97, 98, 99}));
  EXPECT_EQ(file.GetCurPos(), 17);
  EXPECT_EQ(XVIOCode(file.RandomRead(last, 4, 7, 0)), XVIO_E_SEEK_MODE);
  EXPECT_EQ(file.GetCurPos(), 17);
}

TEST_F(FileStream, ReopenChangesAccessOnlyWhenNeeded) {
  DReadWriteFile file;
  OpenWith(file, "a", Pattern(100), 3);
  file.Seek(0, 40);
  const std::string path = PathOf("a");
  // The stream can already write, so nothing is reopened and the result is 0. A real reopen
  // returns the file's size and starts again at position 0, as the next call shows.
  EXPECT_EQ(file.ReopenFileForWriting(path.c_str()), 0);
  EXPECT_EQ(file.GetCurPos(), 40);  // not closed

  EXPECT_EQ(file.ReopenFileForReading(path.c_str()), 100);
  EXPECT_EQ(file.GetAccessFlags(), 1u);
  EXPECT_EQ(file.GetCurPos(), 0);
  EXPECT_EQ(file.ReopenFileForReading(path.c_str()), 0);
  EXPECT_EQ(file.ReopenFileForWriting(path.c_str()), 100);
  EXPECT_EQ(file.GetAccessFlags(), 3u);

  // An empty file reopens like any other: its size 0 is no failure.
  DReadWriteFile empty;
  OpenWith(empty, "empty", {}, 1);
  // Here 0 could mean either "nothing to do" or "reopened with size 0". The access flags checked
  // next tell the two apart.
  EXPECT_EQ(empty.ReopenFileForWriting(PathOf("empty").c_str()), 0);
  EXPECT_EQ(empty.GetAccessFlags(), 3u);

  // Neither open works: the stream is left closed.
  DReadWriteFile other;
  OpenWith(other, "b", Pattern(5), 3);
  // The name can be removed while the file is open. The reopen then finds no file under it,
  // neither with the new access nor with the old one.
  std::filesystem::remove(PathOf("b"));
  int64_t lost = other.ReopenFileForReading(PathOf("b").c_str());
  EXPECT_EQ(XVIOCode(lost), kNoSuchFile);
  EXPECT_EQ(static_cast<int32_t>(XVIOLow(lost)), XVIO_E_INIT_FAILED);
  EXPECT_EQ(other.IsInited(), 0);
  // Once closed, the stream refuses a reopen for its own state instead of looking for the file.
  EXPECT_EQ(XVIOCode(other.ReopenFileForReading(PathOf("b").c_str())), XVIO_E_NOT_INITIALISED);
}

// The new open fails but the old one comes back: the pair names both causes. A running
// executable cannot be opened for writing, not even by the superuser.
TEST_F(FileStream, AFailedReopenBringsTheOldOpenBack) {
  XVTEST_SKIP_UNDER_EMULATOR("the emulator reads the program as a plain file, so it is not busy");
  // This link leads to the test program itself, which is being executed and therefore gives
  // ETXTBSY when opened for writing.
  const std::string running = std::filesystem::read_symlink("/proc/self/exe").string();
  DReadWriteFile program;
  ASSERT_GT(program.Create(running.c_str(), OPEN_EXISTING, XVIO_ACCESS_READ, FILE_SHARE_READ, 0), 0);
  int64_t denied = program.ReopenFileForWriting(running.c_str());
  // The halves swap roles compared with a lost stream: the upper half says the access was not
  // gained, and the lower half holds the system's reason. The stream stays usable with its old
  // flags.
  EXPECT_EQ(XVIOCode(denied), XVIO_E_ACCESS_MODE);
  EXPECT_EQ(static_cast<int32_t>(XVIOLow(denied)), RC_FROM_SYSTEM(26));  // ETXTBSY
  EXPECT_EQ(program.IsInited(), 1);
  EXPECT_EQ(program.GetAccessFlags(), 1u);
}

TEST_F(FileStream, RenameMovesTheOpenFile) {
  DReadWriteFile file;
  OpenWith(file, "old", Pattern(300), 3);
  file.Seek(0, 100);
  // The rename closes and reopens the file: it returns the size of 300 and the position of 100 is
  // lost, while the access flags stay. The write that follows therefore replaces the first byte.
  EXPECT_EQ(file.RenameOpenedFile(PathOf("old").c_str(), PathOf("new").c_str()), 300);
  EXPECT_FALSE(Exists("old"));
  EXPECT_EQ(ReadFile("new"), Pattern(300));
  EXPECT_EQ(file.GetCurPos(), 0);
  EXPECT_EQ(file.GetAccessFlags(), 3u);
  EXPECT_EQ(file.Write("x", 1), 1);
  EXPECT_EQ(ReadFile("new")[0], 'x');

  // An existing target is not replaced; the file opens again under its name.
  WriteFile("taken", Pattern(7));
  int64_t refused = file.RenameOpenedFile(PathOf("new").c_str(), PathOf("taken").c_str());
  // A refused rename has the system code in the upper half and the access code in the lower, the
  // reverse of a refused reopen.
  EXPECT_EQ(XVIOCode(refused), kFileExists);
  EXPECT_EQ(static_cast<int32_t>(XVIOLow(refused)), XVIO_E_ACCESS_MODE);
  EXPECT_EQ(file.IsInited(), 1);
  EXPECT_EQ(file.GetDataSize(), 300);
  EXPECT_EQ(ReadFile("taken"), Pattern(7));

  DReadWriteFile closed;
  EXPECT_EQ(XVIOCode(closed.RenameOpenedFile(PathOf("new").c_str(), PathOf("x").c_str())), XVIO_E_NOT_INITIALISED);
}

TEST_F(FileStream, ClonesShareTheFileWithPositionsOfTheirOwn) {
  // The first stream is held by pointer so that it can be destroyed later while its clone lives
  // on.
  auto file = std::make_unique<DReadWriteFile>();
  OpenWith(*file, "a", Pattern(1000), 3);
  file->Seek(0, 600);
  int64_t info = 0;
  // The caller owns the clone. The argument receives the file's size on success and the failure
  // code when the result is null.
  std::unique_ptr<XVIO> clone(file->GetClonedIO(&info));
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(info, 1000);
  EXPECT_EQ(clone->IsCloneOf(file.get()), 1);
  EXPECT_EQ(clone->GetCurPos(), 0);
  unsigned char head[10];
  EXPECT_EQ(clone->Read(head, 10), 10);
  EXPECT_EQ(head[9], 9);
  EXPECT_EQ(file->GetCurPos(), 600);

  // A write through the clone extends the file for both.
  clone->Seek(XVIO_SEEK_END, 0);
  const std::vector<unsigned char> more = Pattern(24, 5);
  EXPECT_EQ(clone->Write(more.data(), 24), 24);
  EXPECT_EQ(file->GetDataSize(), 1024);
  std::vector<unsigned char> expected = Pattern(1000);
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(ReadFile("a"), expected);
  EXPECT_EQ(Contents(*file), expected);

  // A clone cuts the file under the other's position: an empty write there adds nothing, a
  // real one extends the file up to it.
  file->Seek(XVIO_SEEK_END, 0);
  // The first stream stands at 1024 and stays there when the clone cuts the file to 1000. Its 24
  // bytes then land at 1024 to 1047, which gives 1048 and a hole of 24 bytes.
  EXPECT_EQ(clone->SetNewSize(1000), 1000);
  EXPECT_EQ(file->Write(more.data(), 0), 0);
  EXPECT_EQ(file->GetDataSize(), 1000);
  EXPECT_EQ(file->Write(more.data(), 24), 24);
  EXPECT_EQ(file->GetDataSize(), 1048);
  EXPECT_EQ(SizeOnDisk("a"), 1048);
  // Both resizes are needed: the first drops the clone's 24 bytes, and the second puts zeros in
  // their place. Going straight to 1024 would keep the old bytes.
  expected.resize(1000);
  expected.resize(1024);  // the hole reads as zeros
  expected.insert(expected.end(), more.begin(), more.end());

  file.reset();  // the clone keeps the file open
  EXPECT_EQ(Contents(*clone), expected);
  std::unique_ptr<XVIO> second(clone->GetClonedIO(nullptr));
  EXPECT_EQ(second->Close(), 1);  // closing one closes them all
  EXPECT_EQ(clone->GetDataSize(), 0);
  EXPECT_EQ(XVIOCode(clone->Read(head, 1)), XVIO_E_NOT_INITIALISED);
  EXPECT_EQ(static_cast<DReadWriteFile*>(clone.get())->IsInited(), 0);
}

// A memory source that records the size of each read.
class CountingSource : public DSizedMemoryBlock {
 public:
  int64_t Read(void* buffer, uint32_t count) override {
    // The count is noted before the read is tried, so a read that fails is recorded too.
    reads.push_back(count);
    return DSizedMemoryBlock::Read(buffer, count);
  }
  std::vector<uint32_t> reads;
};

TEST_F(FileStream, CopyFromRunsInSmallStepsAndRestoresTheSource) {
  DReadWriteFile file;
  OpenWith(file, "a", Pattern(3), 3);
  file.Seek(XVIO_SEEK_END, 0);
  CountingSource source;
  Fill(source, Pattern(12000, 1));
  source.Seek(0, 55);
  // The list is emptied here so that it holds just the reads made by the copy.
  source.reads.clear();
  EXPECT_EQ(file.CopyFrom(&source, XVIO_SEEK_BEGIN, 2000, 10000), 10000);
  // The copy moves at most 4096 bytes at a time: 4096 + 4096 + 1808 = 10000.
  EXPECT_EQ(source.reads, (std::vector<uint32_t>{4096, 4096, 1808}));
  EXPECT_EQ(source.GetCurPos(), 55);
  EXPECT_EQ(file.GetCurPos(), 10003);
  std::vector<unsigned char> expected = Pattern(3);
  const std::vector<unsigned char> all = Pattern(12000, 1);
  expected.insert(expected.end(), all.begin() + 2000, all.end());
  EXPECT_EQ(ReadFile("a"), expected);

  EXPECT_EQ(file.CopyFrom(&source, 0, 0, 0), 0);
  // A count of zero or less copies nothing and is not an error.
  EXPECT_EQ(file.CopyFrom(&source, 0, 0, -1), 0);
  EXPECT_EQ(XVIOCode(file.CopyFrom(&source, 5, 0, 10)), XVIO_E_SEEK_MODE);
  EXPECT_EQ(source.GetCurPos(), 55);
  // A source at its first byte is still moved to the place asked for.
  source.Seek(0, 0);
  file.Seek(XVIO_SEEK_END, 0);
  EXPECT_EQ(file.CopyFrom(&source, XVIO_SEEK_BEGIN, 7000, 20), 20);
  EXPECT_EQ(source.GetCurPos(), 0);
  expected.insert(expected.end(), all.begin() + 7000, all.begin() + 7020);
  EXPECT_EQ(ReadFile("a"), expected);
  source.Seek(0, 55);

  // A short source: the failure of its read, after the steps that worked.
  file.Seek(0, 0);
  // The copy starts at 12000 - 5000 = 7000. The first step moves 4096 bytes and leaves 904, but
  // the second asks for the remaining 1904 and fails. The file keeps its position after the first
  // step, while the source goes back to 55.
  int64_t result = file.CopyFrom(&source, XVIO_SEEK_END, -5000, 6000);
  EXPECT_EQ(XVIOCode(result), XVIO_E_TOO_LARGE);
  EXPECT_EQ(file.GetCurPos(), 4096);
  EXPECT_EQ(source.GetCurPos(), 55);

  DReadWriteFile readOnly;
  OpenWith(readOnly, "b", Pattern(3), 1);
  EXPECT_EQ(XVIOCode(readOnly.CopyFrom(&source, 0, 0, 10)), XVIO_E_ACCESS_MODE);
  EXPECT_EQ(source.GetCurPos(), 55);
}

TEST_F(FileStream, WideNamesAreConvertedFromUtf16) {
  // "é€😀" (with a surrogate pair) becomes its UTF-8 spelling on disk.
  const std::string utf8Name = "wide-\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  std::u16string wide = std::filesystem::path(PathOf(utf8Name)).u16string();
  // The wide overloads take unsigned short, a different type from char16_t, so the units are
  // copied over and a terminating zero is added.
  std::vector<unsigned short> units(wide.begin(), wide.end());
  units.push_back(0);
  DReadWriteFile file;
  EXPECT_EQ(file.Create(units.data(), CREATE_NEW, 3, 0, 0), 0);
  EXPECT_TRUE(Exists(utf8Name));
  EXPECT_EQ(file.Write("w", 1), 1);

  std::u16string renamed = std::filesystem::path(PathOf("renamed-\xC3\xA9")).u16string();
  std::vector<unsigned short> renamedUnits(renamed.begin(), renamed.end());
  renamedUnits.push_back(0);
  // The result is 1 because the file holds the single byte written above.
  EXPECT_EQ(file.RenameOpenedFile(units.data(), renamedUnits.data()), 1);
  EXPECT_TRUE(Exists("renamed-\xC3\xA9"));
  EXPECT_EQ(file.ReopenFileForReading(renamedUnits.data()), 1);
  EXPECT_EQ(file.GetAccessFlags(), 1u);

  // A lone surrogate cannot be spelled in UTF-8: the open fails rather than guess a name.
  std::vector<unsigned short> lone(units.begin(), units.end() - 2);
  lone.back() = 0xD83D;
  lone.push_back(0);
  int64_t result = file.Create(lone.data(), CREATE_NEW, 3, 0, 0);
  EXPECT_EQ(XVIOCode(result), kInvalid);
  EXPECT_EQ(static_cast<int32_t>(XVIOLow(result)), XVIO_E_INIT_FAILED);
  EXPECT_EQ(XVIOCode(file.Create(static_cast<const unsigned short*>(nullptr), OPEN_EXISTING, 1, 0, 0)), kInvalid);
}

TEST_F(FileStream, NeverOpened) {
  DReadWriteFile file;
  unsigned char byte = 0;
  // The queries answer 0 on a closed stream, while the operations in the loop below return a
  // failure code.
  EXPECT_EQ(file.GetDataSize(), 0);
  EXPECT_EQ(file.GetTotalSize(), 0);
  EXPECT_EQ(file.GetAccessFlags(), 0u);
  EXPECT_EQ(file.IsInited(), 0);
  EXPECT_EQ(file.Close(), 0);
  for (int64_t result : {file.Read(&byte, 1), file.Write(&byte, 1), file.RandomRead(&byte, 1, 0, 0),
                         file.SetNewSize(1), file.Collapse(), file.Seek(0, 0),
                         file.ReopenFileForReading(PathOf("a").c_str())}) {
    EXPECT_EQ(XVIOCode(result), XVIO_E_NOT_INITIALISED);
  }
  int64_t info = 0;
  EXPECT_EQ(file.GetClonedIO(&info), nullptr);
  // The literal pins the whole 64-bit value: the code in the upper half and zero in the lower.
  EXPECT_EQ(static_cast<uint64_t>(info), 0x8202001000000000ull);
}

TEST_F(FileStream, AllocationFailures) {
  DReadWriteFile file;
  // A countdown of 0 makes the next allocation fail, and -1 turns the failures off again.
  xv::SetAllocationFailureCountdown(0);
  EXPECT_EQ(static_cast<uint64_t>(OpenWith(file, "a", Pattern(10), 3)), 0xC20203E800000000ull);
  xv::SetAllocationFailureCountdown(-1);
  // The same stream opens normally after the failed attempt, so the failure left nothing behind
  // that blocks it.
  ASSERT_EQ(OpenWith(file, "a", Pattern(10), 3), 10);

  int64_t info = 0;
  xv::SetAllocationFailureCountdown(0);
  EXPECT_EQ(file.GetClonedIO(&info), nullptr);
  EXPECT_EQ(static_cast<uint64_t>(info), 0xC20203E800000000ull);

  DSizedMemoryBlock source;
  Fill(source, Pattern(100));
  // The countdown is set after the source has been filled, so that the failure meets the copy
  // itself. The size of 10 checked at the end shows that nothing was written.
  xv::SetAllocationFailureCountdown(0);
  EXPECT_EQ(static_cast<uint64_t>(file.CopyFrom(&source, 0, 0, 100)), 0xC20203E800000000ull);
  xv::SetAllocationFailureCountdown(-1);
  EXPECT_EQ(file.GetDataSize(), 10);
}

}  // namespace
