// Scratch space for tests: the temporary folder (TMPDIR, else /tmp) and a fresh private folder in
// it that goes away with its contents, so that no test writes outside a folder of its own.
#ifndef XVBASE_TESTS_SUPPORT_SCRATCH_FOLDER_H
#define XVBASE_TESTS_SUPPORT_SCRATCH_FOLDER_H

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace xvtest {

// The folder for temporary files: TMPDIR when it is set and not empty, else /tmp; without a
// trailing '/'.
inline std::string TempDir() {
  const char* folder = std::getenv("TMPDIR");
  std::string path = folder != nullptr && folder[0] != 0 ? folder : "/tmp";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A new folder "<TempDir()>/<prefix>XXXXXX" with mode 0700, removed with everything in it when the
// object goes. A folder that cannot be made throws std::system_error, which fails the test.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix = "xvbase-") {
    std::string pattern = TempDir() + "/" + prefix + "XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "cannot make the scratch folder " + pattern);
    }
    m_Path = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_Path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return m_Path; }
  // The path of `name` in the folder; nothing is created.
  std::string File(const std::string& name) const { return m_Path + "/" + name; }
  // How many entries the folder holds now.
  size_t Entries() const {
    size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(m_Path); it != std::filesystem::directory_iterator(); ++it) {
      ++count;
    }
    return count;
  }

 private:
  std::string m_Path;
};

}  // namespace xvtest

#endif
