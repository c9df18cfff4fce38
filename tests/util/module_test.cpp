// Module paths and the loader: the executable's own handle, paths beyond 520 characters, loading
// from a module's folder without touching the current directory, and the fallback search.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "tests/support/scratch_folder.h"
#include "xvbase/module.h"

namespace {

namespace fs = std::filesystem;

std::string Narrow(const DStringW& text) {
  std::string out;
  for (uint32_t i = 0; i < text.GetLength(); ++i) out += static_cast<char>(text.At(static_cast<int32_t>(i)));
  return out;
}

DStringW Wide(const std::string& text) { return DStringW(text.c_str(), static_cast<int32_t>(text.size())); }

TEST(ModulePaths, TheExecutableByNullAndByItsOwnHandle) {
  std::string exe = fs::canonical("/proc/self/exe").string();
  EXPECT_EQ(Narrow(GetModuleFilePath(nullptr)), exe);
  HINSTANCE self = GetCallingModuleHandle();
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(Narrow(GetModuleFilePath(self)), exe);
  // Linked into this program, the library's module is the program.
  EXPECT_EQ(GetXVBaseModuleHandle(), self);
  EXPECT_EQ(Narrow(GetModuleDirectoryPath(self)), fs::path(exe).parent_path().string());
}

TEST(ModulePaths, AddressesOutsideAnyModuleHaveNoHandle) {
  int local = 0;
  EXPECT_EQ(GetModuleHandleOfAddress(&local), nullptr);
  EXPECT_EQ(GetModuleHandleOfAddress(nullptr), nullptr);
  // A function only the C library has (sanitizers intercept the common ones).
  void* libcFunction = dlsym(RTLD_DEFAULT, "gnu_get_libc_version");
  ASSERT_NE(libcFunction, nullptr);
  HINSTANCE libc = GetModuleHandleOfAddress(libcFunction);
  ASSERT_NE(libc, nullptr);
  EXPECT_NE(libc, GetCallingModuleHandle());
  EXPECT_NE(Narrow(GetModuleFilePath(libc)).find("libc"), std::string::npos);
  // A handle that names no module gives empty paths without a buffer.
  HINSTANCE nowhere = reinterpret_cast<HINSTANCE>(&local);
  EXPECT_EQ(GetModuleFilePath(nowhere).IsEmpty(), 1);
  DStringW folder = GetModuleDirectoryPath(nowhere);
  EXPECT_EQ(static_cast<const unsigned short*>(folder), nullptr);
  EXPECT_FALSE(FreeLoadedLibrary(nullptr));
  EXPECT_FALSE(FreeLoadedLibrary(GetCallingModuleHandle()));
}

// Copies the built library into a folder whose path is longer than 520 characters.
class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path built = fs::path(Narrow(GetModuleDirectoryPath(nullptr))).parent_path() / "libxvbase.so";
    if (!fs::exists(built)) GTEST_SKIP() << "no shared library next to the tests";
    folder = root;
    for (int level = 0; level < 6; ++level) folder /= std::string(99, static_cast<char>('a' + level));
    fs::create_directories(folder);
    ASSERT_GT(folder.string().size(), 520u);
    fs::copy_file(fs::canonical(built), folder / "libfirst.so");
    fs::copy_file(fs::canonical(built), folder / "libsecond.so");
    std::ofstream(folder / "libbroken.so") << "not a library";
  }
  xvtest::ScratchFolder scratch{"xvmod_"};
  const fs::path root = scratch.Path();
  fs::path folder;
};

