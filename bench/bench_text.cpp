// Text families. strings: DStringW Append, Find, Format and case mapping beside std::u16string,
// snprintf and the C library's towupper/towlower. format: DString::Format and DStringW::Format
// of five typical lines beside snprintf and {fmt}'s format_to.
// utf8: Unicode2UTF8 / UTF8toUnicode beside ICU, iconv and memcpy on ASCII, Latin-1-heavy and CJK
// text. numbers: a2int, a2int64xv, a2double beside strtol, strtoll, strtod and std::from_chars.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <iconv.h>
#include <unicode/ustring.h>

#include <charconv>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <iterator>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "support.h"
#include "xvbase/dstring.h"
#include "xvbase/dstringw.h"
#include "xvbase/numbers.h"
#include "xvbase/utf8.h"

namespace {

using Unit = unsigned short;

// Reinterprets in place, without a copy: both types are 16 bits wide here, so only the pointer
// type changes. The characters must therefore outlive every use of the result, which holds for
// literals and for the samples kept alive by their callers.
const Unit* Wide(const char16_t* text) { return reinterpret_cast<const Unit*>(text); }

// 1,048,576 bytes, which makes 524,288 UTF-16 units. The throughput figures multiply by this
// constant, so the samples must really have this size.
constexpr size_t kTextBytes = 1 << 20;
constexpr size_t kTextUnits = kTextBytes / sizeof(Unit);
// Must divide kTextUnits evenly: 524,288 / 16 gives 32,768 appends that end exactly on the size
// reported. It is also the length of the search pattern.
constexpr int32_t kPieceUnits = 16;

// ---- strings ----------------------------------------------------------------------------------

const char16_t kPiece[kPieceUnits + 1] = u"0123456789abcdef";

// The string is created inside the timed loop, so each iteration starts empty and pays for all
// growth and for the destruction. AppendStd does the same, which keeps the two comparable.
void AppendOurs(benchmark::State& state) {
  for (auto _ : state) {
    DStringW text;
    for (size_t built = 0; built < kTextUnits; built += kPieceUnits) text.Append(Wide(kPiece), kPieceUnits);
    benchmark::DoNotOptimize(static_cast<const Unit*>(text));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kTextBytes);
}

void AppendStd(benchmark::State& state) {
  for (auto _ : state) {
    std::u16string text;
    for (size_t built = 0; built < kTextUnits; built += kPieceUnits) text.append(kPiece, kPieceUnits);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kTextBytes);
}

// Lower-case letters from a fixed seed, with the 16-unit pattern only at the very end, so that
// each search reads the whole text and meets many false starts on the way.
struct Haystack {
  std::u16string text;
  std::u16string pattern;
};

// Built on the first call and then shared. Both find benchmarks call it before their timed loop,
// so generating the text is never measured, and both search identical data.
const Haystack& SearchData() {
  static const Haystack data = [] {
    Haystack result;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> letter('a', 'z');
    result.text.resize(kTextUnits);
    for (char16_t& unit : result.text) unit = char16_t(letter(random));
    // The last 16 letters become the pattern, so the expected index is 524,288 - 16 = 524,272. A
    // chance earlier match would make the checks in both find benchmarks report an error.
    result.pattern = result.text.substr(kTextUnits - kPieceUnits);
    return result;
  }();
  return data;
}

void FindOurs(benchmark::State& state) {
  const Haystack& data = SearchData();
  // Both strings are built before the loop, so only the search itself is timed.
  DStringW text(Wide(data.text.c_str()), int32_t(data.text.size()));
  DStringW pattern(Wide(data.pattern.c_str()), int32_t(data.pattern.size()));
  for (auto _ : state) {
    int32_t found = text.Find(pattern, 0);
    // Any other index means the search stopped early or failed, and its time would say nothing
    // about scanning 1 MiB, so the run is reported as an error.
    if (found != int32_t(kTextUnits - kPieceUnits)) state.SkipWithError("DStringW::Find missed the pattern");
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kTextBytes);
}

void FindStd(benchmark::State& state) {
  const Haystack& data = SearchData();
  for (auto _ : state) {
    size_t found = data.text.find(data.pattern);
    if (found != kTextUnits - kPieceUnits) state.SkipWithError("std::u16string::find missed the pattern");
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kTextBytes);
}

// The same short line: a name, a count and a percentage.
void FormatOurs(benchmark::State& state) {
  DStringW line;
  int32_t count = 0;
  for (auto _ : state) {
    // The count rises on each call, so successive lines differ; the string object is the same one
    // throughout.
    line.Format(Wide(u"%s: %d items, %.2f%% done"), Wide(u"scan-0042.tif"), ++count, 56.78);
    benchmark::DoNotOptimize(static_cast<const Unit*>(line));
  }
  state.SetItemsProcessed(state.iterations());
}

void FormatSnprintf(benchmark::State& state) {
  char line[128];
  int count = 0;
  for (auto _ : state) {
    // The first call writes "scan-0042.tif: 1 items, 56.78% done", 35 characters; even a ten-digit
    // count leaves plenty of room in the 128-byte buffer.
    snprintf(line, sizeof line, "%s: %d items, %.2f%% done", "scan-0042.tif", ++count, 56.78);
    benchmark::DoNotOptimize(line);
  }
  state.SetItemsProcessed(state.iterations());
}

// 1 MiB of lower-case letters and spaces: ASCII only, or drawn from Latin-1, Latin Extended-A,
// Greek, Cyrillic, Armenian, Georgian and Latin Extended Additional as well as ASCII.
std::u16string CaseSample(bool mixed) {
  // Inclusive ranges, with ASCII first because the unmixed sample uses only entry 0. Some ranges
  // also hold capitals: in Latin Extended-A capital and small letters largely alternate, for
  // instance 0x0102 beside 0x0103.
  static const struct {
    char16_t first, last;
  } kScripts[] = {{u'a', u'z'}, {0x00E0, 0x00FE}, {0x0101, 0x017F}, {0x03B1, 0x03C9}, {0x0430, 0x044F},
                  {0x0561, 0x0586}, {0x2D00, 0x2D25}, {0x1E01, 0x1E95}};
  std::mt19937 random(mixed ? 23 : 19);
  // Unmixed, the bounds are 0 and 0, so a to z is picked each time; mixed, all eight ranges are
  // equally likely, whatever their length.
  std::uniform_int_distribution<size_t> script(0, mixed ? std::size(kScripts) - 1 : 0);
  std::u16string text(kTextUnits, u' ');
  for (size_t i = 0; i < kTextUnits; ++i) {
    // The text starts out as all spaces, and skipping indices 6, 13, 20 and so on leaves one
    // there, giving words of six letters.
    if (i % 7 == 6) continue;
    const auto& range = kScripts[script(random)];
    text[i] = char16_t(std::uniform_int_distribution<int>(range.first, range.last)(random));
  }
  return text;
}

// Each round maps the text to upper case and back to lower case.
void CaseOurs(benchmark::State& state, bool mixed) {
  std::u16string sample = CaseSample(mixed);
  DStringW text(Wide(sample.c_str()), int32_t(sample.size()));
  for (auto _ : state) {
    text.ToUpper();
    text.ToLower();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kTextBytes);
}

void CaseTowupper(benchmark::State& state, bool mixed) {
  // A locale object of its own, passed to the _l functions, leaves the process-wide locale
  // untouched for the other benchmarks.
  locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // newlocale returns null when the system has no such locale. The _l functions must not be called
  // with a null locale, so the benchmark is skipped, and there is nothing to free on this path.
  if (locale == static_cast<locale_t>(nullptr)) {
    state.SkipWithError("no C.UTF-8 locale");
    return;
  }
  std::u16string text = CaseSample(mixed);
  for (auto _ : state) {
    for (char16_t& unit : text) unit = char16_t(towupper_l(wint_t(unit), locale));
    for (char16_t& unit : text) unit = char16_t(towlower_l(wint_t(unit), locale));
    benchmark::ClobberMemory();
  }
  freelocale(locale);
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * kTextBytes);
}

