// xvtool copy: a file copied through the library's streams into a temporary file next to the
// destination, which is renamed over the destination once complete.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/files.h"
#include "tools/progress.h"
#include "tools/signals.h"
#include "xvbase/allocator.h"
#include "xvbase/callback.h"
#include "xvbase/filestream.h"
#include "xvbase/mappedfile.h"
#include "xvbase/memstream.h"
#include "xvbase/stream.h"
#include "xvbase/writebuffer.h"

namespace xvtool {

namespace {

const char kHelp[] =
    "usage: xvtool copy SRC DST [--via mapped|file|buffered] [-q]\n"
    "\n"
    "Copies the file SRC to DST (into DST when it is a folder) through the library's streams:\n"
    "  mapped    memory-mapped file streams on both sides (the default)\n"
    "  file      plain file streams, read and written through a buffer of 1 MiB\n"
    "  buffered  a plain file stream read into a write-behind buffer over a plain file stream\n"
    "The copy is written as a file without a name in DST's folder and given the name DST when\n"
    "complete, so that a failure never leaves a half-written DST. A new DST gets SRC's\n"
    "permissions; a replaced one keeps its own. A file whose size says 0 but which holds bytes\n"
    "(as under /proc) is read to its end first (at most 64 MiB).\n"
    "  -q, --quiet  no progress bar and no summary line\n";

constexpr uint32_t kChunkBytes = 4u << 20;       // one progress step
constexpr uint32_t kTransferBytes = 1u << 20;    // the buffer of the plain-file copy
constexpr uint32_t kUnsizedChunk = 64u << 10;     // a read of a file whose size says 0
constexpr uint64_t kUnsizedLimit = 64u << 20;     // the most such a file may hold

enum class Via { kMapped, kFile, kBuffered };

struct ViaName {
  const char* name;
  Via via;
  const char* description;
};

const ViaName kVias[] = {
    {"mapped", Via::kMapped, "mapped-file streams"},
    {"file", Via::kFile, "plain file streams"},
    {"buffered", Via::kBuffered, "a write-behind buffer"},
};

struct StreamDeleter {
  void operator()(XVIO* stream) const { delete stream; }
};
using Stream = std::unique_ptr<XVIO, StreamDeleter>;

// A new stream of the kind `via` uses for files, or null when it cannot be allocated.
Stream NewFileStream(Via via) {
  if (via == Via::kMapped) return Stream(new DMappedFile);
  return Stream(new DReadWriteFile);
}

int64_t OpenFile(XVIO& stream, Via via, const std::string& path, uint32_t disposition, uint32_t access) {
  const uint32_t share = access == XVIO_ACCESS_READ ? FILE_SHARE_READ : 0;
  if (via == Via::kMapped) {
    return static_cast<DMappedFile&>(stream).Create(path.c_str(), disposition, access, share, FILE_ATTRIBUTE_NORMAL);
  }
  return static_cast<DReadWriteFile&>(stream).Create(path.c_str(), disposition, access, share, FILE_ATTRIBUTE_NORMAL);
}

// Moves `count` bytes from `offset` of the source to the target's position.
class Transfer {
 public:
  // `source` may be null when there is nothing to move.
  Transfer(Via via, XVIO* source, XVIO& target) : m_Via(via), m_Source(source), m_Target(target) {}
  ~Transfer() { MKfree(m_Buffer); }

  int64_t Move(int64_t offset, uint32_t count) {
    if (m_Via != Via::kFile) return m_Target.CopyFrom(m_Source, XVIO_SEEK_BEGIN, offset, count);
    if (m_Buffer == nullptr) m_Buffer = MKallocI(kTransferBytes, MKA_AUTO);
    if (m_Buffer == nullptr) return XVIOFailure(XVIO_E_OUT_OF_MEMORY);
    for (uint32_t done = 0; done < count;) {
      const uint32_t n = count - done < kTransferBytes ? count - done : kTransferBytes;
      int64_t result = m_Source->RandomRead(m_Buffer, n, XVIO_SEEK_BEGIN, offset + done);
      if (result >= 0) result = m_Target.Write(m_Buffer, n);
      if (result < 0) return result;
      done += n;
    }
    return count;
  }

