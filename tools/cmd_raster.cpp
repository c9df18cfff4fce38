// xvtool raster: the Mandelbrot set rendered on every processor band by band into a file-backed
// frame buffer, then written as BMP or PNG, through a memory frame buffer or straight from the
// scratch file.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/files.h"
#include "tools/image.h"
#include "tools/mandelbrot.h"
#include "tools/page_buffer.h"
#include "tools/progress.h"
#include "tools/render.h"
#include "tools/signals.h"
#include "xvbase/callback.h"
#include "xvbase/dstringw.h"
#include "xvbase/framebuffer.h"
#include "xvbase/mappedframebuffer.h"
#include "xvbase/memframebuffer.h"

namespace xvtool {

namespace {

// Parses the options into a Job, renders the picture in bands of rows into a frame buffer backed
// by a scratch file, and passes it band by band to a BMP or PNG writer. RunRaster makes one
// RasterRun, whose phases check, prepare, render and write in that order and share their results
// through its members, so a phase relies on the ones before it having succeeded. A file output is
// committed after the last row is written; a failure or a signal before that ends the run without
// the commit. One callback feeds one progress bar through the rendering, copying and writing
// phases.
const char kHelp[] =
    "usage: xvtool raster [--width N] [--height N] [--bpp 1|8|24|32] [--budget BYTES]\n"
    "                     [--scratch DIR] [--view X,Y,W] [--memory BYTES] [--threads N]\n"
    "                     [-o|--out FILE|-] [--format bmp|png] [-q|-v]\n"
    "\n"
    "Renders the Mandelbrot set band by band into a frame buffer kept in a scratch file, whose\n"
    "locks hold at most --budget bytes, and writes it as a BMP or PNG file.\n"
    "  --width N, --height N  picture size in pixels (2048 x 1536)\n"
    "  --bpp 1|8|24|32        bits per pixel: dithered black and white, a palette of 256\n"
    "                         colours, true colour, true colour in 32-bit words (24)\n"
    "  --budget BYTES         the most one lock of the scratch frame buffer holds (512K)\n"
    "  --scratch DIR          folder of the scratch file ($TMPDIR, else /tmp)\n"
    "  --view X,Y,W           centre and width of the part of the plane shown (-0.75,0,3.5)\n"
    "  --memory BYTES         when the picture fits in BYTES of memory, it is copied into a\n"
    "                         memory frame buffer and written from there; otherwise it is\n"
    "                         written straight from the scratch file band by band (a quarter\n"
    "                         of the physical memory, at most 1G)\n"
    "  --threads N            threads that render (the number of processors); as many\n"
    "                         compress a PNG, up to one per processor; the file is the same\n"
    "                         on any number\n"
    "  -o, --out FILE|-       the file to write (mandelbrot.bmp); - is standard output\n"
    "  --format bmp|png       the file's format; by default the extension's (.bmp, .png),\n"
    "                         BMP for standard output\n"
    "  -q, --quiet            no progress bar and no summary line\n"
    "  -v, --verbose          the summary line even when standard error is not a terminal\n"
    "Numbers are decimal. Sizes take K, M, G (or KiB, MiB, GiB: powers of 1024) and KB, MB,\n"
    "GB (powers of 1000). PNG files are compressed on every thread (1 bit as grey, 8 bits\n"
    "with a palette, 24 bits as RGB, 32 bits as opaque RGBA).\n"
    "The file appears only once it is complete; the scratch file never has a name.\n";

// The default values from here to kDefaultBudget are also spelled out in kHelp, so a change to one
// needs the same change in the text.
constexpr uint32_t kDefaultWidth = 2048;
constexpr uint32_t kDefaultHeight = 1536;
constexpr uint32_t kDefaultBpp = 24;
constexpr uint32_t kDefaultBudget = 512 * 1024;
// Caps the default of --memory; a value given on the command line may be larger.
constexpr uint64_t kMemoryCeiling = 1ull << 30;
// Bounds both an explicit --threads and the default taken from the processor count.
constexpr uint32_t kMaxThreads = 1024;
constexpr uint32_t kRowAlign = 4;  // BMP rows are padded to 32 bits

// The cost of each phase per unit, in nanoseconds on one processor, measured on a few views, so
// that the bar gives each phase the share of the time it takes.
constexpr double kNsPerIteration = 3.3;
// A fixed cost per pixel, added to the cost of its iterations.
constexpr double kNsPerPixel = 30;
constexpr double kNsPerCopiedByte = 0.3;
constexpr double kNsPerWrittenByte = 0.6;
// Prepare divides this cost by the number of threads, unlike the cost of writing a BMP.
constexpr double kNsPerCompressedByte = 32;

// The options of one run. The initial values stand for options not given, except scratch,
// memoryLimit and threads, whose defaults depend on the machine or the environment and are filled
// in by ParseJob.
struct Job {
  uint32_t width = kDefaultWidth;
  uint32_t height = kDefaultHeight;
  uint32_t bpp = kDefaultBpp;
  uint32_t budget = kDefaultBudget;
  std::string scratch;
  View view = kDefaultView;
  uint64_t memoryLimit = 0;
  uint32_t threads = 1;
  std::string out = "mandelbrot.bmp";
  bool toStandardOutput = false;
  ImageFormat format = ImageFormat::kBmp;
  bool quiet = false;
  bool verbose = false;
};

// A quarter of the physical memory, capped at kMemoryCeiling: 2 GiB of memory gives 512 MiB, 8 GiB
// gives 1 GiB. When sysconf cannot tell, 256 MiB is used.
uint64_t DefaultMemoryLimit() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return kMemoryCeiling / 4;
  // Both factors are widened before the product, which a 32-bit long could not hold: 1048576 pages
  // of 4096 bytes are already 2^32.
  const uint64_t quarter = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 4;
  return quarter < kMemoryCeiling ? quarter : kMemoryCeiling;
}

// A decimal number with an optional sign, fraction and exponent ("-0.75", ".5", "1e-3"),
// nothing before or after it.
bool IsDecimalReal(const std::string& text) {
  // `at` is the position up to which the text has been accepted; each part found moves it on, and
  // the text is a number when it ends at the size.
  size_t at = text.size() > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  const size_t whole = std::strspn(text.c_str() + at, "0123456789");
  at += whole;
  size_t fraction = 0;
  if (at < text.size() && text[at] == '.') {
    fraction = std::strspn(text.c_str() + at + 1, "0123456789");
    at += 1 + fraction;
  }
  // Digits on one side of the point are enough, so "5." and ".5" pass, while "", "-" and "." have
  // none and fail.
  if (whole + fraction == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    // Steps over the "e" and a sign if one follows. For "1e-" this reaches the end of the text,
    // where strspn sees the terminator and counts 0 digits, so the text is refused below.
    at += at + 1 < text.size() && (text[at + 1] == '-' || text[at + 1] == '+') ? 2 : 1;
    const size_t exponent = std::strspn(text.c_str() + at, "0123456789");
    if (exponent == 0) return false;
    at += exponent;
  }
  return at == text.size();
}

// Splits the text at its first two commas; the third part is all the rest, so in "1,2,3,4" it is
// "3,4", which IsDecimalReal refuses. `view` is left alone on failure.
bool ParseView(const std::string& text, View& view) {
  double values[3];
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t comma = i < 2 ? text.find(',', start) : text.size();
    const std::string part = comma == std::string::npos ? std::string() : text.substr(start, comma - start);
    // The order of the tests matters. IsDecimalReal runs before strtod, which would also take
    // leading spaces, hexadecimal, "inf" and "nan"; isfinite then catches what overflows, such as
    // "1e999". The converted value is stored within the condition.
    if (comma == std::string::npos || !IsDecimalReal(part) || !std::isfinite(values[i] = std::strtod(part.c_str(), nullptr))) {
      Report("raster", "--view: '%s' is not X,Y,W (three decimal numbers, for example -0.75,0,3.5)", text.c_str());
      return false;
    }
    start = comma + 1;
  }
  // The centre may be any finite point, but a width of 0 or less spans no part of the plane.
  if (!(values[2] > 0)) {
    Report("raster", "--view: the width %g in '%s' is not above 0", values[2], text.c_str());
    return false;
  }
  view = View{values[0], values[1], values[2]};
  return true;
}

