// _CheckPath against someone who may rename files in the probed folder: the probe is made and
// used through one descriptor, so swapping its name in the moment after the create redirects
// nothing, and what then stands at the name is not removed.
#include <sys/stat.h>

#include <string>

#include "fault_helpers.h"
#include "xvbase/mappedframebuffer.h"

namespace {

TEST(CheckPath, ReplacingTheProbesNameRedirectsNothing) {
  for (bool link : {true, false}) {
    SCOPED_TRACE(link ? "symbolic link" : "plain file");
    xvtest::ScratchFolder folder;
    std::string victim = folder.File("victim");
    ASSERT_TRUE(faults::WriteWholeFile(victim, "precious"));
    std::string moved = folder.File("moved");
    faults::NameSwap swap(link, victim, moved);
    EXPECT_EQ(_CheckPath(folder.Path().c_str(), -1), 0);
    ASSERT_FALSE(swap.Name().empty());

    EXPECT_EQ(faults::ReadWholeFile(victim), "precious");
    struct stat info;
    ASSERT_EQ(lstat(swap.Name().c_str(), &info), 0);  // not the probe any more: left alone
    EXPECT_EQ(S_ISLNK(info.st_mode), link);
    if (!link) {
      EXPECT_EQ(faults::ReadWholeFile(swap.Name()), "planted");
    }
    EXPECT_EQ(lstat(moved.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
  }
}

}  // namespace
