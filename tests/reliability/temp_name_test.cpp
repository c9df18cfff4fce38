// Unique temporary files made by the platform: private mode whatever the umask, no way through a
// planted symbolic link, clear failures for folders that cannot take a new file, and the open
// temporary file bound to what it created.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "fault_helpers.h"
#include "platform/platform.h"
#include "tests/support/platform_probes.h"

namespace {

constexpr size_t kPathSize = 4096;

TEST(TempName, NewFileIsPrivateEmptyAndNamedAfterThePrefix) {
  xvtest::ScratchFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  mode_t old = umask(0);
  char path[kPathSize];
  bool made = xvtest::CreateUniqueFile(folder.Path().c_str(), "abcdef", path, sizeof path);
  umask(old);
  ASSERT_TRUE(made) << std::strerror(xvplat::LastError());
  struct stat info;
  ASSERT_EQ(lstat(path, &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(info.st_uid, geteuid());
  std::string name(path + folder.Path().size() + 1);
  EXPECT_EQ(name.substr(0, 3), "abc");
  EXPECT_EQ(name.size(), 3u + 8u + 4u);
  EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
}

TEST(TempName, FoldersThatCannotTakeAFileFail) {
  xvtest::ScratchFolder folder;
  char path[kPathSize];
  struct Case {
    std::string folder;
    size_t size;
    int error;
  };
  const Case cases[] = {
      {folder.File("missing"), kPathSize, ENOENT},
      {folder.Path(), folder.Path().size() + 8, ENAMETOOLONG},  // the name does not fit the buffer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    xvplat::SetLastError(0);
    EXPECT_FALSE(xvtest::CreateUniqueFile(c.folder.c_str(), "tst", path, c.size));
    EXPECT_EQ(xvplat::LastError(), c.error);
  }
  // A plain file where the folder should be.
  std::string notFolder = folder.File("plain");
  std::fclose(std::fopen(notFolder.c_str(), "w"));
  EXPECT_FALSE(xvtest::CreateUniqueFile(notFolder.c_str(), "tst", path, sizeof path));
  EXPECT_EQ(xvplat::LastError(), ENOTDIR);
}

TEST(TempName, ReadOnlyFolderFailsWithTheSystemError) {
  xvtest::ScratchFolder folder;
  faults::ReadOnlyFolder readOnly(folder.Path());
  char path[kPathSize];
  EXPECT_FALSE(xvtest::CreateUniqueFile(folder.Path().c_str(), "ro_", path, sizeof path));
  EXPECT_EQ(xvplat::LastError(), EROFS);
}

// With the random source pinned, the name is predictable: a link planted there must make the
// creation fail (the name is taken) and must not be followed.
TEST(TempName, PlantedSymbolicLinkIsNeverFollowed) {
  xvtest::ScratchFolder folder;
  std::string victim = folder.File("victim");
  ASSERT_TRUE(faults::WriteWholeFile(victim, "precious"));
  std::string predicted = folder.File("lnk12345678.tmp");
  std::string dangling = folder.File("nothing-here");
  faults::PinnedRandom pinned(0x12345678);
  char path[kPathSize];
  // A link to an existing file, then a dangling one: neither may be opened through.
  for (const std::string& target : {victim, dangling}) {
    SCOPED_TRACE(target);
    unlink(predicted.c_str());
    ASSERT_EQ(symlink(target.c_str(), predicted.c_str()), 0);
    EXPECT_FALSE(xvtest::CreateUniqueFile(folder.Path().c_str(), "lnk", path, sizeof path));
    EXPECT_EQ(xvplat::LastError(), EEXIST);
    struct stat info;
    ASSERT_EQ(lstat(predicted.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
  }
  struct stat info;
  EXPECT_NE(stat(dangling.c_str(), &info), 0);  // not created through the link
  ASSERT_EQ(stat(victim.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 8);  // not truncated
  // Without the link the same name is free and made as a private file.
  unlink(predicted.c_str());
  ASSERT_TRUE(xvtest::CreateUniqueFile(folder.Path().c_str(), "lnk", path, sizeof path));
  EXPECT_EQ(predicted, path);
  ASSERT_EQ(lstat(path, &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The handed-over file is the one created: writes reach it after its name was taken over, and
// closing removes the name only while it still names that file.
TEST(TempName, TempFileStaysTheCreatedFile) {
  xvtest::ScratchFolder folder;
  char path[kPathSize];
  xvplat::File* file = xvplat::CreateTempFile(folder.Path().c_str(), "tmp", path, sizeof path);
  ASSERT_NE(file, nullptr) << std::strerror(xvplat::LastError());
  struct stat info;
  ASSERT_EQ(lstat(path, &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  xvplat::FileClose(file);
  EXPECT_NE(lstat(path, &info), 0);

  file = xvplat::CreateTempFile(folder.Path().c_str(), "tmp", path, sizeof path);
  ASSERT_NE(file, nullptr);
  std::string moved = folder.File("moved");
  std::string victim = folder.File("victim");
  ASSERT_TRUE(faults::WriteWholeFile(victim, "precious"));
  ASSERT_EQ(rename(path, moved.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), path), 0);
  uint32_t done = 0;
  ASSERT_TRUE(xvplat::FileWriteAt(file, 0, "written", 7, &done));
  xvplat::FileClose(file);
  ASSERT_EQ(lstat(path, &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(stat(moved.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 7);
  ASSERT_EQ(stat(victim.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 8);
}

}  // namespace