// ---- format -----------------------------------------------------------------------------------

// Arguments cycle through a table of random values, so that no call sees constants.
struct FormatArguments {
  static constexpr size_t kCount = 1024;
  int ints[kCount];
  double reals[kCount];
  unsigned hexes[kCount];
  const char* names[kCount];
  const char16_t* wideNames[kCount];
};

// Each benchmark calls this before its loop, so the table is filled outside the timing. PrintLine
// calls it again for each line, but by then it only returns the existing table.
const FormatArguments& Arguments() {
  static const FormatArguments arguments = [] {
    static const char* kNames[] = {"scan-0042.tif", "page", "document", "a", "thumbnail-small", "raster"};
    static const char16_t* kWideNames[] = {u"scan-0042.tif", u"page", u"document", u"a", u"thumbnail-small", u"raster"};
    FormatArguments result;
    std::mt19937 random(31);
    std::uniform_int_distribution<int> magnitude(0, 6);
    std::uniform_real_distribution<double> real(-1000.0, 1000.0);
    for (size_t i = 0; i < FormatArguments::kCount; ++i) {
      int limit = 1;
      // Picks the magnitude first: 0 to 6 steps give a limit of 1 to 1,000,000. With 3 steps the
      // value lies in 0 to 999; with none it is 0. Drawing directly from 0 to 999,999 would give
      // six digits about nine times in ten and hardly exercise short numbers.
      for (int d = magnitude(random); d > 0; --d) limit *= 10;
      // About one value in four is negated, so the sign is exercised too.
      result.ints[i] = int(random() % uint32_t(limit)) * (random() % 4 == 0 ? -1 : 1);
      result.reals[i] = real(random);
      result.hexes[i] = uint32_t(random());
      // The 6 is the length of both name arrays and must change with them. Only pointers to static
      // literals are stored, so the table owns no text.
      result.names[i] = kNames[random() % 6];
      // A separate draw, so names[i] and wideNames[i] need not be the same word.
      result.wideNames[i] = kWideNames[random() % 6];
    }
    return result;
  }();
  return arguments;
}