// The output's format from --format and the name's extension, which must agree when both say one.
bool ParseOutput(const Arguments& args, Job& job) {
  // An --out given as an empty string replaces the default too, and is refused just below.
  if (const std::string* text = args.Value("out")) job.out = *text;
  if (job.out.empty()) {
    Report("raster", "--out: the file name is empty");
    return false;
  }
  job.toStandardOutput = job.out == "-";
  if (!job.toStandardOutput && IsFolder(job.out)) {
    Report("raster", "--out: '%s' is a folder, not a file name", job.out.c_str());
    return false;
  }
  const std::string* formatName = args.Value("format");
  ImageFormat given = ImageFormat::kBmp;
  if (formatName != nullptr && !ParseFormat(*formatName, given)) {
    Report("raster", "--format: '%s' is not one of bmp, png", formatName->c_str());
    return false;
  }
  // For standard output the name is not looked at, so `named` stays BMP and becomes the format at
  // the end unless --format says otherwise.
  ImageFormat named = ImageFormat::kBmp;
  const bool hasExtension = !job.toStandardOutput && FormatOfName(job.out, named);
  if (formatName != nullptr && hasExtension && named != given) {
    Report("raster", "--format: %s does not match the name '%s'", FormatName(given), job.out.c_str());
    return false;
  }
  // A file name without a known extension needs --format.
  if (formatName == nullptr && !hasExtension && !job.toStandardOutput) {
    // ".png" is a hidden name without an extension, not an extension without a name.
    ImageFormat hidden = ImageFormat::kBmp;
    const std::string base = BaseName(job.out);
    // For the name ".png" the part after the dot parses as a format, so the message suggests
    // 'picture.png' instead of complaining about a missing ending the user can see.
    if (base.size() > 1 && base[0] == '.' && ParseFormat(base.substr(1), hidden)) {
      Report("raster", "--out: '%s' is a name without an extension (give a name before it, as in 'picture%s', or --format)",
             job.out.c_str(), base.c_str());
    } else {
      Report("raster", "--out: '%s' does not end in .bmp or .png (or give --format)", job.out.c_str());
    }
    return false;
  }
  job.format = formatName != nullptr ? given : named;
  return true;
}