TEST_F(Loader, LoadsFromTheModuleFolderAndKeepsTheCurrentDirectory) {
  std::string first = (folder / "libfirst.so").string();
  HINSTANCE a = SecureLoadLibrary(Wide(first), nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Narrow(GetModuleFilePath(a)), first);  // beyond 520 characters, whole
  EXPECT_EQ(Narrow(GetModuleDirectoryPath(a)), folder.string());
  void* granularity = GetModuleSymbol(a, "os_AllocationGranuality");
  ASSERT_NE(granularity, nullptr);
  EXPECT_EQ(GetModuleHandleOfAddress(granularity), a);
  EXPECT_EQ(GetModuleSymbol(a, "no_such_symbol_xv"), nullptr);
  // Called inside the loaded copy, the library names its own module.
  auto libraryHandle = reinterpret_cast<HINSTANCE (*)()>(GetModuleSymbol(a, "_Z21GetXVBaseModuleHandlev"));
  ASSERT_NE(libraryHandle, nullptr);
  EXPECT_EQ(libraryHandle(), a);

  fs::path before = fs::current_path();
  HINSTANCE b = SecureLoadLibrary(Wide("libsecond.so"), a);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a);
  EXPECT_EQ(Narrow(GetModuleFilePath(b)), (folder / "libsecond.so").string());
  EXPECT_EQ(fs::current_path(), before);
  // Loading again only counts a use.
  EXPECT_EQ(SecureLoadLibrary(Wide("libsecond.so"), a), b);
  EXPECT_TRUE(FreeLoadedLibrary(b));
  EXPECT_TRUE(FreeLoadedLibrary(b));
  EXPECT_TRUE(FreeLoadedLibrary(a));
}

TEST_F(Loader, FallsBackToTheSystemSearchOnlyWhenTheFolderLacksTheFile) {
  std::string first = (folder / "libfirst.so").string();
  HINSTANCE a = SecureLoadLibrary(Wide(first), nullptr);
  ASSERT_NE(a, nullptr);
  HINSTANCE libm = SecureLoadLibrary(Wide("libm.so.6"), a);
  ASSERT_NE(libm, nullptr);
  EXPECT_NE(Narrow(GetModuleFilePath(libm)).find("libm"), std::string::npos);
  EXPECT_TRUE(FreeLoadedLibrary(libm));

  EXPECT_EQ(SecureLoadLibrary(Wide("libbroken.so"), a), nullptr);
  EXPECT_EQ(xvplat::LastError(), ENOEXEC);
  EXPECT_EQ(SecureLoadLibrary(Wide("libnowhere-xv.so"), a), nullptr);
  EXPECT_EQ(SecureLoadLibrary(nullptr, a), nullptr);
  EXPECT_TRUE(FreeLoadedLibrary(a));
}

// A relative name with a separator is taken from the module's folder too, never from the
// process's current directory, which stays as it was.
TEST_F(Loader, RelativeNamesWithASeparatorComeFromTheModuleFolder) {
  std::string first = (folder / "libfirst.so").string();
  HINSTANCE a = SecureLoadLibrary(Wide(first), nullptr);
  ASSERT_NE(a, nullptr);
  fs::create_directories(folder / "sub");
  fs::copy_file(folder / "libsecond.so", folder / "sub" / "libthird.so");
  // The current directory holds look-alikes that must not be loaded.
  fs::path elsewhere = root / "elsewhere";
  fs::create_directories(elsewhere / "sub");
  fs::copy_file(folder / "libsecond.so", elsewhere / "libaway.so");
  fs::copy_file(folder / "libsecond.so", elsewhere / "sub" / "libaway.so");
  fs::path before = fs::current_path();
  fs::current_path(elsewhere);
  const struct {
    const char* name;
    fs::path loaded;  // empty: nothing is loaded
  } cases[] = {
      {"./libsecond.so", folder / "libsecond.so"},
      {"sub/libthird.so", folder / "sub" / "libthird.so"},
      {"sub/../libsecond.so", folder / "libsecond.so"},
      {"./libaway.so", {}},
      {"sub/libaway.so", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HINSTANCE h = SecureLoadLibrary(Wide(c.name), a);
    if (c.loaded.empty()) {
      EXPECT_EQ(h, nullptr);
      EXPECT_EQ(xvplat::LastError(), ENOENT);
    } else {
      ASSERT_NE(h, nullptr);
      EXPECT_EQ(Narrow(GetModuleFilePath(h)), c.loaded.string());
      EXPECT_TRUE(FreeLoadedLibrary(h));
    }
    EXPECT_EQ(fs::current_path(), elsewhere);
  }
  fs::current_path(before);
  EXPECT_TRUE(FreeLoadedLibrary(a));
}

}  // namespace