 private:
  Via m_Via;
  XVIO* m_Source;
  XVIO& m_Target;
  void* m_Buffer = nullptr;
};

// Starts writing a copied chunk of the file behind `descriptor` to the disk while the copy goes
// on, so that making the copy durable at the end has little left to wait for. Only a hint: a
// failure shows, if at all, where the copy is made durable.
void StartWriteback(int descriptor, int64_t offset, int64_t length) {
  sync_file_range(descriptor, offset, length, SYNC_FILE_RANGE_WRITE);
}

// Copies the open source into the target file opened through `targetPath` (the file behind
// `descriptor`); reports a failure and returns false.
bool CopyInto(Via via, XVIO* source, int64_t size, const std::string& targetPath, int descriptor,
              const std::string& sourcePath, const std::string& destination, bool quiet) {
  Stream file = NewFileStream(via);
  if (file == nullptr) {
    Report("copy", "cannot write '%s': %s", destination.c_str(), CodeText(XVIO_E_OUT_OF_MEMORY).c_str());
    return false;
  }
  int64_t result = OpenFile(*file, via, targetPath, OPEN_EXISTING, XVIO_ACCESS_READ | XVIO_ACCESS_WRITE);
  // One growth of the mapping for the whole copy instead of one per chunk.
  if (result >= 0 && via == Via::kMapped && size > 0) result = file->SetNewSize(size);
  if (result >= 0) result = file->Seek(XVIO_SEEK_BEGIN, 0);
  Stream front;
  if (result >= 0 && via == Via::kBuffered) {
    front.reset(new XVIO_WriteBuffer(file.get()));
    if (front == nullptr) result = XVIOFailure(XVIO_E_OUT_OF_MEMORY);
  }
  XVIO* target = front != nullptr ? front.get() : file.get();

  ProgressBar bar(quiet);
  bar.SetLabel("copying");
  DCallback progress;
  progress.SetExtCallBack(ProgressBar::Report, reinterpret_cast<intptr_t>(&bar));
  progress.Start(static_cast<uint32_t>((size + kChunkBytes - 1) / kChunkBytes), 1);
  Transfer transfer(via, source, *target);
  for (int64_t offset = 0; result >= 0 && offset < size; offset += kChunkBytes) {
    if (Interrupted()) result = XVIOFailure(kToolAborted);
    const uint32_t count = static_cast<uint32_t>(size - offset < kChunkBytes ? size - offset : kChunkBytes);
    if (result >= 0) result = transfer.Move(offset, count);
    // The write-behind buffer still holds the end of its chunk; the stream kinds have written it.
    if (result >= 0 && front == nullptr) StartWriteback(descriptor, offset, count);
    progress.Tick(1);
  }
  progress.Finish();
  if (result >= 0 && front != nullptr) result = static_cast<XVIO_WriteBuffer&>(*front)._Flush();
  if (result >= 0 && file->GetDataSize() != size) result = XVIOFailure(XVIO_E_FAILURE);
  front.reset();
  const int64_t closed = file->Close();
  if (result >= 0 && closed < 0) result = closed;
  bar.Clear();
  if (result < 0 && Interrupted()) return false;  // ended by a signal: nothing to add
  if (result < 0) {
    Report("copy", "cannot copy '%s' to '%s': %s", sourcePath.c_str(), destination.c_str(), StreamFailureText(result).c_str());
    return false;
  }
  return true;
}

// A file whose size says 0 may still hold bytes (the system's files under /proc and /sys): such a
// file is read to its end, at most kUnsizedLimit bytes, into a memory stream that the copy then
// reads. `found` is false for a file that is really empty. 0 or a result code.
int32_t ReadUnsizedFile(const std::string& path, Stream& contents, bool& found) {
  found = false;
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return RC_FROM_SYSTEM(errno);
  std::unique_ptr<DSizedMemoryBlock> block(new DSizedMemoryBlock);
  int32_t code = block == nullptr || block->Create(0, 0) < 0 ? XVIO_E_OUT_OF_MEMORY : 0;
  std::vector<char> chunk(kUnsizedChunk);
  uint64_t total = 0;
  while (code == 0) {
    const ssize_t got = read(descriptor, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) code = RC_FROM_SYSTEM(errno);
    if (got <= 0) break;
    total += static_cast<uint64_t>(got);
    if (total > kUnsizedLimit) code = kToolUnsizedTooLarge;
    const int64_t written = code == 0 ? block->Write(chunk.data(), static_cast<uint32_t>(got)) : 0;
    if (written < 0) code = XVIOCode(written);
  }
  close(descriptor);
  if (code != 0 || total == 0) return code;
  found = true;
  contents.reset(block.release());
  return contents->Seek(XVIO_SEEK_BEGIN, 0) < 0 ? XVIO_E_FAILURE : 0;
}

}  // namespace

int RunCopy(int argc, char** argv) {
  Arguments args;
  int status = kExitOk;
  if (!ParseCommandLine("copy", kHelp, argc, argv, {{"via", "mapped|file|buffered"}, {"quiet", nullptr, 'q'}}, args, status)) return status;
  if (args.Operands().size() != 2) {
    Report("copy", "expected SRC and DST, got %zu operand%s (see 'xvtool copy --help')", args.Operands().size(),
           args.Operands().size() == 1 ? "" : "s");
    return kExitUsage;
  }
  const ViaName* via = &kVias[0];
  if (const std::string* value = args.Value("via")) {
    via = nullptr;
    for (const ViaName& candidate : kVias) {
      if (*value == candidate.name) via = &candidate;
    }
    if (via == nullptr) {
      Report("copy", "--via: '%s' is not one of mapped, file, buffered", value->c_str());
      return kExitUsage;
    }
  }
  const std::string& sourcePath = args.Operands()[0];
  std::string destination = args.Operands()[1];
  if (IsFolder(destination)) destination = JoinPath(destination, BaseName(sourcePath));

  InputFile input;
  if (!CheckInputFile("copy", sourcePath, input)) return kExitFailure;
  if (IsSameFile(sourcePath, destination)) {
    Report("copy", "'%s' and '%s' are the same file", sourcePath.c_str(), destination.c_str());
    return kExitFailure;
  }
  // An empty file has nothing to map, so the mapped kind opens no source for it.
  Stream source;
  int64_t size = 0;
  bool readToEnd = false;
  if (input.size == 0) {
    const int32_t code = ReadUnsizedFile(sourcePath, source, readToEnd);
    if (code != 0) {
      Report("copy", "cannot read '%s': %s", sourcePath.c_str(), CodeText(code).c_str());
      return kExitFailure;
    }
    if (readToEnd) size = source->GetDataSize();
  }
  if (!readToEnd && (input.size > 0 || via->via != Via::kMapped)) {
    source = NewFileStream(via->via);
    size = source == nullptr ? XVIOFailure(XVIO_E_OUT_OF_MEMORY) : OpenFile(*source, via->via, sourcePath, OPEN_EXISTING, XVIO_ACCESS_READ);
    if (size < 0) {
      Report("copy", "cannot open '%s': %s", sourcePath.c_str(), StreamFailureText(size).c_str());
      return kExitFailure;
    }
  }
  PendingFile output;
  if (const int32_t code = output.Create(destination)) {
    Report("copy", "cannot write '%s': %s", destination.c_str(), CodeText(code).c_str());
    return kExitFailure;
  }
  if (!CopyInto(via->via, source.get(), size, output.StreamPath(), output.Descriptor(), sourcePath, destination,
                args.Has("quiet"))) {
    return kExitFailure;
  }
  if (const int32_t code = output.Commit(input.mode)) {
    Report("copy", "cannot write '%s': %s", destination.c_str(), CodeText(code).c_str());
    return kExitFailure;
  }
  Summary("copy", "copied " + FormatBytes(static_cast<uint64_t>(size)) + " to '" + destination + "' through " +
                      via->description + (readToEnd ? " (read to its end: its size said 0)" : ""),
          args.Has("quiet"));
  return kExitOk;
}

}  // namespace xvtool