// Fills the job from the options, stopping at the first bad one after its report. Defaults that
// must be computed are stored before the option that may replace them is read.
bool ParseJob(const Arguments& args, Job& job) {
  if (!args.Operands().empty()) {
    Report("raster", "unexpected operand '%s' (see 'xvtool raster --help')", args.Operands()[0].c_str());
    return false;
  }
  // One row per plain numeric option: its long name, its range and the field of the job it sets.
  // The upper bounds fit in 32 bits, so the narrowing store in the loop loses nothing.
  struct Number {
    const char* option;
    uint64_t low, high;
    uint32_t* target;
  };
  // Set ahead of the loop, which leaves the field untouched when --threads is absent.
  job.threads = UsableProcessors();
  if (job.threads > kMaxThreads) job.threads = kMaxThreads;
  // Width and height stop at 0x7FFFFFFF because WriteImage puts them into the signed 32-bit fields
  // of a RECT.
  const Number numbers[] = {
      {"width", 1, 0x7FFFFFFF, &job.width},
      {"height", 1, 0x7FFFFFFF, &job.height},
      {"threads", 1, kMaxThreads, &job.threads},
  };
  for (const Number& number : numbers) {
    const std::string* text = args.Value(number.option);
    uint64_t value = 0;
    if (text == nullptr) continue;
    if (!ParseNumber("raster", (std::string("--") + number.option).c_str(), *text, number.low, number.high, value)) return false;
    *number.target = static_cast<uint32_t>(value);
  }
  if (const std::string* text = args.Value("bpp")) {
    if (!ParseChoice("raster", "--bpp", *text, {1, 8, 24, 32}, job.bpp)) return false;
  }
  if (const std::string* text = args.Value("budget")) {
    // ParseSize delivers 64 bits; the upper limit of UINT32_MAX makes the cast below exact.
    uint64_t value = 0;
    if (!ParseSize("raster", "--budget", *text, 1, UINT32_MAX, value)) return false;
    job.budget = static_cast<uint32_t>(value);
  }
  job.memoryLimit = DefaultMemoryLimit();
  if (const std::string* text = args.Value("memory")) {
    // 0 is allowed and means the picture is never copied into memory, since the size compared with
    // it in Prepare is above 0.
    if (!ParseSize("raster", "--memory", *text, 0, UINT64_MAX, job.memoryLimit)) return false;
  }
  if (const std::string* text = args.Value("view")) {
    if (!ParseView(*text, job.view)) return false;
  }
  if (!ParseOutput(args, job)) return false;
  const char* temp = std::getenv("TMPDIR");
  // --scratch wins over TMPDIR, which wins over /tmp. An empty TMPDIR counts as unset, whereas an
  // empty --scratch is kept here and refused by the next test.
  job.scratch = args.Has("scratch") ? *args.Value("scratch") : temp != nullptr && *temp != '\0' ? temp : "/tmp";
  if (job.scratch.empty()) {
    Report("raster", "--scratch: the folder name is empty");
    return false;
  }
  job.quiet = args.Has("quiet");
  job.verbose = args.Has("verbose");
  return true;
}