// Used as a template argument, so the choice of line is settled at compile time and costs nothing
// inside the timed loop.
enum class Line { kInts, kReals, kPath, kProgress, kRecord };

// Serves both as the printf format and as part of the benchmark's registered name. The same five
// lines are spelled again in WideLine and in FormatFmtLine, and their conversions must fit the
// argument lists in PrintLine; change all of them together.
const char* LineName(Line line) {
  switch (line) {
    case Line::kInts:
      return "%d %d %d %d";
    case Line::kReals:
      return "%.2f %.2f %.2f";
    case Line::kPath:
      return "%s/%s.%s";
    case Line::kProgress:
      return "%s: %d items, %.2f%% done";
    case Line::kRecord:
      // The widths are minimums: "page" is padded to 12 characters, while "thumbnail-small" is
      // written in full with its 15 and makes the line longer.
      return "[%08x] %-12s %5d %10.3f";
  }
  return "";
}

const char16_t* WideLine(Line line) {
  switch (line) {
    case Line::kInts:
      return u"%d %d %d %d";
    case Line::kReals:
      return u"%.2f %.2f %.2f";
    case Line::kPath:
      return u"%s/%s.%s";
    case Line::kProgress:
      return u"%s: %d items, %.2f%% done";
    case Line::kRecord:
      return u"[%08x] %-12s %5d %10.3f";
  }
  return u"";
}

// Calls print(format, arguments...) with the line's arguments taken from slot i of the table,
// the names narrow or wide.
template <Line kLine, class Print, class Names>
void PrintLine(const char* format, size_t i, const Names& names, Print print) {
  const FormatArguments& a = Arguments();
  // The following slots wrap around at the table's end: i = 1023 gives j = 0, k = 1 and l = 2.
  size_t j = (i + 1) % FormatArguments::kCount, k = (i + 2) % FormatArguments::kCount, l = (i + 3) % FormatArguments::kCount;
  if constexpr (kLine == Line::kInts) print(format, a.ints[i], a.ints[j], a.ints[k], a.ints[l]);
  if constexpr (kLine == Line::kReals) print(format, a.reals[i], a.reals[j], a.reals[k]);
  if constexpr (kLine == Line::kPath) print(format, names[i], names[j], names[k]);
  if constexpr (kLine == Line::kProgress) print(format, names[i], a.ints[j], a.reals[k]);
  if constexpr (kLine == Line::kRecord) print(format, a.hexes[i], names[j], a.ints[k], a.reals[l]);
}

// The loop shared by all the line benchmarks. It prints one line per iteration and advances one
// slot, so the arguments repeat after 1024 lines; the caller's lambda decides which formatter runs
// and where the output goes.
template <Line kLine, class Print, class Names>
void FormatLoop(benchmark::State& state, const char* format, const Names& names, Print print) {
  size_t i = 0;
  for (auto _ : state) {
    PrintLine<kLine>(format, i, names, print);
    i = (i + 1) % FormatArguments::kCount;
  }
  state.SetItemsProcessed(state.iterations());
}

template <Line kLine>
void FormatNarrowOurs(benchmark::State& state) {
  DString text;
  // The arguments are taken by value, which suits a printf-style call: ints, doubles and pointers
  // pass through as they are. One string object is reused for all lines, so its construction is
  // not timed.
  FormatLoop<kLine>(state, LineName(kLine), Arguments().names, [&](const char* format, auto... values) {
    text.Format(format, values...);
    benchmark::DoNotOptimize(static_cast<const char*>(text));
  });
}

template <Line kLine>
void FormatWideOurs(benchmark::State& state) {
  DStringW text;
  const Unit* format = Wide(WideLine(kLine));
  // FormatLoop can only carry a narrow format, so it gets null and the lambda ignores that
  // parameter, using the captured wide format instead.
  FormatLoop<kLine>(state, nullptr, Arguments().wideNames, [&](const char*, auto... values) {
    text.Format(format, values...);
    benchmark::DoNotOptimize(static_cast<const Unit*>(text));
  });
}

template <Line kLine>
void FormatSnprintfLine(benchmark::State& state) {
  // Ample for these lines: the longest path, three times "thumbnail-small" with two separators,
  // has 47 characters.
  char out[256];
  FormatLoop<kLine>(state, LineName(kLine), Arguments().names, [&](const char* format, auto... values) {
    snprintf(out, sizeof out, format, values...);
    benchmark::DoNotOptimize(out);
  });
}

