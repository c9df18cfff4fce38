// Files as xvtool's commands meet them: input files checked before they are opened, and output
// files that appear under their name only when complete.
#ifndef XVTOOL_FILES_H
#define XVTOOL_FILES_H

#include <cstdint>
#include <string>

namespace xvtool {

// An output file written under a temporary name in its folder and renamed over the final name
// at the end, so that a failure never leaves a half-written file.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  // Removes the temporary file unless Commit succeeded.
  ~PendingFile();

  // Creates an empty, uniquely named file in the folder of `path`. A symbolic link at `path` is
  // followed, so that the link stays and its target gets the contents. Returns 0,
  // kToolNotRegularFile when `path` names a device, a pipe or another file that renaming would
  // not replace but destroy, or the result code of the system error.
  int32_t Create(const std::string& path);
  // The temporary name, for the stream that writes the contents.
  const std::string& TempName() const { return m_TempName; }

  // Makes the written contents durable, gives the file the permission bits `mode` (less the
  // umask) and renames it to the final path. Returns 0 or the result code of the system error;
  // on failure the final path is untouched.
  int32_t Commit(uint32_t mode);

 private:
  std::string m_Path;
  std::string m_TempName;
  int m_Descriptor = -1;
  bool m_Committed = false;
};

// What a command needs to know of an input file before opening it.
struct InputFile {
  uint64_t size;
  uint32_t mode;  // permission bits
};

// Checks that `path` names an existing regular file (not a folder, a pipe or a device);
// otherwise reports the problem as "cannot read 'PATH': MESSAGE" and returns false.
bool CheckInputFile(const char* command, const std::string& path, InputFile& info);

// True when both paths name the same existing file.
bool IsSameFile(const std::string& a, const std::string& b);

// The path of `name` inside `folder`.
std::string JoinPath(const std::string& folder, const std::string& name);

// True when `path` names an existing folder.
bool IsFolder(const std::string& path);

// The last component of a path ("b" for "a/b", "a/b/" and "b").
std::string BaseName(const std::string& path);

// The absolute form of a path (unchanged when it is already absolute).
std::string AbsolutePath(const std::string& path);

}  // namespace xvtool

#endif