// The frame buffer in a scratch file that never has a name others can reach: the frame buffer
// creates it in a private folder made for it, and the file's name and the folder are removed as
// soon as the file is open, so that nothing is left whatever ends the process.
class ScratchRaster {
 public:
  // Creates the private folder, then the frame buffer's file in it. It must succeed before
  // InitStore is called on Frame(). `budget` is the most bytes one lock may hold.
  int32_t Open(const std::string& folder, uint32_t budget) {
    if (const int32_t code = m_Folder.Create(folder)) return code;
    const std::string name = m_Folder.PathOf(kScratchName);
    DStringW wide;
    // The frame buffer takes a wide string, so the path is converted from UTF-8; a nonzero result
    // of the conversion is returned as out of memory.
    if (wide.AppendUTF8(reinterpret_cast<const unsigned char*>(name.data()), static_cast<int32_t>(name.size())) != 0) {
      return XV_FB_OUT_OF_MEMORY;
    }
    const int32_t code = m_Frame.Init(wide, budget);
    // Done whether Init worked or not, hence the code is kept and returned afterwards. An open
    // file stays usable on this platform once its name is gone.
    m_Folder.Remove(kScratchName);
    return code;
  }

  DMappedFrameBuffer& Frame() { return m_Frame; }

 private:
  static constexpr const char* kScratchName = "raster";
  PrivateFolder m_Folder;  // declared first: the frame buffer closes its file before the folder goes
  DMappedFrameBuffer m_Frame;
};

