// xvtool raster: the Mandelbrot set rendered band by band into a file-backed frame buffer, then
// written as a BMP file, through a memory frame buffer or straight from the scratch file.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bmp.h"
#include "cli.h"
#include "commands.h"
#include "files.h"
#include "mandelbrot.h"
#include "progress.h"
#include "signals.h"
#include "xvbase.h"

namespace xvtool {

namespace {

const char kHelp[] =
    "usage: xvtool raster [--width N] [--height N] [--bpp 1|8|24|32] [--budget BYTES]\n"
    "                     [--scratch DIR] [--view X,Y,W] [--memory BYTES] [--out FILE]\n"
    "\n"
    "Renders the Mandelbrot set band by band into a frame buffer kept in a scratch file, whose\n"
    "locks hold at most --budget bytes, and writes it as a BMP file.\n"
    "  --width N, --height N  picture size in pixels (2048 x 1536)\n"
    "  --bpp 1|8|24|32        bits per pixel: dithered black and white, a palette of 256\n"
    "                         colours, true colour, true colour in 32-bit words (24)\n"
    "  --budget BYTES         the most one lock of the scratch frame buffer holds (524288)\n"
    "  --scratch DIR          folder of the scratch file ($TMPDIR, else /tmp)\n"
    "  --view X,Y,W           centre and width of the part of the plane shown (-0.75,0,3.5)\n"
    "  --memory BYTES         when a memory frame buffer and the file's image fit in BYTES\n"
    "                         together, the picture is copied through memory; otherwise it is\n"
    "                         written straight from the scratch file band by band (a quarter\n"
    "                         of the physical memory, at most 1 GiB)\n"
    "  --out FILE             the BMP file to write (mandelbrot.bmp)\n"
    "The BMP file appears only once it is complete; the scratch file is removed at the end.\n";

constexpr uint32_t kDefaultWidth = 2048;
constexpr uint32_t kDefaultHeight = 1536;
constexpr uint32_t kDefaultBpp = 24;
constexpr uint32_t kDefaultBudget = 512 * 1024;
constexpr uint64_t kMemoryCeiling = 1ull << 30;
constexpr uint32_t kRowAlign = 4;        // BMP rows are padded to 32 bits
constexpr uint32_t kWriteChunk = 4u << 20;
constexpr uint32_t kStageWeight = 1000;  // progress units per stage

struct Job {
  uint32_t width = kDefaultWidth;
  uint32_t height = kDefaultHeight;
  uint32_t bpp = kDefaultBpp;
  uint32_t budget = kDefaultBudget;
  std::string scratch;
  View view = kDefaultView;
  uint64_t memoryLimit = 0;
  std::string out = "mandelbrot.bmp";
};

uint64_t DefaultMemoryLimit() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return kMemoryCeiling / 4;
  const uint64_t quarter = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 4;
  return quarter < kMemoryCeiling ? quarter : kMemoryCeiling;
}

bool ParseView(const std::string& text, View& view) {
  double values[3];
  const char* p = text.c_str();
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    values[i] = std::strtod(p, &end);
    if (end == p || !std::isfinite(values[i]) || *end != (i < 2 ? ',' : '\0')) {
      Report("raster", "--view: '%s' is not X,Y,W (three numbers, for example -0.75,0,3.5)", text.c_str());
      return false;
    }
    p = end + 1;
  }
  if (!(values[2] > 0)) {
    Report("raster", "--view: the width %g in '%s' is not above 0", values[2], text.c_str());
    return false;
  }
  view = View{values[0], values[1], values[2]};
  return true;
}

