// Platform file services: the creation dispositions and renames whose Linux defaults differ from
// what the library promises.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "tests/support/platform_probes.h"
#include "tests/support/scratch_folder.h"

namespace {

// Makes real files in a scratch folder, runs a platform call on them and looks at the outcome with
// Read, stat or a fresh stream, so that the state on disk is judged and not only the return value.
// Where a call must be refused, the tests check the error from LastError() and that the files
// involved kept their contents. m_Scratch stands before m_Folder because the path is taken from it
// during construction.
class PlatformFile : public ::testing::Test {
 protected:
  std::string Make(const char* name, const std::string& contents) {
    std::string path = m_Folder + "/" + name;
    // The temporary stream closes at the end of this statement, so the contents are in the file
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  xvtest::ScratchFolder m_Scratch{"xvbase-platform-"};
  const std::string m_Folder = m_Scratch.Path();
};

TEST_F(PlatformFile, TruncateExistingNeedsWriteAccess) {
  std::string path = Make("data", "keep me");
  // On Linux, opening with O_TRUNC can empty a file even when only reading was asked for, so this
  // combination has to be refused before the file is touched.
  EXPECT_EQ(xvplat::FileOpen(path.c_str(), GENERIC_READ, FILE_SHARE_READ, TRUNCATE_EXISTING, 0), nullptr);
  EXPECT_EQ(xvplat::LastError(), EINVAL);
  EXPECT_EQ(Read(path), "keep me");

  xvplat::File* file = xvplat::FileOpen(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, TRUNCATE_EXISTING, 0);
  ASSERT_NE(file, nullptr);
  uint64_t size = 1;
  EXPECT_TRUE(xvplat::FileGetSize(file, &size));
  EXPECT_EQ(size, 0u);
  xvplat::FileClose(file);
}

TEST_F(PlatformFile, MoveWithoutReplaceKeepsAnExistingTarget) {
  std::string from = Make("from", "new");
  std::string to = Make("to", "old");
  // A plain rename() replaces an existing target silently; without the replace flag both files
  // must survive.
  EXPECT_FALSE(xvplat::FileMove(from.c_str(), to.c_str(), false));
  EXPECT_EQ(xvplat::LastError(), EEXIST);
  EXPECT_EQ(Read(from), "new");
  EXPECT_EQ(Read(to), "old");

  EXPECT_TRUE(xvplat::FileMove(from.c_str(), to.c_str(), true));
  EXPECT_EQ(Read(to), "new");
  std::string other = m_Folder + "/other";
  EXPECT_TRUE(xvplat::FileMove(to.c_str(), other.c_str(), false));
  EXPECT_EQ(Read(other), "new");
  EXPECT_FALSE(std::ifstream(to).good());
}

TEST_F(PlatformFile, DeleteOnCloseRemovesTheFileOpenedEvenAfterAChangeOfFolder) {
  char* previous = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(m_Folder.c_str()), 0);
  xvplat::File* file = xvplat::FileOpen("scratch", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS,
                                        FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(file, nullptr);
  // The file was opened by a relative name. Deleting by that name at close would now look for
  // /scratch and leave the real file behind.
  ASSERT_EQ(chdir("/"), 0);
  xvplat::FileClose(file);
  EXPECT_FALSE(std::ifstream(m_Folder + "/scratch").good());
  ASSERT_EQ(chdir(previous), 0);
  std::free(previous);
}

TEST_F(PlatformFile, UniqueFilesAreNewPrivateAndDistinct) {
  char first[512], second[512];
  ASSERT_TRUE(xvtest::CreateUniqueFile(m_Folder.c_str(), "abcdef", first, sizeof first));
  ASSERT_TRUE(xvtest::CreateUniqueFile(m_Folder.c_str(), "abcdef", second, sizeof second));
  EXPECT_STRNE(first, second);
  std::string name = std::string(first).substr(m_Folder.size() + 1);
  EXPECT_EQ(name.substr(0, 3), "abc");
  struct stat info;
  ASSERT_EQ(stat(first, &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 0);
}

}  // namespace