// The picture read from `source` band by band (bands of `bandRows`) in the order the writer
// stores rows, each band locked into a buffer laid out as the writer wants it (bottom-up rows by
// a negative pitch for BMP).
int32_t WriteImage(DFrameBuffer& source, uint32_t bandRows, ImageWriter& writer, DCallback& progress) {
  const uint32_t width = source.GetWidth();
  const uint32_t height = source.GetHeight();
  const uint32_t pitch = writer.RowPitch();
  // Multiplied in 64 bits, as rows times pitch can exceed 32.
  const uint64_t bandBytes = static_cast<uint64_t>(bandRows) * pitch;
  PageBuffer rows(bandBytes <= UINT32_MAX ? static_cast<size_t>(bandBytes) : 0);
  if (rows.data() == nullptr) return XV_FB_OUT_OF_MEMORY;
  // The writer begins once the band buffer exists, so a lack of memory is found before output
  // starts.
  if (const int32_t code = writer.Begin()) return code;
  DAutoFinishCallback finish(&progress);
  // The division rounds up so that a short last band counts as a step: 1536 rows in bands of 85
  // make 19 steps, 18 full ones and one of 6 rows.
  progress.Start((height + bandRows - 1) / bandRows, 1);
  for (uint32_t done = 0; done < height;) {
    // A signal is noticed between bands; the caller ends quietly on this code.
    if (Interrupted()) return kToolAborted;
    const uint32_t count = height - done < bandRows ? height - done : bandRows;
    // A bottom-up writer gets the lowest band first. With 1536 rows and bands of 85 the first band
    // starts at row 1451, and the last, of 6 rows, at row 0.
    const uint32_t top = writer.BottomUp() ? height - done - count : done;
    const RECT rect = {0, static_cast<int32_t>(top), static_cast<int32_t>(width), static_cast<int32_t>(top + count)};
    DBitsData bits = {};
    bits.width = width;
    bits.height = count;
    // With a negative pitch, row 0 of the band goes to the last row of the buffer and the
    // following ones go before it, so the buffer reads from the bottom row up and can be passed on
    // in one piece.
    bits.pitch = writer.BottomUp() ? -static_cast<int32_t>(pitch) : static_cast<int32_t>(pitch);
    // Uses `count`, not `bandRows`, so that a short last band still begins at the start of the
    // buffer, where WriteRows reads. For 85 rows of 6144 bytes the pointer is 516096 bytes in.
    bits.bits = rows.data() + (writer.BottomUp() ? static_cast<uint64_t>(count - 1) * pitch : 0);
    if (const int32_t code = source.LockRect(&rect, FBLOCK_READ | FBLOCK_USERBUF, &bits)) return code;
    // The pixels are in our own buffer by now, so the lock is given back before the writer spends
    // time on them.
    if (const int32_t code = source.UnlockRect(&bits)) return code;
    if (const int32_t code = writer.WriteRows(rows.data(), count)) return code;
    progress.Tick(1);
    done += count;
  }
  // Reached once all rows are written; the earlier returns skip it.
  return writer.Finish();
}

// Whether the scratch raster and the output fit on their file systems; reports and returns false
// otherwise.
bool CheckRoom(const Job& job, uint64_t rasterBytes, uint64_t outputBytes) {
  // One demand on a folder; FreeRoom fills in `free` and `fileSystem`.
  struct Need {
    std::string folder;
    const char* what;  // with its verb
    uint64_t bytes;
    uint64_t free;
    uint64_t fileSystem;
  };
  // The scratch raster stays at index 0; the choice of message and the merging below depend on it.
  std::vector<Need> needs = {{job.scratch, "the scratch raster needs", rasterBytes, 0, 0}};
  // Standard output has no folder to ask about, and a size of 0 leaves the picture out of the
  // check.
  if (!job.toStandardOutput && outputBytes > 0) needs.push_back({FolderOf(job.out), "the picture needs", outputBytes, 0, 0});
  for (Need& need : needs) {
    const int32_t code = FreeRoom(need.folder, need.free, need.fileSystem);
    if (code == RC_FROM_SYSTEM(EROFS)) {
      // "not enough room" would say the wrong thing: no room will do.
      if (&need == &needs[0]) {
        Report("raster", "cannot use the scratch folder '%s': %s", need.folder.c_str(), CodeText(code).c_str());
      } else {
        Report("raster", "cannot write '%s': %s", job.out.c_str(), CodeText(code).c_str());
      }
      return false;
    }
    // A folder whose room cannot be known is left to the writes to find out.
    if (code != 0) need.free = UINT64_MAX;
  }
  // On one file system the two must fit together: with 10 MiB free, a raster and a picture of 9
  // MiB would each pass alone, but their 18 MiB do not. A scratch folder whose room is unknown is
  // not merged, as its file system is unknown too.
  if (needs.size() == 2 && needs[0].fileSystem == needs[1].fileSystem && needs[0].free != UINT64_MAX) {
    needs[0].bytes += needs[1].bytes;
    needs[0].what = "the scratch raster and the picture need";
    needs.pop_back();
  }
  for (const Need& need : needs) {
    // An unknown room was set to UINT64_MAX, so it passes here.
    if (need.bytes <= need.free) continue;
    Report("raster", "not enough room: %s %s in '%s', which has %s free", need.what, FormatBytes(need.bytes).c_str(),
           need.folder.c_str(), FormatBytes(need.free).c_str());
    return false;
  }
  return true;
}