// The same lines in {fmt}'s syntax, checked at compile time, into a reused memory buffer.
template <Line kLine>
void FormatFmtLine(benchmark::State& state) {
  fmt::memory_buffer out;
  FormatLoop<kLine>(state, nullptr, Arguments().names, [&](const char*, auto... values) {
    // Resets the length but keeps the storage, so each line starts at the beginning of the buffer
    // without a new allocation.
    out.clear();
    auto to = std::back_inserter(out);
    if constexpr (kLine == Line::kInts) fmt::format_to(to, FMT_STRING("{} {} {} {}"), values...);
    if constexpr (kLine == Line::kReals) fmt::format_to(to, FMT_STRING("{:.2f} {:.2f} {:.2f}"), values...);
    if constexpr (kLine == Line::kPath) fmt::format_to(to, FMT_STRING("{}/{}.{}"), values...);
    if constexpr (kLine == Line::kProgress) fmt::format_to(to, FMT_STRING("{}: {} items, {:.2f}% done"), values...);
    // The explicit < mirrors the minus sign in %-12s; numbers are right-aligned by default in both
    // syntaxes.
    if constexpr (kLine == Line::kRecord) fmt::format_to(to, FMT_STRING("[{:08x}] {:<12} {:5} {:10.3f}"), values...);
    benchmark::DoNotOptimize(out.data());
  });
}

// The extreme: a precision far past the last digit that is not zero (10^8 fraction digits).
constexpr int kHugePrecision = 100000000;

void FormatHugeOurs(benchmark::State& state) {
  DString text;
  for (auto _ : state) {
    text.Format("%.*f", kHugePrecision, 1.5);
    benchmark::DoNotOptimize(static_cast<const char*>(text));
  }
  state.SetItemsProcessed(state.iterations());
}

// As in the narrow case, but each character takes two bytes, so the result alone needs about 200
// MB.
void FormatHugeWideOurs(benchmark::State& state) {
  DStringW text;
  for (auto _ : state) {
    text.Format(Wide(u"%.*f"), kHugePrecision, 1.5);
    benchmark::DoNotOptimize(static_cast<const Unit*>(text));
  }
  state.SetItemsProcessed(state.iterations());
}

