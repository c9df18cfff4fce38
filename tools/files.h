// Files as xvtool's commands meet them: input files checked before they are opened, output
// files that get their name only when complete, a private folder for scratch files, and the
// room a file system has left.
#ifndef XVTOOL_FILES_H
#define XVTOOL_FILES_H

#include <cstdint>
#include <string>

namespace xvtool {

// An output file written without a name in the folder of its final path and given that name
// once complete, so that a failure, an interruption or a killed process never leaves a
// half-written file. Where the file system cannot make unnamed files it is written under a
// unique temporary name beside the final one (removed on failure) and renamed at the end.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  // Closes the file; a temporary name is removed unless Commit succeeded.
  ~PendingFile();

  // Creates the file for `path`. A symbolic link at `path` is followed, so that the link stays
  // and its target gets the contents. Returns 0, kToolNotRegularFile when `path` names a
  // device, a pipe or another file that replacing would destroy, the code of EACCES when it
  // names a file this process may not write (a write-protected file), or the system error's code.
  int32_t Create(const std::string& path);
  // The open file, for writing.
  int Descriptor() const { return m_Descriptor; }
  // A path that opens this very file (through the descriptor, never by a name in its folder),
  // for the library's streams.
  std::string StreamPath() const;

  // Makes the contents durable and gives the file its name, replacing what was there in one
  // step. A file that is replaced passes its permission bits and, where the system allows, its
  // owner and group on; a new one gets `newMode` less the umask. Returns 0 or the system
  // error's code; on failure the final path is untouched.
  int32_t Commit(uint32_t newMode);

 private:
  int32_t GiveName();
  std::string m_Path;
  std::string m_TempName;  // empty for an unnamed file
  int m_Descriptor = -1;
  bool m_Committed = false;
};

// A folder of this process's own (mode 0700, owner checked) made inside a folder that others may
// write to, reached through a descriptor so that no one can redirect the names inside it.
class PrivateFolder {
 public:
  PrivateFolder() = default;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder();

  // Makes the folder in `parent`. Returns 0 or the system error's code.
  int32_t Create(const std::string& parent);
  // The path of `name` inside the folder, resolved through the held descriptor.
  std::string PathOf(const char* name) const;
  // Removes the entry `name` and then the folder itself (still held open until destruction).
  void Remove(const char* name);

 private:
  std::string m_Name;  // the folder's name in its parent; empty once removed
  int m_Descriptor = -1;
};

// Writes whole byte runs to a descriptor (a pending file or standard output), taking short writes
// and interrupted calls in its stride.
class DescriptorWriter {
 public:
  explicit DescriptorWriter(int descriptor) : m_Descriptor(descriptor) {}
  // 0 or the system error's code.
  int32_t Write(const void* bytes, uint64_t count);
  // The bytes written so far.
  uint64_t Written() const { return m_Written; }

 private:
  int m_Descriptor;
  uint64_t m_Written = 0;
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

// The folder a path's file is in ("." for a bare name).
std::string FolderOf(const std::string& path);

// True when `path` names an existing folder.
bool IsFolder(const std::string& path);

// The last component of a path ("b" for "a/b", "a/b/" and "b").
std::string BaseName(const std::string& path);

// The absolute form of a path (unchanged when it is already absolute).
std::string AbsolutePath(const std::string& path);

// The room left to users on the file system that holds `folder` (as df shows it), and that file
// system's identity. Returns 0, the code of EROFS for a read-only file system, or the system
// error's code.
int32_t FreeRoom(const std::string& folder, uint64_t& bytes, uint64_t& fileSystem);

}  // namespace xvtool

#endif