// Gives "1 band" and "19 bands"; for nouns that take a plain "s".
std::string Plural(uint64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}


// One run of the command, phase by phase: check the command line, prepare the scratch raster and
// the output, render, write, and sum up. Each phase reports its own failure and returns false.
class RasterRun {
 public:
  // The clock starts here, so the time in the summary includes checking the command line.
  RasterRun() : m_Start(std::chrono::steady_clock::now()) {}

  // Check chooses its own exit status, as it can end with help, a wrong command line or a failure;
  // a failure in a later phase is kExitFailure.
  int Run(int argc, char** argv) {
    int status = kExitOk;
    if (!Check(argc, argv, status)) return status;
    if (!Prepare() || !Render() || !Write()) return kExitFailure;
    Summarize();
    return kExitOk;
  }

 private:
  // Returns false when the run should end with `status`, which changes on the way: first what
  // ParseCommandLine sets, then kExitUsage for bad values, finally kExitFailure.
  bool Check(int argc, char** argv, int& status) {
    Arguments args;
    const std::vector<OptionSpec> specs = {
        {"width", "N"},        {"height", "N"},       {"bpp", "1|8|24|32"},   {"budget", "BYTES"},
        {"scratch", "DIR"},    {"view", "X,Y,W"},     {"memory", "BYTES"},    {"threads", "N"},
        {"out", "FILE", 'o'},  {"format", "bmp|png"}, {"quiet", nullptr, 'q'}, {"verbose", nullptr, 'v'},
    };
    if (!ParseCommandLine("raster", kHelp, argc, argv, specs, args, status)) return false;
    status = kExitUsage;
    if (!ParseJob(args, m_Job)) return false;
    m_Depth = std::to_string(m_Job.bpp) + (m_Job.bpp == 1 ? " bit" : " bits");
    // Rows are rounded up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, which take 3
    // words or 12 bytes. The product needs 64 bits, as a large width times 32 overflows 32.
    m_RowBytes = (static_cast<uint64_t>(m_Job.width) * m_Job.bpp + 31) / 32 * 4;
    // DBitsData holds the pitch as a signed 32-bit number, negative for bottom-up rows, so a row
    // may not be longer than INT32_MAX.
    if (m_RowBytes > INT32_MAX) {
      Report("raster", "a %u x %u picture at %s per pixel has rows of %s, more than a frame buffer row holds (2 GiB)",
             m_Job.width, m_Job.height, m_Depth.c_str(), FormatBytes(m_RowBytes).c_str());
      return false;
    }
    // Made before the writer, whose layout takes the palette from it.
    m_Picture.reset(new Mandelbrot(m_Job.width, m_Job.height, m_Job.bpp, m_Job.view));
    const Picture layout = {m_Job.width, m_Job.height, m_Job.bpp, m_Picture->Palette()};
    // More compressing threads than processors would only hold more pieces in memory.
    const uint32_t processors = UsableProcessors();
    // With --threads 64 on 8 processors, 64 threads render but 8 compress.
    const uint32_t compressors = m_Job.threads < processors ? m_Job.threads : processors;
    // The writer is tied to m_Output while that still means standard output. Nothing may be
    // written through it until Prepare has pointed m_Output at the file.
    m_Writer = m_Job.format == ImageFormat::kPng ? NewPngWriter(layout, m_Output, compressors)
                                                  : NewBmpWriter(layout, m_Output);
    if (m_Writer == nullptr) {
      Report("raster", "a %u x %u picture at %s per pixel is too large for a BMP file (4 GiB at most)", m_Job.width,
             m_Job.height, m_Depth.c_str());
      return false;
    }
    // From here on the command line is right, so a refusal counts as a failed operation.
    status = kExitFailure;
    if (m_Job.toStandardOutput && isatty(STDOUT_FILENO) == 1) {
      Report("raster", "standard output is a terminal: not writing a picture there (give --out FILE or a pipe)");
      return false;
    }
    return true;
  }