void FormatHugeSnprintf(benchmark::State& state) {
  // The 16 spare bytes hold the leading "1.", the terminator and some slack. Allocating and
  // zero-filling the buffer happens before the timing starts.
  std::vector<char> out(size_t(kHugePrecision) + 16);
  for (auto _ : state) {
    snprintf(out.data(), out.size(), "%.*f", kHugePrecision, 1.5);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// Registers one line for all three formatters, narrow and then wide. The names share a prefix and
// differ after the last slash, which sets the contenders side by side in the results.
template <Line kLine>
void RegisterFormatLine() {
  std::string name = std::string("format/") + LineName(kLine);
  benchmark::RegisterBenchmark((name + "/xvbase").c_str(), FormatNarrowOurs<kLine>);
  benchmark::RegisterBenchmark((name + "/snprintf").c_str(), FormatSnprintfLine<kLine>);
  benchmark::RegisterBenchmark((name + "/{fmt}").c_str(), FormatFmtLine<kLine>);
  benchmark::RegisterBenchmark((name + ", wide/xvbase").c_str(), FormatWideOurs<kLine>);
  // For the wide group the peers still run their narrow versions, registered a second time, so
  // that group's wide figures stand beside char-based output.
  benchmark::RegisterBenchmark((name + ", wide/snprintf").c_str(), FormatSnprintfLine<kLine>);
  benchmark::RegisterBenchmark((name + ", wide/{fmt}").c_str(), FormatFmtLine<kLine>);
}

// ---- utf8 -------------------------------------------------------------------------------------

enum class Script { kAscii, kLatin1, kCjk, kDocument };

// 1 MiB of UTF-16 text of the given kind and its UTF-8 form (without a byte-order mark): as the
// library's converters write it (every unit alone) and, for the peers, in standard UTF-8 (a
// surrogate pair as one four-byte sequence). The two differ only where there are pairs.
struct Sample {
  std::u16string wide;
  std::string utf8;
  std::string standard;
};

// Builds the expected UTF-8 for both forms. With pairs set, U+1F600, stored as D83D DE00, becomes
// F0 9F 98 80; without it, each half is written as a three-byte sequence of its own, ED A0 BD ED
// B8 80.
std::string EncodeReference(const std::u16string& wide, bool pairs) {
  std::string out;
  for (size_t i = 0; i < wide.size(); ++i) {
    char16_t unit = wide[i];
    // All conditions must hold, including that a next unit exists, before two units are joined. A
    // half without its partner falls through to the three-byte branch.
    if (pairs && unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      // The increment inside the index consumes the low half, so the loop does not encode it
      // again. For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      uint32_t code = 0x10000 + ((uint32_t(unit) - 0xD800) << 10) + (uint32_t(wide[++i]) - 0xDC00);
      out += char(0xF0 | (code >> 18));
      out += char(0x80 | ((code >> 12) & 0x3F));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    } else if (unit < 0x80) {
      out += char(unit);
    } else if (unit < 0x800) {
      // Two bytes carry 5 and 6 bits: 0x00E9 becomes C3 A9.
      out += char(0xC0 | (unit >> 6));
      out += char(0x80 | (unit & 0x3F));
    } else {
      // Three bytes carry 4, 6 and 6 bits: the euro sign, 0x20AC, becomes E2 82 AC.
      out += char(0xE0 | (unit >> 12));
      out += char(0x80 | ((unit >> 6) & 0x3F));
      out += char(0x80 | (unit & 0x3F));
    }
  }
  return out;
}

// Words of a document: mostly English, with accented, Greek and Cyrillic words, CJK phrases,
// typographic punctuation and emoji among them, and a line break every dozen words or so.
std::u16string DocumentText(std::mt19937& random, size_t units) {
  static const char16_t* kWords[] = {u"the",     u"raster",   u"document", u"page",      u"of",        u"and",
                                     u"scanned", u"image",    u"café",     u"naïve",     u"Größe",     u"déjà",
                                     u"λόγος",   u"страница", u"文書",     u"画像処理",  u"—",         u"“quoted”",
                                     u"😀",      u"→",        u"2027",     u"résumé",    u"€12.50",    u"中文字符"};
  // One weight per word, in the same order, so the two arrays must stay equally long. The weights
  // add up to 88, so "the" comes up 12 times in 88, about one word in seven.
  static const int kWeights[] = {12, 8, 8, 8, 10, 10, 6, 6, 2, 1, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1};
  std::discrete_distribution<int> pick(std::begin(kWeights), std::end(kWeights));
  std::u16string text;
  for (int word = 0; text.size() < units; ++word) {
    text += kWords[pick(random)];
    // The line break follows words 11, 23, 35 and so on, which makes lines of twelve words.
    text += word % 12 == 11 ? u'\n' : u' ';
  }
  // The last word usually overshoots, so the text is cut to the exact length. The cut can fall
  // between the halves of an emoji; the next line then replaces the leftover half, which ICU and
  // iconv would not accept as valid input.
  text.resize(units);
  if (text.back() >= 0xD800 && text.back() <= 0xDBFF) text.back() = u' ';  // no half pair at the end
  return text;
}

// Samples are built on first use, one slot per Script value, and a non-empty wide text marks a
// slot as ready. There is no locking, so the first call for a script must not race with another.
// The benchmarks call it ahead of their loops, which keeps the building out of the timing.
const Sample& SampleOf(Script script) {
  static Sample samples[4];
  Sample& sample = samples[int(script)];
  if (!sample.wide.empty()) return sample;
  // A separate fixed seed for each script makes a sample independent of which benchmarks ran
  // before it.
  std::mt19937 random(11 + int(script));
  std::uniform_int_distribution<int> letter('a', 'z');
  std::uniform_int_distribution<int> accented(0xC0, 0xFF);
  std::uniform_int_distribution<int> ideograph(0x4E00, 0x9FFF);
  std::uniform_int_distribution<int> percent(0, 99);
  if (script == Script::kDocument) {
    // The only kind that holds surrogate pairs, and so the only one that has to be encoded twice.
    sample.wide = DocumentText(random, kTextUnits);
    sample.utf8 = EncodeReference(sample.wide, false);
    sample.standard = EncodeReference(sample.wide, true);
    return sample;
  }
  sample.wide.resize(kTextUnits);
  for (size_t i = 0; i < kTextUnits; ++i) {
    char16_t unit = 0;
    switch (script) {
      case Script::kAscii:
        unit = i % 7 == 6 ? u' ' : char16_t(letter(random));
        break;
      case Script::kLatin1:  // about a third of the letters accented, as in French or Icelandic
        // With every seventh unit a space, 35 percent of the letters is about 30 percent of all
        // units; each of those takes two bytes in UTF-8.
        unit = i % 7 == 6 ? u' ' : char16_t(percent(random) < 35 ? accented(random) : letter(random));
        break;
      case Script::kCjk:
      // The document kind has already returned above; its label is here only to keep the switch
      // complete.
      case Script::kDocument:
        unit = char16_t(ideograph(random));
        break;
    }
    sample.wide[i] = unit;
  }
  sample.utf8 = EncodeReference(sample.wide, false);
  // No unit in these samples exceeds 0x9FFF, well below the surrogates at 0xD800, so both
  // encodings are identical and a copy is enough.
  sample.standard = sample.utf8;
  return sample;
}

const char* ScriptName(Script script) {
  switch (script) {
    case Script::kAscii:
      return "ASCII";
    case Script::kLatin1:
      return "Latin-1-heavy";
    case Script::kCjk:
      return "CJK";
    case Script::kDocument:
      return "mixed document";
  }
  return "";
}

// The output buffer is sized from the known result with 16 bytes to spare, so it never has to grow
// during the loop. Throughput counts the UTF-16 source bytes, as the other converters in this
// direction do, which makes the rates comparable.
void ToUtf8Ours(benchmark::State& state, Script script) {
  const Sample& sample = SampleOf(script);
  std::vector<unsigned char> out(sample.utf8.size() + 16);
  for (auto _ : state) {
    int32_t written = Unicode2UTF8(Wide(sample.wide.data()), int32_t(sample.wide.size()), out.data(),
                                   uint32_t(out.size()));
    benchmark::DoNotOptimize(written);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * sample.wide.size() * sizeof(Unit));
}

void ToUtf8Icu(benchmark::State& state, Script script) {
  const Sample& sample = SampleOf(script);
  std::vector<char> out(sample.standard.size() + 16);
  for (auto _ : state) {
    // Must be reset for each call: ICU functions return at once when the code passed in already
    // holds a failure.
    UErrorCode error = U_ZERO_ERROR;
    int32_t written = 0;
    u_strToUTF8(out.data(), int32_t(out.size()), &written, sample.wide.data(), int32_t(sample.wide.size()), &error);
    benchmark::DoNotOptimize(written);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * sample.wide.size() * sizeof(Unit));
}

// Common loop for both directions. Opening the converter is outside the timing, and throughput
// counts source bytes. The caller passes the exact output size, to which a little slack is added.
void Iconv(benchmark::State& state, const char* to, const char* from, const void* source, size_t sourceBytes,
           size_t outBytes) {
  iconv_t converter = iconv_open(to, from);
  if (converter == iconv_t(-1)) return state.SkipWithError("iconv_open failed");
  std::vector<char> out(outBytes + 16);
  for (auto _ : state) {
    // iconv advances both pointers and lowers both counts, so all four are set afresh for each
    // iteration; otherwise the second one would find no input left. The cast is needed because
    // iconv takes a pointer to non-const char, though it does not write to the input.
    char* in = const_cast<char*>(static_cast<const char*>(source));
    size_t inLeft = sourceBytes;
    char* outPointer = out.data();
    size_t outLeft = out.size();
    // With null arguments this converts nothing and only returns the converter to its initial
    // state, so each iteration starts alike.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    size_t result = iconv(converter, &in, &inLeft, &outPointer, &outLeft);
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  iconv_close(converter);
  state.SetBytesProcessed(int64_t(state.iterations()) * sourceBytes);
}

void ToUtf8Iconv(benchmark::State& state, Script script) {
  const Sample& sample = SampleOf(script);
  // Naming the byte order explicitly means that no byte-order mark is expected or written; the
  // units in memory must be little-endian for this to match.
  Iconv(state, "UTF-8", "UTF-16LE", sample.wide.data(), sample.wide.size() * sizeof(Unit), sample.standard.size());
}

// The limit: copying the source's bytes.
void Memcpy(benchmark::State& state, const void* source, size_t bytes) {
  std::vector<char> out(bytes);
  for (auto _ : state) {
    std::memcpy(out.data(), source, bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

// Copies the UTF-16 source, not the smaller or larger UTF-8 result, so its rate is on the same
// basis as the converters' rates.
void ToUtf8Memcpy(benchmark::State& state, Script script) {
  const Sample& sample = SampleOf(script);
  Memcpy(state, sample.wide.data(), sample.wide.size() * sizeof(Unit));
}

void FromUtf8Ours(benchmark::State& state, Script script) {
  const Sample& sample = SampleOf(script);
  // Capacity is counted in 16-bit units, not bytes, here and in the call below.
  std::vector<Unit> out(sample.wide.size() + 16);
  for (auto _ : state) {
    int32_t written = UTF8toUnicode(reinterpret_cast<const unsigned char*>(sample.utf8.data()),
                                    int32_t(sample.utf8.size()), out.data(), uint32_t(out.size()));
    benchmark::DoNotOptimize(written);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * sample.utf8.size());
}

// ICU reads the standard form, where a pair takes four bytes instead of the six in the library's
// form. For the document sample the source sizes thus differ slightly, and each benchmark reports
// its rate over the bytes it really read.
void FromUtf8Icu(benchmark::State& state, Script script) {
  const Sample& sample = SampleOf(script);
  std::vector<UChar> out(sample.wide.size() + 16);
  for (auto _ : state) {
    UErrorCode error = U_ZERO_ERROR;
    int32_t written = 0;
    u_strFromUTF8(out.data(), int32_t(out.size()), &written, sample.standard.data(), int32_t(sample.standard.size()),
                  &error);
    benchmark::DoNotOptimize(written);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * sample.standard.size());
}

void FromUtf8Iconv(benchmark::State& state, Script script) {
  const Sample& sample = SampleOf(script);
  Iconv(state, "UTF-16LE", "UTF-8", sample.standard.data(), sample.standard.size(), sample.wide.size() * sizeof(Unit));
}

void FromUtf8Memcpy(benchmark::State& state, Script script) {
  const Sample& sample = SampleOf(script);
  Memcpy(state, sample.utf8.data(), sample.utf8.size());
}

// ---- numbers ----------------------------------------------------------------------------------

enum class Numbers { kSequence, kFiveDigits, kTenDigits, kTwelveDigits, kDecimals };

// Used when the text is built and again when it is parsed. The text is cached, so this must return
// the same value throughout a run, or ParseAll would walk past the numbers that exist.
size_t NumberCount() { return xvbench::Scaled(1000000, 1000); }

// A million numbers, one space after each, in one terminated buffer: 0 to 99 over and over,
// uniform random signed numbers of up to five digits, ten-digit numbers that fit 32 bits, signed
// numbers of up to twelve digits, and decimals with three fraction digits within +-1000.
const std::string& NumberText(Numbers kind) {
  static std::string texts[5];
  std::string& text = texts[int(kind)];
  if (!text.empty()) return text;
  size_t count = NumberCount();
  std::mt19937_64 random(23 + int(kind));
  std::uniform_int_distribution<int32_t> five(-99999, 99999);
  // The upper bound, 2,147,483,647, keeps these values within int32_t, so the same text can serve
  // both the 32-bit and the 64-bit parsers.
  std::uniform_int_distribution<int64_t> ten(1000000000, INT32_MAX);
  std::uniform_int_distribution<int64_t> twelve(-999999999999LL, 999999999999LL);
  std::uniform_real_distribution<double> real(-1000.0, 1000.0);
  char number[64];
  for (size_t i = 0; i < count; ++i) {
    switch (kind) {
      case Numbers::kSequence:
        snprintf(number, sizeof number, "%d ", int(i % 100));
        break;
      case Numbers::kFiveDigits:
        snprintf(number, sizeof number, "%d ", five(random));
        break;
      case Numbers::kTenDigits:
        snprintf(number, sizeof number, "%lld ", static_cast<long long>(ten(random)));
        break;
      case Numbers::kTwelveDigits:
        snprintf(number, sizeof number, "%lld ", static_cast<long long>(twelve(random)));
        break;
      case Numbers::kDecimals:
        snprintf(number, sizeof number, "%.3f ", real(random));
        break;
    }
    text += number;
  }
  return text;
}

const char* NumbersName(Numbers kind) {
  switch (kind) {
    case Numbers::kSequence:
      return "0..99 in sequence";
    case Numbers::kFiveDigits:
      return "random 5-digit signed";
    case Numbers::kTenDigits:
      return "10-digit";
    case Numbers::kTwelveDigits:
      return "12-digit signed";
    case Numbers::kDecimals:
      return "3-fraction decimals";
  }
  return "";
}

// Each parser walks the buffer number by number; Parse returns the value and moves `text` past it.
template <class Parse>
void ParseAll(benchmark::State& state, Numbers kind, Parse parse) {
  const std::string& buffer = NumberText(kind);
  size_t count = NumberCount();
  for (auto _ : state) {
    const char* text = buffer.c_str();
    const char* end = text + buffer.size();
    double sum = 0;
    for (size_t i = 0; i < count; ++i) sum += double(parse(text, end));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

// std::from_chars does not skip leading spaces, so the pointer has to be moved past the separator
// here. In "12 7 " the first call stops at index 2 and the next begins at 3. Because the last
// number also has a space after it, the final step lands exactly on end.
template <class T>
T FromChars(const char*& text, const char* end) {
  T value{};
  const std::from_chars_result result = std::from_chars(text, end, value);
  text = result.ptr + 1;  // the space after the number
  return value;
}

// Declared without a body: only the three specializations below exist, one for each library
// parser.
template <class T>
T Ours(const char*& text, const char* end);

template <>
int32_t Ours<int32_t>(const char*& text, const char* end) {
  int32_t count = 0;
  // The remaining length is passed as int32_t, so the whole buffer must stay below 2 GiB. The
  // parser reports through count how far it read, and text advances by exactly that much.
  int32_t value = a2int(text, int32_t(end - text), &count);
  text += count;
  return value;
}

template <>
int64_t Ours<int64_t>(const char*& text, const char* end) {
  int32_t count = 0;
  int64_t value = a2int64xv(text, int32_t(end - text), &count);
  text += count;
  return value;
}

template <>
double Ours<double>(const char*& text, const char* end) {
  int32_t count = 0;
  double value = a2double(text, int32_t(end - text), &count);
  text += count;
  return value;
}

// The end pointer is unused, since these functions stop at the first character that does not
// belong to the number and rely on the terminator. They also skip leading spaces, so text can stay
// on the separator, unlike in FromChars.
template <class T>
T FromC(const char*& text, const char*) {
  char* after;
  T value;
  if constexpr (std::is_same<T, int32_t>::value) value = int32_t(strtol(text, &after, 10));
  if constexpr (std::is_same<T, int64_t>::value) value = strtoll(text, &after, 10);
  if constexpr (std::is_same<T, double>::value) value = strtod(text, &after);
  text = after;
  return value;
}

// Registers the library's parser, std::from_chars and the C function for one kind of number. The
// lambdas capture kind by value because they run long after this function has returned.
template <class T>
void RegisterNumbers(const char* parser, const char* c, Numbers kind) {
  std::string name = std::string("numbers/") + parser + ", " + NumbersName(kind);
  benchmark::RegisterBenchmark((name + "/xvbase").c_str(), [kind](benchmark::State& state) { ParseAll(state, kind, Ours<T>); });
  benchmark::RegisterBenchmark((name + "/std::from_chars").c_str(),
                               [kind](benchmark::State& state) { ParseAll(state, kind, FromChars<T>); });
  benchmark::RegisterBenchmark((name + "/" + c).c_str(), [kind](benchmark::State& state) { ParseAll(state, kind, FromC<T>); });
}

// Only names and functions are recorded here. The large samples are built when a benchmark that
// needs them first runs, so registering is cheap and a filtered run does not prepare data it never
// uses.
void RegisterText() {
  using benchmark::RegisterBenchmark;
  RegisterBenchmark("strings/append 1 MiB by 16 units/xvbase", AppendOurs);
  RegisterBenchmark("strings/append 1 MiB by 16 units/std::u16string", AppendStd);
  RegisterBenchmark("strings/find 16 units in 1 MiB/xvbase", FindOurs);
  RegisterBenchmark("strings/find 16 units in 1 MiB/std::u16string", FindStd);
  RegisterBenchmark("strings/format a short line/xvbase", FormatOurs);
  RegisterBenchmark("strings/format a short line/snprintf", FormatSnprintf);
  RegisterFormatLine<Line::kInts>();
  RegisterFormatLine<Line::kReals>();
  RegisterFormatLine<Line::kPath>();
  RegisterFormatLine<Line::kProgress>();
  RegisterFormatLine<Line::kRecord>();
  for (const char* wide : {"", ", wide"}) {
    std::string name = std::string("format/%.100000000f") + wide;
    // The iteration count is fixed at two, instead of being chosen by the library, because each
    // iteration produces a hundred million digits.
    RegisterBenchmark((name + "/xvbase").c_str(), *wide ? FormatHugeWideOurs : FormatHugeOurs)
        ->Iterations(2)->Unit(benchmark::kMillisecond);
    RegisterBenchmark((name + "/snprintf").c_str(), FormatHugeSnprintf)->Iterations(2)->Unit(benchmark::kMillisecond);
  }
  for (bool mixed : {false, true}) {
    std::string name = mixed ? "strings/case-map 1 MiB, mixed scripts" : "strings/case-map 1 MiB, ASCII";
    // Arguments after the function are stored and passed to it behind the state, so one function
    // serves both samples.
    RegisterBenchmark((name + "/xvbase").c_str(), CaseOurs, mixed);
    RegisterBenchmark((name + "/towupper").c_str(), CaseTowupper, mixed);
  }

  for (Script script : {Script::kAscii, Script::kLatin1, Script::kCjk, Script::kDocument}) {
    std::string to = std::string("utf8/to UTF-8, ") + ScriptName(script);
    std::string from = std::string("utf8/from UTF-8, ") + ScriptName(script);
    RegisterBenchmark((to + "/xvbase").c_str(), ToUtf8Ours, script);
    RegisterBenchmark((to + "/ICU").c_str(), ToUtf8Icu, script);
    RegisterBenchmark((to + "/iconv").c_str(), ToUtf8Iconv, script);
    RegisterBenchmark((to + "/memcpy").c_str(), ToUtf8Memcpy, script);
    RegisterBenchmark((from + "/xvbase").c_str(), FromUtf8Ours, script);
    RegisterBenchmark((from + "/ICU").c_str(), FromUtf8Icu, script);
    RegisterBenchmark((from + "/iconv").c_str(), FromUtf8Iconv, script);
    RegisterBenchmark((from + "/memcpy").c_str(), FromUtf8Memcpy, script);
  }

  // Twelve-digit numbers are left out here because they do not fit int32_t; the ten-digit kind
  // appears in both integer groups, which allows a direct comparison of the two widths.
  for (Numbers kind : {Numbers::kSequence, Numbers::kFiveDigits, Numbers::kTenDigits}) {
    RegisterNumbers<int32_t>("a2int", "strtol", kind);
  }
  for (Numbers kind : {Numbers::kTenDigits, Numbers::kTwelveDigits}) RegisterNumbers<int64_t>("a2int64xv", "strtoll", kind);
  RegisterNumbers<double>("a2double", "strtod", Numbers::kDecimals);
}

// The initializer calls RegisterText during static initialization, so the benchmarks are known
// before main runs them. The comma operator supplies the value, as RegisterText returns nothing.
const bool g_Registered = (RegisterText(), true);

}  // namespace