bool ParseJob(const Arguments& args, Job& job) {
  if (!args.Operands().empty()) {
    Report("raster", "unexpected operand '%s' (see 'xvtool raster --help')", args.Operands()[0].c_str());
    return false;
  }
  struct Number {
    const char* option;
    uint64_t low, high;
    uint32_t* target;
  };
  const Number numbers[] = {
      {"width", 1, 0x7FFFFFFF, &job.width},
      {"height", 1, 0x7FFFFFFF, &job.height},
      {"bpp", 1, 32, &job.bpp},
      {"budget", 1, 0xFFFFFFFF, &job.budget},
  };
  for (const Number& number : numbers) {
    const std::string* text = args.Value(number.option);
    uint64_t value = 0;
    if (text == nullptr) continue;
    if (!ParseNumber("raster", (std::string("--") + number.option).c_str(), *text, number.low, number.high, value)) return false;
    *number.target = static_cast<uint32_t>(value);
  }
  if (job.bpp != 1 && job.bpp != 8 && job.bpp != 24 && job.bpp != 32) {
    Report("raster", "--bpp: %u is not one of 1, 8, 24, 32", job.bpp);
    return false;
  }
  job.memoryLimit = DefaultMemoryLimit();
  if (const std::string* text = args.Value("memory")) {
    if (!ParseNumber("raster", "--memory", *text, 0, UINT64_MAX, job.memoryLimit)) return false;
  }
  if (const std::string* text = args.Value("view")) {
    if (!ParseView(*text, job.view)) return false;
  }
  if (const std::string* text = args.Value("out")) job.out = *text;
  if (job.out.empty()) {
    Report("raster", "--out: the file name is empty");
    return false;
  }
  if (IsFolder(job.out)) {
    Report("raster", "--out: '%s' is a folder, not a file name", job.out.c_str());
    return false;
  }
  const char* temp = std::getenv("TMPDIR");
  job.scratch = args.Has("scratch") ? *args.Value("scratch") : temp != nullptr && *temp != '\0' ? temp : "/tmp";
  if (job.scratch.empty()) {
    Report("raster", "--scratch: the folder name is empty");
    return false;
  }
  return true;
}

// The frame buffer in a scratch file that never has a name others can reach: the frame buffer
// creates it in a private folder made for it, and the file's name and the folder are removed as
// soon as the file is open, so that nothing is left whatever ends the process.
class ScratchRaster {
 public:
  int32_t Open(const std::string& folder, uint32_t budget) {
    if (const int32_t code = m_Folder.Create(folder)) return code;
    const std::string name = m_Folder.PathOf(kScratchName);
    DStringW wide;
    if (wide.AppendUTF8(reinterpret_cast<const unsigned char*>(name.data()), static_cast<int32_t>(name.size())) != 0) {
      return XV_FB_OUT_OF_MEMORY;
    }
    const int32_t code = m_Frame.Init(wide, budget);
    m_Folder.Remove(kScratchName);
    return code;
  }

  DMappedFrameBuffer& Frame() { return m_Frame; }

 private:
  static constexpr const char* kScratchName = "raster";
  PrivateFolder m_Folder;  // declared first: the frame buffer closes its file before the folder goes
  DMappedFrameBuffer m_Frame;
};

int32_t Render(DFrameBuffer& frame, const Mandelbrot& picture, DCallback& progress) {
  const uint32_t height = frame.GetHeight();
  const uint32_t band = frame.GetMaxRows(0);
  DAutoFinishCallback finish(&progress);
  progress.Start((height + band - 1) / band, 1);
  for (uint32_t top = 0; top < height; top += band) {
    const uint32_t rows = height - top < band ? height - top : band;
    const RECT rect = {0, static_cast<int32_t>(top), static_cast<int32_t>(frame.GetWidth()), static_cast<int32_t>(top + rows)};
    DBitsData bits = {};
    if (const int32_t code = frame.LockRect(&rect, FBLOCK_WRITE, &bits)) return code;
    // Rows of a wide picture take long: an interrupt is seen between rows, not only bands.
    for (uint32_t y = 0; y < rows && !Interrupted(); ++y) {
      picture.RenderRow(top + y, bits.bits + static_cast<intptr_t>(y) * bits.pitch);
    }
    if (const int32_t code = frame.UnlockRect(&bits)) return code;
    if (Interrupted()) return kToolAborted;
    progress.Tick(1);
  }
  return 0;
}

struct Buffer {
  explicit Buffer(uint64_t size) : bytes(size > 0 && size <= UINT32_MAX ? static_cast<uint8_t*>(MKallocI(static_cast<uint32_t>(size), MKA_AUTO)) : nullptr) {}
  ~Buffer() { MKfree(bytes); }
  uint8_t* bytes;
};