  // The scratch raster, the room for it and the output, and the output file without a name.
  bool Prepare() {
    if (const int32_t code = m_Scratch.Open(m_Job.scratch, m_Job.budget)) {
      Report("raster", "cannot use the scratch folder '%s': %s", m_Job.scratch.c_str(), CodeText(code).c_str());
      return false;
    }
    DMappedFrameBuffer& frame = m_Scratch.Frame();
    if (const int32_t code = frame.InitStore(m_Job.width, m_Job.height, m_Job.bpp, kRowAlign)) {
      Report("raster", "cannot create the scratch raster in '%s': %s", m_Job.scratch.c_str(), CodeText(code).c_str());
      return false;
    }
    // The rows of one band, for the writing, the memory decision and the summary. WriteImage and
    // Summarize divide by it, so it must be at least 1.
    m_BandRows = frame.GetMaxRows(0);
    // A stride of 6144 bytes and 1536 rows make 9437184 bytes, which is 9 MiB. The stride comes
    // from the frame buffer, so this follows InitStore.
    m_RasterBytes = static_cast<uint64_t>(frame.GetStride()) * m_Job.height;
    // Comes before the output file is created, so that a lack of room is reported without starting
    // one.
    if (!CheckRoom(m_Job, m_RasterBytes, m_Writer->KnownSize())) return false;
    if (!m_Job.toStandardOutput) {
      if (const int32_t code = m_Pending.Create(m_Job.out)) {
        Report("raster", "cannot write '%s': %s", m_Job.out.c_str(), CodeText(code).c_str());
        return false;
      }
      m_Output = DescriptorWriter(m_Pending.Descriptor());  // the writer holds `m_Output` itself, not a copy
    }
    const uint64_t bandBytes = static_cast<uint64_t>(m_BandRows) * m_Writer->RowPitch();
    // The band buffer of WriteImage exists beside the memory copy, so both count. A raster of
    // 9437184 bytes with bands of 522240 needs a limit of at least 9959424.
    m_InMemory = m_RasterBytes + bandBytes <= m_Job.memoryLimit;
    const double pixels = static_cast<double>(m_Job.width) * m_Job.height;
    const double imageBytes = static_cast<double>(m_RowBytes) * m_Job.height;
    // A PNG's compression is shared among the threads, so its cost is divided; BMP rows are
    // written by one thread.
    const double writeCost = m_Job.format == ImageFormat::kPng ? kNsPerCompressedByte / m_Job.threads : kNsPerWrittenByte;
    // The order fixes the numbers passed to BeginPhase: 0 in Render, 1 and 2 in Write. Copying
    // costs 0 when the picture stays in the scratch file, so it takes no share of the bar.
    m_Bar.Plan({{"rendering", pixels * (m_Picture->MeanIterations() * kNsPerIteration + kNsPerPixel) / m_Job.threads},
                {"copying", m_InMemory ? m_RasterBytes * kNsPerCopiedByte : 0},
                {"writing", imageBytes * writeCost}});
    m_Bar.SetQuiet(m_Job.quiet);
    // The callback carries the address of m_Bar as an integer, so this object must not move while
    // progress is being reported.
    m_Progress.SetExtCallBack(ProgressBar::Report, reinterpret_cast<intptr_t>(&m_Bar));
    return true;
  }

  bool Render() {
    m_Bar.BeginPhase(0);
    const int32_t code = RenderInParallel(m_Scratch.Frame(), *m_Picture, m_Job.threads, m_Progress);
    if (code == 0) return true;
    m_Bar.Clear();
    // Ended by a signal: nothing to add.
    if (code != kToolAborted) {
      Report("raster", "cannot render into the scratch raster in '%s': %s", m_Job.scratch.c_str(), CodeText(code).c_str());
    }
    return false;
  }

