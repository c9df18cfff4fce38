// Platform file services: the creation dispositions and renames whose Linux defaults differ from
// what the library promises.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/platform.h"

namespace {

class PlatformFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/xvbase-platform-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_Folder = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + m_Folder + "'").c_str()); }

  std::string Make(const char* name, const std::string& contents) {
    std::string path = m_Folder + "/" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string m_Folder;
};

TEST_F(PlatformFile, TruncateExistingNeedsWriteAccess) {
  std::string path = Make("data", "keep me");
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

}  // namespace