// The picture copied into a memory frame buffer, laid bottom-up into the file image by a user
// frame buffer with a negative stride, and written in steps. XV_FB_OUT_OF_MEMORY when the
// picture does not fit in memory after all.
int32_t WriteThroughMemory(DFrameBuffer& scratch, const BmpLayout& layout, const std::vector<uint8_t>& headers,
                           DescriptorWriter& output, DCallbackCascade& progress, ProgressBar& bar) {
  DMemFrameBuffer memory;
  progress.CheckInternalCallBack(1);
  if (const int32_t code = memory.Copy(&scratch, progress.m_Internal, 1)) return code;
  Buffer image(layout.FileBytes());
  if (image.bytes == nullptr) return XV_FB_OUT_OF_MEMORY;
  std::copy(headers.begin(), headers.end(), image.bytes);
  const int32_t rowBytes = static_cast<int32_t>(layout.RowBytes());
  DUserMemFrameBuffer bottomUp;
  bottomUp.Init(layout.Width(), layout.Height(), layout.Bpp(), -rowBytes,
                image.bytes + layout.PixelOffset() + (layout.PixelBytes() - layout.RowBytes()));
  const RECT whole = {0, 0, static_cast<int32_t>(layout.Width()), static_cast<int32_t>(layout.Height())};
  DBitsData target = {};
  if (const int32_t code = bottomUp.LockRect(&whole, FBLOCK_WRITE, &target)) return code;
  DBitsData source = target;  // the memory frame buffer reads its rows straight into the image
  int32_t code = memory.LockRect(&whole, FBLOCK_READ | FBLOCK_USERBUF, &source);
  if (code == 0) code = memory.UnlockRect(&source);
  const int32_t unlocked = bottomUp.UnlockRect(&target);
  if (code == 0) code = unlocked;
  if (code != 0) return code;

  bar.SetLabel("writing");
  progress.CheckInternalCallBack(2);
  DCallback& steps = progress.m_Internal;
  DAutoFinishCallback finish(&steps);
  steps.Start(static_cast<uint32_t>((layout.FileBytes() + kWriteChunk - 1) / kWriteChunk), 1);
  for (uint64_t done = 0; done < layout.FileBytes(); done += kWriteChunk) {
    if (Interrupted()) return kToolAborted;
    const uint64_t n = layout.FileBytes() - done < kWriteChunk ? layout.FileBytes() - done : kWriteChunk;
    if (const int32_t written = output.Write(image.bytes + done, n)) return written;
    steps.Tick(1);
  }
  return 0;
}

// The picture read band by band from the scratch file, bottom band first, each band's rows
// turned bottom-up by a negative pitch into a buffer of BMP rows.
int32_t WriteFromScratch(DFrameBuffer& scratch, const BmpLayout& layout, const std::vector<uint8_t>& headers,
                         DescriptorWriter& output, DCallbackCascade& progress) {
  progress.CheckInternalCallBack(2);
  const uint32_t band = scratch.GetMaxRows(0);
  Buffer rows(static_cast<uint64_t>(band) * layout.RowBytes());
  if (rows.bytes == nullptr) return XV_FB_OUT_OF_MEMORY;
  if (const int32_t code = output.Write(headers.data(), headers.size())) return code;
  DCallback& steps = progress.m_Internal;
  DAutoFinishCallback finish(&steps);
  steps.Start((layout.Height() + band - 1) / band, 1);
  for (uint32_t bottom = layout.Height(); bottom > 0;) {
    if (Interrupted()) return kToolAborted;
    const uint32_t count = bottom < band ? bottom : band;
    const uint32_t top = bottom - count;
    const RECT rect = {0, static_cast<int32_t>(top), static_cast<int32_t>(layout.Width()), static_cast<int32_t>(bottom)};
    DBitsData bits = {};
    bits.width = layout.Width();
    bits.height = count;
    bits.pitch = -static_cast<int32_t>(layout.RowBytes());
    bits.bits = rows.bytes + static_cast<uint64_t>(count - 1) * layout.RowBytes();
    if (const int32_t code = scratch.LockRect(&rect, FBLOCK_READ | FBLOCK_USERBUF, &bits)) return code;
    if (const int32_t code = scratch.UnlockRect(&bits)) return code;
    if (const int32_t code = output.Write(rows.bytes, static_cast<uint64_t>(count) * layout.RowBytes())) return code;
    steps.Tick(1);
    bottom = top;
  }
  return 0;
}

std::string Seconds(std::chrono::steady_clock::time_point start) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return text;
}

}  // namespace

