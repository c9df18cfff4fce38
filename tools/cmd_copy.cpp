// xvtool copy: a file copied through the library's streams into a temporary file next to the
// destination, which is renamed over the destination once complete.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "tools/cli.h"
#include "tools/contents.h"
#include "tools/commands.h"
#include "tools/files.h"
#include "tools/page_buffer.h"
#include "tools/progress.h"
#include "tools/signals.h"
#include "xvbase/callback.h"
#include "xvbase/filestream.h"
#include "xvbase/mappedfile.h"
#include "xvbase/memstream.h"
#include "xvbase/stream.h"
#include "xvbase/writebuffer.h"

namespace xvtool {

namespace {

const char kHelp[] =
    "usage: xvtool copy SRC DST [--via mapped|file|buffered] [-q|-v]\n"
    "\n"
    "Copies the file SRC to DST (into DST when it is a folder) through the library's streams:\n"
    "  mapped    memory-mapped file streams on both sides (the default); between two files the\n"
    "            stream has the kernel copy the bytes (copy_file_range)\n"
    "  file      plain file streams, read and written through a buffer of 1 MiB\n"
    "  buffered  a plain file stream read into a write-behind buffer over a plain file stream\n"
    "The copy is written as a file without a name in DST's folder and given the name DST when\n"
    "complete, so that a failure never leaves a half-written DST. A new DST gets SRC's\n"
    "permissions; a replaced one keeps its own, and a write-protected DST is not replaced.\n"
    "Holes in SRC stay holes in DST. A file whose size says nothing of its contents (0 under\n"
    "/proc, 4096 under /sys) is read to its end first (at most 64 MiB).\n"
    "  -q, --quiet    no progress bar and no summary line\n"
    "  -v, --verbose  the summary line even when standard error is not a terminal\n";

constexpr uint32_t kChunkBytes = 4u << 20;       // one progress step
constexpr uint32_t kTransferBytes = 1u << 20;    // the buffer of the plain-file copy
constexpr int64_t kKernelCopyLeast = 4096;       // the mapped stream's copies below go through its views

enum class Via { kMapped, kFile, kBuffered };

struct ViaName {
  const char* name;
  Via via;
  const char* description;
};

const ViaName kVias[] = {
    {"mapped", Via::kMapped, "between mapped-file streams by the kernel's copy (copy_file_range)"},
    {"file", Via::kFile, "through plain file streams"},
    {"buffered", Via::kBuffered, "through a write-behind buffer"},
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

  int64_t Move(int64_t offset, uint32_t count) {
    if (m_Via != Via::kFile) return m_Target.CopyFrom(m_Source, XVIO_SEEK_BEGIN, offset, count);
    if (m_Buffer == nullptr) m_Buffer.reset(new (std::nothrow) PageBuffer(kTransferBytes));
    unsigned char* buffer = m_Buffer != nullptr ? m_Buffer->data() : nullptr;
    if (buffer == nullptr) {
      m_Buffer.reset();
      return XVIOFailure(XVIO_E_OUT_OF_MEMORY);
    }
    for (uint32_t done = 0; done < count;) {
      const uint32_t n = count - done < kTransferBytes ? count - done : kTransferBytes;
      int64_t result = m_Source->RandomRead(buffer, n, XVIO_SEEK_BEGIN, offset + done);
      if (result >= 0) result = m_Target.Write(buffer, n);
      if (result < 0) return result;
      done += n;
    }
    return count;
  }

 private:
  Via m_Via;
  XVIO* m_Source;
  XVIO& m_Target;
  std::unique_ptr<PageBuffer> m_Buffer;
};

// Starts writing a copied chunk of the file behind `descriptor` to the disk while the copy goes
// on, so that making the copy durable at the end has little left to wait for. Only a hint: a
// failure shows, if at all, where the copy is made durable.
void StartWriteback(int descriptor, int64_t offset, int64_t length) {
  sync_file_range(descriptor, offset, length, SYNC_FILE_RANGE_WRITE);
}


// What a copy moves: the source's data runs and its size (holes between and after the runs).
struct CopyPlan {
  int64_t size = 0;
  std::vector<Extent> extents;
  int64_t DataBytes() const {
    int64_t total = 0;
    for (const Extent& extent : extents) total += extent.length;
    return total;
  }
};

// Copies the open source into the target file opened through `targetPath` (the file behind
// `descriptor`); reports a failure and returns false. A source with holes gets a target of its
// full size first, so that only the data runs are written and the holes stay holes.
bool CopyInto(Via via, XVIO* source, const CopyPlan& plan, const std::string& targetPath, int descriptor,
              const std::string& sourcePath, const std::string& destination, bool quiet) {
  const bool holes = plan.DataBytes() < plan.size;
  if (holes && ftruncate(descriptor, plan.size) != 0) {
    Report("copy", "cannot write '%s': %s", destination.c_str(), CodeText(RC_FROM_SYSTEM(errno)).c_str());
    return false;
  }
  Stream file = NewFileStream(via);
  if (file == nullptr) {
    Report("copy", "cannot write '%s': %s", destination.c_str(), CodeText(XVIO_E_OUT_OF_MEMORY).c_str());
    return false;
  }
  int64_t result = OpenFile(*file, via, targetPath, OPEN_EXISTING, XVIO_ACCESS_READ | XVIO_ACCESS_WRITE);
  // One growth of the mapping for the whole copy instead of one per chunk (which would also
  // reserve the holes' blocks).
  if (result >= 0 && via == Via::kMapped && plan.size > 0 && !holes) result = file->SetNewSize(plan.size);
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
  progress.Start(static_cast<uint32_t>((plan.DataBytes() + kChunkBytes - 1) / kChunkBytes), 1);
  Transfer transfer(via, source, *target);
  for (const Extent& extent : plan.extents) {
    if (result >= 0 && holes) result = target->Seek(XVIO_SEEK_BEGIN, extent.offset);
    for (int64_t done = 0; result >= 0 && done < extent.length; done += kChunkBytes) {
      if (Interrupted()) result = XVIOFailure(kToolAborted);
      const int64_t offset = extent.offset + done;
      const uint32_t count = static_cast<uint32_t>(std::min<int64_t>(extent.length - done, kChunkBytes));
      if (result >= 0) result = transfer.Move(offset, count);
      // The write-behind buffer still holds the end of its chunk; the stream kinds have written it.
      if (result >= 0 && front == nullptr) StartWriteback(descriptor, offset, count);
      progress.Tick(1);
    }
  }
  progress.Finish();
  if (result >= 0 && front != nullptr) result = static_cast<XVIO_WriteBuffer&>(*front)._Flush();
  if (result >= 0 && file->GetDataSize() != plan.size) result = XVIOFailure(XVIO_E_FAILURE);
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

const ViaName* ParseVia(const Arguments& args) {
  const std::string* value = args.Value("via");
  if (value == nullptr) return &kVias[0];
  for (const ViaName& candidate : kVias) {
    if (*value == candidate.name) return &candidate;
  }
  Report("copy", "--via: '%s' is not one of mapped, file, buffered", value->c_str());
  return nullptr;
}

// Opens the source as the way of copying reads it, or reads it to its end when its size says
// nothing of its contents; fills the plan. Reports a failure and returns false.
bool OpenSource(Via via, const std::string& path, const InputFile& input, Stream& source, CopyPlan& plan) {
  if (SizeIsNominal(path, input.size)) {
    std::unique_ptr<DSizedMemoryBlock> contents;
    if (const int32_t code = ReadToEnd(path, contents)) {
      Report("copy", "cannot read '%s': %s", path.c_str(), CodeText(code).c_str());
      return false;
    }
    plan.size = contents->GetDataSize();
    if (plan.size > 0) plan.extents.push_back({0, plan.size});
    source.reset(contents.release());
    return true;
  }
  source = NewFileStream(via);
  plan.size = source == nullptr ? XVIOFailure(XVIO_E_OUT_OF_MEMORY)
                                : OpenFile(*source, via, path, OPEN_EXISTING, XVIO_ACCESS_READ);
  if (plan.size < 0) {
    Report("copy", "cannot open '%s': %s", path.c_str(), StreamFailureText(plan.size).c_str());
    return false;
  }
  if (const int32_t code = DataExtents(path, plan.size, plan.extents)) {
    Report("copy", "cannot read '%s': %s", path.c_str(), CodeText(code).c_str());
    return false;
  }
  return true;
}

}  // namespace

int RunCopy(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  Arguments args;
  int status = kExitOk;
  const std::vector<OptionSpec> specs = {
      {"via", "mapped|file|buffered"}, {"quiet", nullptr, 'q'}, {"verbose", nullptr, 'v'}};
  if (!ParseCommandLine("copy", kHelp, argc, argv, specs, args, status)) return status;
  if (args.Operands().size() != 2) {
    Report("copy", "expected SRC and DST, got %zu operand%s (see 'xvtool copy --help')", args.Operands().size(),
           args.Operands().size() == 1 ? "" : "s");
    return kExitUsage;
  }
  const ViaName* via = ParseVia(args);
  if (via == nullptr) return kExitUsage;
  const std::string& sourcePath = args.Operands()[0];
  std::string destination = args.Operands()[1];
  if (IsFolder(destination)) destination = JoinPath(destination, BaseName(sourcePath));

  InputFile input;
  if (!CheckInputFile("copy", sourcePath, input)) return kExitFailure;
  if (IsSameFile(sourcePath, destination)) {
    Report("copy", "'%s' and '%s' are the same file", sourcePath.c_str(), destination.c_str());
    return kExitFailure;
  }
  Stream source;
  CopyPlan plan;
  if (!OpenSource(via->via, sourcePath, input, source, plan)) return kExitFailure;
  const bool fromMemory = dynamic_cast<DSizedMemoryBlock*>(source.get()) != nullptr;
  PendingFile output;
  if (const int32_t code = output.Create(destination)) {
    Report("copy", "cannot write '%s': %s", destination.c_str(), CodeText(code).c_str());
    return kExitFailure;
  }
  if (!CopyInto(via->via, source.get(), plan, output.StreamPath(), output.Descriptor(), sourcePath, destination,
                args.Has("quiet"))) {
    return kExitFailure;
  }
  if (const int32_t code = output.Commit(input.mode)) {
    Report("copy", "cannot write '%s': %s", destination.c_str(), CodeText(code).c_str());
    return kExitFailure;
  }
  // The mapped stream copies a few bytes through its views, more by the kernel's copy.
  const bool throughViews = via->via == Via::kMapped && plan.DataBytes() < kKernelCopyLeast;
  const std::string how = fromMemory     ? "from memory (read to its end: its size said " + std::to_string(input.size) + ")"
                          : throughViews ? std::string("through mapped-file streams")
                                         : std::string(via->description);
  const int64_t holes = plan.size - plan.DataBytes();
  Summary("copy",
          "copied " + FormatBytes(static_cast<uint64_t>(plan.size)) + " to '" + destination + "' " + how +
              (holes > 0 ? ", keeping " + FormatBytes(static_cast<uint64_t>(holes)) + " of holes" : "") + " in " +
              Seconds(start),
          args.Has("quiet"), args.Has("verbose"));
  return kExitOk;
}

}  // namespace xvtool