  // The picture, copied into memory first when it fits there, and the output given its name.
  bool Write() {
    // Lives to the end of the method because `source` may refer to it while the image is written.
    DMemFrameBuffer memory;
    int32_t code = 0;
    if (m_InMemory) {
      m_Bar.BeginPhase(1);
      code = memory.Copy(&m_Scratch.Frame(), m_Progress, 1);
      // Too little memory for the copy is no failure: the picture is then written from the scratch
      // file, and the summary says so as it reads m_InMemory. The flag is cleared before the code,
      // since both tests look at the code.
      if (code == XV_FB_OUT_OF_MEMORY) m_InMemory = false;
      if (code == XV_FB_OUT_OF_MEMORY) code = 0;
    }
    m_Bar.BeginPhase(2);
    // The cast gives both branches the common base type, so that the reference binds to the chosen
    // buffer and not to a copy.
    DFrameBuffer& source = m_InMemory ? static_cast<DFrameBuffer&>(memory) : m_Scratch.Frame();
    if (code == 0) code = WriteImage(source, m_BandRows, *m_Writer, m_Progress);
    // Happens after the writer has finished without error; standard output has no file to name.
    if (code == 0 && !m_Job.toStandardOutput) code = m_Pending.Commit(0666);
    m_Bar.Clear();
    if (code == 0) return true;
    if (code != kToolAborted) {
      Report("raster", "cannot write '%s': %s", m_Job.toStandardOutput ? "standard output" : m_Job.out.c_str(),
             CodeText(code).c_str());
    }
    return false;
  }

  void Summarize() {
    // The frame buffer raises a budget below one row to one row.
    const uint32_t stride = static_cast<uint32_t>(m_Scratch.Frame().GetStride());
    // A budget of 1K with a stride of 6144 bytes is shown as 6.0 KiB with the remark that it was
    // raised.
    const bool raised = m_Job.budget < stride;
    const uint64_t budget = raised ? stride : m_Job.budget;
    // Rounds up as WriteImage does, so the number matches the bands written.
    const uint32_t bands = (m_Job.height + m_BandRows - 1) / m_BandRows;
    // Holds short, bounded pieces, and snprintf would cut off an excess. The path can be of any
    // length, so it is joined as a string below instead.
    char details[320];
    std::snprintf(details, sizeof details, "%u x %u at %s, %s %s; rendered in %s of %s within a %s lock budget%s on %s",
                  m_Job.width, m_Job.height, m_Depth.c_str(), FormatName(m_Job.format),
                  FormatBytes(m_Output.Written()).c_str(), Plural(bands, "band").c_str(), Plural(m_BandRows, "row").c_str(),
                  FormatBytes(budget).c_str(), raised ? " (raised to one row)" : "", Plural(m_Job.threads, "thread").c_str());
    const std::string target = m_Job.toStandardOutput ? std::string("standard output") : AbsolutePath(m_Job.out);
    Summary("raster",
            "wrote " + target + " (" + details +
                (m_InMemory ? ", copied through memory" : ", written straight from the scratch file") + ") in " +
                Seconds(m_Start),
            m_Job.quiet, m_Job.verbose);
  }

  const std::chrono::steady_clock::time_point m_Start;
  Job m_Job;
  // The bits per pixel as text, such as "24 bits", for the messages and the summary.
  std::string m_Depth;
  uint64_t m_RowBytes = 0;
  std::unique_ptr<Mandelbrot> m_Picture;
  // Declared before m_Writer, which refers to it, so that the writer is destroyed first. The
  // initial descriptor stays in use for --out -.
  DescriptorWriter m_Output{STDOUT_FILENO};
  std::unique_ptr<ImageWriter> m_Writer;
  // Kept until the run ends: Render fills it, Write reads it and Summarize asks it for the stride.
  ScratchRaster m_Scratch;
  PendingFile m_Pending;
  uint32_t m_BandRows = 0;
  uint64_t m_RasterBytes = 0;
  // Decided in Prepare from the memory limit and cleared in Write when the copy cannot be
  // allocated.
  bool m_InMemory = false;
  // Declared before m_Progress, which holds its address, so that it is destroyed after it.
  ProgressBar m_Bar;
  DCallback m_Progress;
};

}  // namespace

int RunRaster(int argc, char** argv) {
  RasterRun run;
  return run.Run(argc, argv);
}

}  // namespace xvtool