int RunRaster(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  Arguments args;
  const std::vector<OptionSpec> specs = {{"width", "N"},        {"height", "N"},   {"bpp", "1|8|24|32"},
                                         {"budget", "BYTES"},   {"scratch", "DIR"}, {"view", "X,Y,W"},
                                         {"memory", "BYTES"},   {"out", "FILE"}};
  int status = kExitOk;
  if (!ParseCommandLine("raster", kHelp, argc, argv, specs, args, status)) return status;
  Job job;
  if (!ParseJob(args, job)) return kExitUsage;
  BmpLayout layout;
  if (!layout.Init(job.width, job.height, job.bpp)) {
    Report("raster", "a %u x %u picture at %u bit%s per pixel is too large for a BMP file (4 GiB at most)", job.width,
           job.height, job.bpp, job.bpp == 1 ? "" : "s");
    return kExitUsage;
  }
  if (layout.RowBytes() > INT32_MAX) {
    Report("raster", "a %u x %u picture at %u bit%s per pixel has rows of %s, more than a frame buffer row holds (2 GiB)",
           job.width, job.height, job.bpp, job.bpp == 1 ? "" : "s", FormatBytes(layout.RowBytes()).c_str());
    return kExitUsage;
  }
  ScratchRaster scratch;
  if (const int32_t code = scratch.Open(job.scratch, job.budget)) {
    Report("raster", "cannot use the scratch folder '%s': %s", job.scratch.c_str(), CodeText(code).c_str());
    return kExitFailure;
  }
  DMappedFrameBuffer& frame = scratch.Frame();
  if (const int32_t code = frame.InitStore(job.width, job.height, job.bpp, kRowAlign)) {
    Report("raster", "cannot create the scratch raster in '%s': %s", job.scratch.c_str(), CodeText(code).c_str());
    return kExitFailure;
  }
  PendingFile pending;
  int32_t code = pending.Create(job.out);
  DescriptorWriter output(pending.Descriptor());
  if (code != 0) {
    Report("raster", "cannot write '%s': %s", job.out.c_str(), CodeText(code).c_str());
    return kExitFailure;
  }

  ProgressBar bar;
  DCallbackCascade progress;
  progress.SetExtCallBack(ProgressBar::Report, reinterpret_cast<intptr_t>(&bar));
  progress.InitInternalCallBack(3, kStageWeight);
  bar.SetLabel("rendering");
  const Mandelbrot picture(job.width, job.height, job.bpp, job.view);
  code = Render(frame, picture, progress.m_Internal);
  if (code != 0) {
    bar.Clear();
    if (code == kToolAborted) return kExitFailure;  // ended by a signal: nothing to add
    Report("raster", "cannot render into the scratch raster in '%s': %s", job.scratch.c_str(), CodeText(code).c_str());
    return kExitFailure;
  }
  const std::vector<uint8_t> headers = layout.Headers(picture.Palette());
  const uint64_t rasterBytes = static_cast<uint64_t>(frame.GetStride()) * job.height;
  bool inMemory = rasterBytes + layout.FileBytes() <= job.memoryLimit;
  if (inMemory) {
    bar.SetLabel("copying");
    code = WriteThroughMemory(frame, layout, headers, output, progress, bar);
    if (code == XV_FB_OUT_OF_MEMORY) inMemory = false;
  }
  if (!inMemory) {
    bar.SetLabel("writing");
    code = WriteFromScratch(frame, layout, headers, output, progress);
  }
  progress.FinishInternalCallBack();
  if (code == 0) code = pending.Commit(0666);
  bar.Clear();
  if (code == kToolAborted) return kExitFailure;
  if (code != 0) {
    Report("raster", "cannot write '%s': %s", job.out.c_str(), CodeText(code).c_str());
    return kExitFailure;
  }
  const uint32_t band = frame.GetMaxRows(0);
  // The frame buffer raises a budget below one row to one row.
  const bool raised = job.budget < static_cast<uint32_t>(frame.GetStride());
  const uint64_t budget = raised ? static_cast<uint32_t>(frame.GetStride()) : job.budget;
  const uint32_t bands = (job.height + band - 1) / band;
  char details[256];
  std::snprintf(details, sizeof details, "%u x %u at %u bit%s, %s; rendered in %u band%s of %u row%s within a %s lock budget%s",
                job.width, job.height, job.bpp, job.bpp == 1 ? "" : "s", FormatBytes(layout.FileBytes()).c_str(), bands,
                bands == 1 ? "" : "s", band, band == 1 ? "" : "s", FormatBytes(budget).c_str(),
                raised ? " (raised to one row)" : "");
  Summary("raster", "wrote " + AbsolutePath(job.out) + " (" + details +
                        (inMemory ? ", copied through memory" : ", written straight from the scratch file") + ") in " +
                        Seconds(start));
  return kExitOk;
}

}  // namespace xvtool
