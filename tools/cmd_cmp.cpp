// xvtool cmp: whether two files hold the same bytes, through plain file streams (or from memory
// for the system's files that are read to their end), and where they first differ, said as
// cmp(1) says it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/cli.h"
#include "tools/contents.h"
#include "tools/commands.h"
#include "tools/files.h"
#include "tools/page_buffer.h"
#include "tools/signals.h"
#include "xvbase/filestream.h"
#include "xvbase/memstream.h"
#include "xvbase/stream.h"

namespace xvtool {

namespace {

const char kHelp[] =
    "usage: xvtool cmp [-s] A B\n"
    "\n"
    "Compares two files byte for byte. Equal files: no output. Different ones: the first byte\n"
    "that differs and its line (\"A B differ: byte N, line M\"), or, when one file is the start\n"
    "of the other, \"EOF on A after byte N, line M\" on standard error.\n"
    "  -s, --silent, --quiet  say nothing; the exit status alone tells\n"
    "Exit status: 0 equal, 1 different, 2 trouble (a file cannot be read, a wrong command line).\n";

constexpr uint32_t kChunkBytes = 1u << 20;

struct StreamDeleter {
  void operator()(XVIO* stream) const { delete stream; }
};
using Stream = std::unique_ptr<XVIO, StreamDeleter>;

// Opens `path` for reading as a plain file stream, or reads it to its end into memory when its
// size says nothing of its contents (the system's files under /proc and /sys); reports the
// failure and returns false.
bool OpenForReading(const std::string& path, const InputFile& info, Stream& stream) {
  if (SizeIsNominal(path, info.size)) {
    std::unique_ptr<DSizedMemoryBlock> contents;
    const int32_t code = ReadToEnd(path, contents);
    if (code == 0) stream.reset(contents.release());
    if (code == 0) return true;
    Report("cmp", "cannot read '%s': %s", path.c_str(), CodeText(code).c_str());
    return false;
  }
  DReadWriteFile* file = new DReadWriteFile;
  stream.reset(file);
  const int64_t result = file == nullptr ? XVIOFailure(XVIO_E_OUT_OF_MEMORY)
                                         : file->Create(path.c_str(), OPEN_EXISTING, XVIO_ACCESS_READ, FILE_SHARE_READ,
                                                        FILE_ATTRIBUTE_NORMAL);
  if (result >= 0) return true;
  Report("cmp", "cannot open '%s': %s", path.c_str(), StreamFailureText(result).c_str());
  return false;
}

// Where two streams part: the bytes and lines before the first difference (or before the end of
// the shorter one).
struct Parting {
  uint64_t bytesBefore = 0;
  uint64_t newlinesBefore = 0;
  bool differs = false;  // a byte differs; otherwise one stream ended (or both did)
  bool lastWasNewline = false;
};

// Reads both from where they are to where they part. False on a signal or a failed read (its
// result in `failure`, and 0 for `a` or 1 for `b` in `failed`).
bool FindParting(XVIO& a, XVIO& b, Parting& parting, int64_t& failure, int& failed) {
  PageBuffer bufferA(kChunkBytes), bufferB(kChunkBytes);
  if (bufferA.data() == nullptr || bufferB.data() == nullptr) {
    failure = XVIOFailure(XVIO_E_OUT_OF_MEMORY);
    failed = 0;
    return false;
  }
  unsigned char* chunkA = bufferA.data();
  unsigned char* chunkB = bufferB.data();
  // The streams refuse reads past their end, so each reads what it has left.
  auto next = [](XVIO& stream, unsigned char* chunk, uint64_t done) {
    const uint64_t left = static_cast<uint64_t>(stream.GetDataSize()) - done;
    return left == 0 ? 0 : stream.Read(chunk, static_cast<uint32_t>(std::min<uint64_t>(left, kChunkBytes)));
  };
  for (;;) {
    if (Interrupted()) return false;
    const int64_t gotA = next(a, chunkA, parting.bytesBefore);
    const int64_t gotB = next(b, chunkB, parting.bytesBefore);
    if (gotA < 0 || gotB < 0) {
      failure = gotA < 0 ? gotA : gotB;
      failed = gotA < 0 ? 0 : 1;
      return false;
    }
    const size_t common = static_cast<size_t>(std::min(gotA, gotB));
    size_t same = 0;
    while (same < common && chunkA[same] == chunkB[same]) ++same;
    parting.newlinesBefore += static_cast<uint64_t>(std::count(chunkA, chunkA + same, '\n'));
    if (same > 0) parting.lastWasNewline = chunkA[same - 1] == '\n';
    parting.bytesBefore += same;
    if (same < common) {
      parting.differs = true;
      return true;
    }
    if (gotA != gotB || gotA == 0) return true;
  }
}

}  // namespace

int RunCmp(int argc, char** argv) {
  Arguments args;
  int status = kExitOk;
  const std::vector<OptionSpec> specs = {{"silent", nullptr, 's'}, {"quiet", nullptr}};
  if (!ParseCommandLine("cmp", kHelp, argc, argv, specs, args, status)) return status;
  if (args.Operands().size() != 2) {
    Report("cmp", "expected two files, got %zu (see 'xvtool cmp --help')", args.Operands().size());
    return kExitUsage;
  }
  const bool silent = args.Has("silent") || args.Has("quiet");
  const std::string& a = args.Operands()[0];
  const std::string& b = args.Operands()[1];
  InputFile infoA, infoB;
  if (!CheckInputFile("cmp", a, infoA) || !CheckInputFile("cmp", b, infoB)) return kExitUsage;
  Stream streamA, streamB;
  if (!OpenForReading(a, infoA, streamA) || !OpenForReading(b, infoB, streamB)) return kExitUsage;
  if (streamA->IsContentEqualWith(streamB.get())) return kExitOk;
  if (silent) return kExitFailure;
  Parting parting;
  int64_t failure = 0;
  int failed = 0;
  if (streamA->Seek(XVIO_SEEK_BEGIN, 0) < 0 || streamB->Seek(XVIO_SEEK_BEGIN, 0) < 0 ||
      !FindParting(*streamA, *streamB, parting, failure, failed)) {
    if (Interrupted()) return kExitUsage;
    Report("cmp", "cannot read '%s': %s", (failed == 0 ? a : b).c_str(), StreamFailureText(failure).c_str());
    return kExitUsage;
  }
  if (parting.differs) {
    std::printf("%s %s differ: byte %llu, line %llu\n", a.c_str(), b.c_str(),
                static_cast<unsigned long long>(parting.bytesBefore + 1),
                static_cast<unsigned long long>(parting.newlinesBefore + 1));
    return FinishOutput("cmp", kExitFailure);
  }
  const std::string& shorter = streamA->GetDataSize() < streamB->GetDataSize() ? a : b;
  if (parting.bytesBefore == 0) {
    Report("cmp", "EOF on %s which is empty", shorter.c_str());
  } else if (parting.lastWasNewline) {
    Report("cmp", "EOF on %s after byte %llu, line %llu", shorter.c_str(),
           static_cast<unsigned long long>(parting.bytesBefore), static_cast<unsigned long long>(parting.newlinesBefore));
  } else {
    Report("cmp", "EOF on %s after byte %llu, in line %llu", shorter.c_str(),
           static_cast<unsigned long long>(parting.bytesBefore),
           static_cast<unsigned long long>(parting.newlinesBefore + 1));
  }
  return kExitFailure;
}

}  // namespace xvtool
