// DTempFile: names, folders, the prefix rule, deletion when the last handle closes, failures.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "runtime/allocator_layout.h"
#include "tests/support/scratch_folder.h"
#include "xvbase/tempfile.h"

namespace {

// Runs DTempFile against the real file system, with TMPDIR pointed at a fresh scratch folder so
// that a file left behind shows up there as an extra entry. Folder and prefix go in as
// zero-terminated 16-bit text from Wide; the full path comes back in a DStringW, which Narrow
// turns into bytes for stat and for taking the name apart. Names with characters beyond ASCII are
// read from the folder itself instead.
constexpr int64_t kG = 65536;

// Each char becomes one unit without UTF-8 decoding, so this suits ASCII text only. Passing
// Wide(x).data() straight into a call is fine, as the temporary lives until the full expression
// ends.
std::vector<unsigned short> Wide(const std::string& text) {
  std::vector<unsigned short> units(text.begin(), text.end());
  units.push_back(0);
  return units;
}

// Keeps only the low byte of each unit, so the result is the path on disk only for ASCII names.
std::string Narrow(const DStringW& text) {
  std::string bytes;
  for (uint32_t i = 0; i < text.GetLength(); ++i) bytes += static_cast<char>(text.At(static_cast<int32_t>(i)));
  return bytes;
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }
std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// A private folder, also used as TMPDIR while the test runs.
class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmpdir = std::getenv("TMPDIR");
    hadTmpdir_ = tmpdir != nullptr;
    // Copied before setenv runs, which may invalidate the pointer from getenv. The flag keeps an
    // unset variable apart from an empty one.
    if (hadTmpdir_) savedTmpdir_ = tmpdir;
    setenv("TMPDIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    if (hadTmpdir_) {
      setenv("TMPDIR", savedTmpdir_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

  int EntriesInFolder() const {
    int count = 0;
    DIR* dir = opendir(folder_.c_str());
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
  }

  // readdir promises no order, so the result means something only for a folder with one entry;
  // callers check EntriesInFolder() first.
  std::string LastEntryInFolder() const {
    std::string found;
    DIR* dir = opendir(folder_.c_str());
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') found = entry->d_name;
    }
    closedir(dir);
    return found;
  }

  // Must stay ahead of folder_, which is initialised from it in declaration order.
  xvtest::ScratchFolder scratch_{"xvtemp"};
  const std::string folder_ = scratch_.Path();
  bool hadTmpdir_ = false;
  std::string savedTmpdir_;
};

TEST_F(TempFileTest, CreatesAPrivateFileInTheTemporaryFolder) {
  DTempFile stream;
  DStringW name(Wide("old text").data(), -1);
  ASSERT_EQ(stream.Create(nullptr, nullptr, &name), 0);
  std::string path = Narrow(name);
  EXPECT_EQ(FolderOf(path), folder_);
  EXPECT_EQ(BaseName(path).substr(0, 3), "cio");
  EXPECT_EQ(BaseName(path).size(), 3u + 8u + 4u);  // prefix, unique part, ".tmp"
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(stream.GetDataSize(), 0);
  EXPECT_EQ(stream.GetTotalSize(), kG);
  EXPECT_EQ(stream.GetAccessFlags(), XVIO_ACCESS_READ | XVIO_ACCESS_WRITE);
  EXPECT_EQ(stream.GetType(), XVIO_MappedFile);
  EXPECT_EQ(stream.IsFileIO(), 1);

  ASSERT_EQ(stream.Write("temporary", 9), 9);
  char back[9];
  ASSERT_EQ(stream.RandomRead(back, 9, XVIO_SEEK_BEGIN, 0), 9);
  EXPECT_EQ(std::string(back, 9), "temporary");
  EXPECT_EQ(stream.Close(), 3);
  EXPECT_FALSE(Exists(path));
}

TEST_F(TempFileTest, PrefixIsExactlyThreeCharacters) {
  // Short prefixes are filled up from the front of "cio": "a" takes "ci" and becomes "aci", "ab"
  // takes "c" and becomes "abc". Longer ones are cut after the third character.
  struct Case {
    const char* prefix;  // null: no prefix
    const char* expected;
  } cases[] = {
      {nullptr, "cio"}, {"", "cio"}, {"a", "aci"}, {"ab", "abc"}, {"abc", "abc"}, {"abcd", "abc"}, {"xyz123", "xyz"},
  };
  for (const Case& c : cases) {
    DTempFile stream;
    DStringW name;
    std::vector<unsigned short> prefix = Wide(c.prefix != nullptr ? c.prefix : "");
    ASSERT_EQ(stream.Create(c.prefix != nullptr ? prefix.data() : nullptr, nullptr, &name), 0) << c.expected;
    EXPECT_EQ(BaseName(Narrow(name)).substr(0, 3), c.expected);
    EXPECT_EQ(BaseName(Narrow(name)).size(), 3u + 8u + 4u) << c.expected;  // no fourth prefix character
  }
  // Three characters, not three bytes: the name keeps whole UTF-8 sequences.
  DTempFile stream;
  DStringW name;
  unsigned short accented[] = {0xE9, 0xE8, 'x', 'y', 0};
  ASSERT_EQ(stream.Create(accented, nullptr, nullptr), 0);
  // The loop's streams are gone and their files with them, so the one entry belongs to this
  // stream.
  EXPECT_EQ(EntriesInFolder(), 1);
  // U+00E9 and U+00E8 take two UTF-8 bytes each and x takes one, so three characters make 5 bytes;
  // y is dropped.
  EXPECT_EQ(LastEntryInFolder().substr(0, 5), "\xC3\xA9\xC3\xA8x");

  // A cut through a surrogate pair keeps the whole pair instead of failing on half of one.
  unsigned short pair[] = {'a', 'b', 0xD83D, 0xDE00, 'z', 0};
  ASSERT_EQ(stream.Create(pair, nullptr, nullptr), 0);
  EXPECT_EQ(EntriesInFolder(), 1);
  std::string found = LastEntryInFolder();
  // The third unit, 0xD83D, is the first half of U+1F600. Keeping its partner adds four UTF-8
  // bytes, so the prefix is 2 + 4 = 6 bytes long and z is dropped.
  EXPECT_EQ(found.substr(0, 6), "ab\xF0\x9F\x98\x80");
  EXPECT_EQ(found.size(), 6u + 8u + 4u);
}

TEST_F(TempFileTest, FolderWithOrWithoutTrailingSlash) {
  std::string sub = folder_ + "/sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  DTempFile first, second;
  DStringW firstName, secondName;
  ASSERT_EQ(first.Create(Wide("abc").data(), Wide(sub).data(), &firstName), 0);
  ASSERT_EQ(second.Create(Wide("abc").data(), Wide(sub + "/").data(), &secondName), 0);
  EXPECT_EQ(FolderOf(Narrow(firstName)), sub);
  // A doubled slash would show here: FolderOf cuts at the last one and would leave "sub/".
  EXPECT_EQ(FolderOf(Narrow(secondName)), sub);
  EXPECT_NE(Narrow(firstName), Narrow(secondName));
  // An empty folder means the temporary folder.
  DTempFile third;
  DStringW thirdName;
  ASSERT_EQ(third.Create(nullptr, Wide("").data(), &thirdName), 0);
  EXPECT_EQ(FolderOf(Narrow(thirdName)), folder_);
}

TEST_F(TempFileTest, AnotherCreateReplacesTheFile) {
  DTempFile stream;
  DStringW first, second;
  ASSERT_EQ(stream.Create(nullptr, nullptr, &first), 0);
  ASSERT_EQ(stream.Write("abc", 3), 3);
  ASSERT_EQ(stream.Create(nullptr, nullptr, &second), 0);
  EXPECT_FALSE(Exists(Narrow(first)));
  EXPECT_TRUE(Exists(Narrow(second)));
  EXPECT_EQ(stream.GetDataSize(), 0);
}

TEST_F(TempFileTest, ClonesKeepTheFileUntilTheLastIsDeleted) {
  auto* stream = new DTempFile;
  DStringW name;
  ASSERT_EQ(stream->Create(nullptr, nullptr, &name), 0);
  std::string path = Narrow(name);
  std::vector<unsigned char> bytes(3 * kG + 17, 0x5A);
  ASSERT_EQ(stream->Write(bytes.data(), static_cast<uint32_t>(bytes.size())), 3 * kG + 17);
  XVIO* clone = stream->GetClonedIO(nullptr);
  ASSERT_NE(clone, nullptr);
  delete stream;
  EXPECT_TRUE(Exists(path));
  std::vector<unsigned char> back(bytes.size());
  // The write left the original at the end of the data, yet the clone reads from the first byte.
  ASSERT_EQ(clone->Read(back.data(), static_cast<uint32_t>(back.size())), 3 * kG + 17);
  EXPECT_EQ(back, bytes);
  delete clone;
  EXPECT_FALSE(Exists(path));
}

TEST_F(TempFileTest, ReopenAndRenameFindTheFileGone) {
  DTempFile stream;
  DStringW name;
  ASSERT_EQ(stream.Create(nullptr, nullptr, &name), 0);
  std::string path = Narrow(name);
  // Reopening gives up the only handle first, which deletes the file, so the path no longer exists
  // when it is opened again.
  int64_t reopened = stream.ReopenFileForReading(path.c_str());
  EXPECT_EQ(XVIOCode(reopened), RC_FROM_SYSTEM(ENOENT));
  EXPECT_EQ(stream.IsInited(), 0);

  ASSERT_EQ(stream.Create(nullptr, nullptr, &name), 0);
  path = Narrow(name);
  int64_t renamed = stream.RenameOpenedFile(path.c_str(), (folder_ + "/renamed").c_str());
  EXPECT_LT(renamed, 0);
  EXPECT_EQ(stream.IsInited(), 0);
  EXPECT_EQ(EntriesInFolder(), 0);
}

TEST_F(TempFileTest, NameCreationFailure) {
  DTempFile stream;
  DStringW name(Wide("stale").data(), -1);
  int64_t result = stream.Create(nullptr, Wide(folder_ + "/missing").data(), &name);
  EXPECT_EQ(XVIOCode(result), RC_FROM_SYSTEM(ENOENT));
  EXPECT_EQ(XVIOLow(result), 0u);
  // A failed Create() also empties the caller's string, so "stale" cannot be taken for a path.
  EXPECT_EQ(name.GetLength(), 0u);
  EXPECT_EQ(stream.IsInited(), 0);
}

// Whichever allocation fails, the result is a failure with no file left and no name, or a
// working temporary file.
TEST_F(TempFileTest, AllocationFailuresLeaveNothingBehind) {
  for (int64_t countdown = 0; countdown < 12; ++countdown) {
    DTempFile stream;
    DStringW name;
    xv::SetAllocationFailureCountdown(countdown);
    int64_t result = stream.Create(Wide("mem").data(), nullptr, &name);
    bool injected = xv::InjectedAllocationFailures() > 0;
    // Injection is switched off before the checks, so that they and the Write() below run with
    // normal allocation.
    xv::SetAllocationFailureCountdown(-1);
    if (result < 0) {
      // A failure without an injected one behind it would be a genuine error of Create(), so it
      // fails the test.
      EXPECT_TRUE(injected) << countdown;
      EXPECT_EQ(name.GetLength(), 0u) << countdown;
      EXPECT_EQ(EntriesInFolder(), 0) << countdown;
      EXPECT_EQ(stream.IsInited(), 0) << countdown;
    } else {
      EXPECT_TRUE(Exists(Narrow(name))) << countdown;
      EXPECT_EQ(stream.Write("ok", 2), 2);
    }
  }
}

}  // namespace
