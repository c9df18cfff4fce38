// An output file that appears under its name only when it is complete: it is written under a
// temporary name in the same folder and renamed over the final name at the end.
#ifndef XVTOOL_PENDING_FILE_H
#define XVTOOL_PENDING_FILE_H

#include <cstdint>
#include <string>

namespace xvtool {

class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  // Removes the temporary file unless Commit succeeded.
  ~PendingFile();

  // Creates an empty, uniquely named file in the folder of `path`. Returns 0 or the result code
  // of the system error.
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

// True when `path` names an existing folder.
bool IsFolder(const std::string& path);

// The last component of a path ("b" for "a/b", "a/b/" and "b").
std::string BaseName(const std::string& path);

// The absolute form of a path (unchanged when it is already absolute).
std::string AbsolutePath(const std::string& path);

}  // namespace xvtool

#endif
