// DTempFile: a private file named after its prefix, gone after Close, no way through a link
// planted at the name it is about to use, and bound to the file it created whatever is later put
// at its name.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "fault_helpers.h"
#include "xvbase/dstring.h"
#include "xvbase/tempfile.h"

namespace {

std::string Narrow(const DStringW& text) {
  DString narrow(text);
  const char* data = narrow;
  return data ? std::string(data) : std::string();
}

TEST(TempFile, PrivateNamedAfterThePrefixAndGoneAfterClose) {
  xvtest::ScratchFolder folder;
  std::vector<unsigned short> where = faults::WidePath(folder.Path());
  std::vector<unsigned short> prefix = faults::WidePath("ab");
  mode_t old = umask(0);
  DTempFile file;
  DStringW name;
  int64_t created = file.Create(prefix.data(), where.data(), &name);
  umask(old);
  ASSERT_EQ(created, 0);
  std::string path = Narrow(name);
  ASSERT_EQ(path.rfind(folder.Path() + "/abc", 0), 0u) << path;
  struct stat info;
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  unsigned char bytes[100] = {1, 2, 3};
  EXPECT_EQ(file.Write(bytes, sizeof bytes), 100);
  file.Close();
  EXPECT_NE(lstat(path.c_str(), &info), 0);
}

TEST(TempFile, PlantedSymbolicLinkIsNeitherFollowedNorRemoved) {
  xvtest::ScratchFolder folder;
  std::string victim = folder.File("victim");
  ASSERT_TRUE(faults::WriteWholeFile(victim, "precious"));
  std::string predicted = folder.File("cioDEADBEEF.tmp");
  ASSERT_EQ(symlink(victim.c_str(), predicted.c_str()), 0);
  faults::PinnedRandom pinned(0xDEADBEEF);
  std::vector<unsigned short> where = faults::WidePath(folder.Path());
  DTempFile file;
  DStringW name;
  int64_t result = file.Create(nullptr, where.data(), &name);
  EXPECT_EQ(XVIOCode(result), RC_FROM_SYSTEM(EEXIST));
  EXPECT_EQ(XVIOLow(result), 0u);
  EXPECT_EQ(name.GetLength(), 0u);
  EXPECT_EQ(file.IsInited(), 0);
  struct stat info;
  ASSERT_EQ(lstat(predicted.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));  // left alone
  ASSERT_EQ(stat(victim.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 8);  // not truncated
}

// Someone who may rename files in the folder moves the new file away the moment it is created and
// puts a link to another file, or a file of their own, at its name. The stream works on the file
// it created, and Close leaves what now stands at the name alone.
TEST(TempFile, ReplacingTheNameDoesNotRedirectTheStream) {
  struct Case {
    const char* what;
    bool link;
  } cases[] = {{"symbolic link", true}, {"plain file", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xvtest::ScratchFolder folder;
    std::string victim = folder.File("victim");
    ASSERT_TRUE(faults::WriteWholeFile(victim, "precious"));
    std::string moved = folder.File("moved");
    faults::NameSwap swap(c.link, victim, moved);
    std::vector<unsigned short> where = faults::WidePath(folder.Path());
    DTempFile file;
    DStringW name;
    ASSERT_EQ(file.Create(nullptr, where.data(), &name), 0);
    std::string path = Narrow(name);
    ASSERT_EQ(swap.Name(), path);

    // Across several windows, so that views are mapped and the file grows after the swap.
    std::string bytes(3 * 65536 + 5, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(file.Write(bytes.data(), static_cast<uint32_t>(bytes.size())), static_cast<int64_t>(bytes.size()));
    std::string back(bytes.size(), '\0');
    ASSERT_EQ(file.RandomRead(&back[0], static_cast<uint32_t>(back.size()), XVIO_SEEK_BEGIN, 0),
              static_cast<int64_t>(back.size()));
    EXPECT_EQ(back, bytes);
    file.Close();

    EXPECT_EQ(faults::ReadWholeFile(victim), "precious");
    EXPECT_EQ(faults::ReadWholeFile(moved), bytes);
    struct stat info;
    ASSERT_EQ(lstat(path.c_str(), &info), 0);  // not removed
    EXPECT_EQ(S_ISLNK(info.st_mode), c.link);
    if (!c.link) {
      EXPECT_EQ(faults::ReadWholeFile(path), "planted");
    }
  }
}

}  // namespace
