// The formatting engine behind DStringW::Format and DString::Format: one pass over the format
// that counts every unit of the output and writes it into a bounded buffer or a growing one,
// over either unit type.
#include "text/format.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "text/code_page.h"
#include "text/code_points.h"
#include "text/decimal_digits.h"
#include "text/format_float.h"
#include "text/units.h"
#include "xvbase/allocator.h"

namespace xv {
namespace {

constexpr int64_t kMaxOutput = INT32_MAX - 1;
constexpr int32_t kNoPrecision = -1;
constexpr int32_t kFieldLimit = 1 << 30;    // widths and precisions beyond this are refused
constexpr int32_t kChunk = 64;              // source units converted at a time for %S
constexpr int32_t kChunkRoom = kChunk * 3;  // a wide unit takes at most three UTF-8 bytes
constexpr int64_t kGrowthStep = 32;          // growing output takes blocks of whole steps
// Lower-case letters that are conversions and not size prefixes (h j l t w z), bit 0 for 'a'.
constexpr uint32_t kBareConversions = 0x3FFFFFF & ~(1u << ('h' - 'a') | 1u << ('j' - 'a') | 1u << ('l' - 'a') |
                                                     1u << ('t' - 'a') | 1u << ('w' - 'a') | 1u << ('z' - 'a'));
static_assert(sizeof(intmax_t) == sizeof(int64_t), "%j values are carried in 64 bits");

// The size prefix of a conversion. kPointer is I and z; kPtrdiff (t) reads the same width but,
// like kChar (hh), kMax (j) and kLongDouble (L), is accepted only with the conversions it is
// made for.
enum class Size { kDefault, kChar, kShort, kLong32, kLong64, kMax, kPointer, kPtrdiff, kLongDouble, kWide };

// One conversion of the format: "%", flags, width, precision, size prefix and conversion letter.
struct Directive {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  int32_t width = 0;
  // Kept apart from 0, which is a real precision: %d prints 0 as "0", while %.0d prints nothing
  // for it.
  int32_t precision = kNoPrecision;
  Size size = Size::kDefault;
  char conversion = 0;
};

// On some platforms va_list is an array type, which turns into a pointer when passed as a
// parameter. Inside a struct it can be passed by reference, so the helpers advance one and the
// same list.
struct Args {
  va_list list;
};

// Where the output goes. Bounded: at most room - 1 units into a caller's buffer (none when it is
// null), the rest only counted. Growing: into a scratch buffer first and then into blocks from
// the allocator, so that the whole output is written in one pass; a block that cannot be had
// turns the rest into counting and the result into a failure.
template <class Unit>
class Output {
 public:
  enum Mode { kBounded, kGrowing };

  Output(Unit* out, int32_t room, Mode mode)
      : m_Base(out), m_Pos(out), m_End(out == nullptr || room <= 0 ? out : out + room - 1),
        m_Grows(mode == kGrowing), m_Terminates(out != nullptr && room > 0) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() {
    if (m_Block) MKfree(m_Base);
  }

  void Put(Unit unit) {
    if (m_Pos < m_End || MakeRoom(1)) {
      *m_Pos++ = unit;
    } else {
      ++m_Extra;
    }
  }

  void Repeat(Unit unit, int64_t count) {
    if (count <= 0) return;
    int64_t fit = Fit(count);
    std::fill(m_Pos, m_Pos + fit, unit);
    m_Pos += fit;
    m_Extra += count - fit;
  }

  template <class Source>
  void Copy(const Source* units, int64_t count) {
    int64_t fit = Fit(count);
    if (std::is_same<Source, Unit>::value) {
      CopyUnits(m_Pos, reinterpret_cast<const Unit*>(units), size_t(fit));
    } else {
      for (int64_t i = 0; i < fit; ++i) m_Pos[i] = static_cast<Unit>(units[i]);
    }
    m_Pos += fit;
    m_Extra += count - fit;
  }

  int64_t Count() const { return (m_Pos - m_Base) + m_Extra; }

  // Terminates what was written; the whole count, or -1 for a failure or an output too long.
  int32_t Finish(bool failed) {
    if (m_Terminates) *m_Pos = 0;
    int64_t count = Count();
    if (failed || m_Failed || count > kMaxOutput) return -1;
    return static_cast<int32_t>(count);
  }

  // The growing output's units (terminated) and, when they are in a block of the allocator,
  // that block and its size in units; the block then belongs to the caller.
  Unit* Units() const { return m_Base; }
  bool TakeBlock(int64_t* capacity) {
    if (!m_Block) return false;
    *capacity = (m_End - m_Base) + 1;
    m_Block = false;
    return true;
  }

 private:
  // How many of the next count units can be written (after growing, where the output grows).
  int64_t Fit(int64_t count) {
    int64_t free = m_End - m_Pos;
    if (free >= count || (m_Grows && MakeRoom(count))) return count;
    return free > 0 ? free : 0;
  }

  bool MakeRoom(int64_t count) {
    if (!m_Grows || m_Failed) return false;
    int64_t used = m_Pos - m_Base;
    int64_t size = (m_End - m_Base) + 1;
    int64_t needed = used + count + 1;
    if (needed < 2 * size) needed = 2 * size;
    int64_t capacity = kGrowthStep * (needed / kGrowthStep + 1);
    if (used + count + 1 > kMaxOutput + 1) {
      m_Failed = true;
    } else {
      if (capacity > kMaxOutput + 1) capacity = kMaxOutput + 1;
      size_t bytes = size_t(capacity) * sizeof(Unit);
      Unit* block = bytes > UINT32_MAX ? nullptr
                    : m_Block ? static_cast<Unit*>(MKreallocI(m_Base, uint32_t(bytes), MKA_KEEP))
                              : static_cast<Unit*>(MKallocI(uint32_t(bytes), MKA_AUTO));
      if (block == nullptr) {
        m_Failed = true;
      } else {
        if (!m_Block) std::memcpy(block, m_Base, size_t(used) * sizeof(Unit));
        m_Base = block;
        m_Pos = block + used;
        m_End = block + capacity - 1;
        m_Block = true;
        return true;
      }
    }
    // From here on the rest is only counted.
    m_Grows = false;
    m_End = m_Pos;
    return false;
  }

  Unit* m_Base;
  Unit* m_Pos;
  Unit* m_End;         // the terminator's place when the buffer is full
  int64_t m_Extra = 0;  // units counted that were not written
  bool m_Grows;
  bool m_Block = false;  // m_Base is a block of the allocator
  bool m_Failed = false;
  bool m_Terminates;
};

// Text of the other unit type, converted a chunk at a time without splitting a character.
int32_t ChunkEnd(const char* text, int32_t start, int32_t length) {
  int32_t end = start + kChunk < length ? start + kChunk : length;
  if (end == length) return end;
  // Looks back over at most three bytes for the lead byte of a character that may run past the
  // chunk, and cuts before it. A three-byte character starting at offset 63 moves to the next
  // chunk. A four-byte one starting at 60 ends exactly at 64, so no lead byte is met and the chunk
  // stays full. The test against start keeps the chunk from becoming empty.
  for (int32_t back = 1; back <= 3 && end - back > start; ++back) {
    unsigned char byte = static_cast<unsigned char>(text[end - back]);
    if (byte < 0x80) break;
    if (byte >= 0xC0) return end - back;
  }
  return end;
}

int32_t ChunkEnd(const unsigned short* text, int32_t start, int32_t length) {
  int32_t end = start + kChunk < length ? start + kChunk : length;
  // A high surrogate in last place is left for the next chunk, where its low half can join it.
  if (end < length && xv::IsHighSurrogate(text[end - 1])) --end;
  return end;
}

int32_t ConvertForeign(const char* text, int32_t length, unsigned short* out, int32_t room) {
  return xv::NarrowToWide(xv::kCodePageAnsi, text, length, out, room);
}

int32_t ConvertForeign(const unsigned short* text, int32_t length, char* out, int32_t room) {
  return xv::WideToNarrow(xv::kCodePageAnsi, text, length, out, room);
}

template <class Unit>
class Engine {
 public:
  explicit Engine(Output<Unit>& output) : m_Output(output) {}

  int32_t Run(const Unit* format, va_list list) {
    Args args;
    va_copy(args.list, list);
    bool ok = format != nullptr;
    while (ok && *format != 0) {
      if (*format != '%') {
        const Unit* run = format;
        while (*format != 0 && *format != '%') ++format;
        m_Output.Copy(run, format - run);
        continue;
      }
      ++format;
      Directive directive;
      // A bare conversion letter, the most common directive, needs no parsing of its own; a
      // bare %s of the format's own width is copied straight away.
      uint32_t letter = static_cast<uint32_t>(*format) - 'a';
      if (letter < 26 && (kBareConversions >> letter & 1) != 0) {
        directive.conversion = static_cast<char>(*format++);
        if (directive.conversion == 's') {
          const Unit* text = va_arg(args.list, const Unit*);
          ok = text != nullptr ? (m_Output.Copy(text, UnitLength(text)), true) : NullText(directive);
          continue;
        }
        if (directive.conversion == 'd' || directive.conversion == 'i') {
          BareDecimal(va_arg(args.list, int));
          continue;
        }
        ok = Conversion(directive, args);
        continue;
      }
      ok = ParseDirective(format, args, directive) && Conversion(directive, args);
    }
    va_end(args.list);
    return m_Output.Finish(!ok);
  }

 private:
  using Other = typename std::conditional<sizeof(Unit) == 1, unsigned short, char>::type;

  // Reads a width or precision, from an int argument for "*" or else from digits, and returns
  // false beyond kFieldLimit. No digits give 0, so "%.f" means precision 0. Only "*" can report a
  // negative number, and value then holds its size without the sign.
  static bool ParseNumber(const Unit*& format, Args& args, int32_t& value, bool& negative) {
    negative = false;
    if (*format == '*') {
      ++format;
      value = va_arg(args.list, int);
      if (value < 0) {
        negative = true;
        // INT32_MIN has no positive counterpart in 32 bits, so it is mapped to a value that gets
        // refused.
        value = value == INT32_MIN ? kFieldLimit + 1 : -value;
      }
    } else {
      int64_t digits = 0;
      while (*format >= '0' && *format <= '9') {
        // Digits stop adding up once past the limit, so a number of any length cannot overflow the
        // 64 bits, yet its digits are still consumed.
        if (digits <= kFieldLimit) digits = digits * 10 + (*format - '0');
        ++format;
      }
      value = digits > kFieldLimit ? kFieldLimit + 1 : static_cast<int32_t>(digits);
    }
    return value <= kFieldLimit;
  }

  // Moves format past the conversion letter. Arguments for "*" are taken in the order width,
  // precision, and the converted value comes after them, so this must run before Conversion.
  static bool ParseDirective(const Unit*& format, Args& args, Directive& directive) {
    for (;; ++format) {
      Unit c = *format;
      if (c == '-') directive.left = true;
      else if (c == '+') directive.plus = true;
      else if (c == ' ') directive.space = true;
      else if (c == '#') directive.alternate = true;
      else if (c == '0') directive.zero = true;
      else break;
    }
    bool negative;
    if (!ParseNumber(format, args, directive.width, negative)) return false;
    // A negative "*" width means left alignment: -5 acts like the "-" flag with width 5.
    if (negative) directive.left = true;
    if (*format == '.') {
      ++format;
      if (!ParseNumber(format, args, directive.precision, negative)) return false;
      // A negative "*" precision counts as none given.
      if (negative) directive.precision = kNoPrecision;
    }
    Unit c = *format;
    if (c == 'h') {
      ++format;
      directive.size = Size::kShort;
      if (*format == 'h') {
        directive.size = Size::kChar;
        ++format;
      }
    } else if (c == 'l') {
      ++format;
      // For integers a single l means 32 bits, and the argument is read as an int. For s and c it
      // selects wide text, as OwnType shows.
      directive.size = Size::kLong32;
      if (*format == 'l') {
        directive.size = Size::kLong64;
        ++format;
      }
    } else if (c == 'w') {
      directive.size = Size::kWide;
      ++format;
    } else if (c == 'z') {
      directive.size = Size::kPointer;
      ++format;
    } else if (c == 'j') {
      directive.size = Size::kMax;
      ++format;
    } else if (c == 't') {
      directive.size = Size::kPtrdiff;
      ++format;
    } else if (c == 'L') {
      directive.size = Size::kLongDouble;
      ++format;
    } else if (c == 'I') {
      ++format;
      directive.size = Size::kPointer;
      // The second unit is looked at only when the first one matches, so a format ending after "I"
      // is not read past its terminator.
      if (format[0] == '6' && format[1] == '4') {
        directive.size = Size::kLong64;
        format += 2;
      } else if (format[0] == '3' && format[1] == '2') {
        directive.size = Size::kLong32;
        format += 2;
      }
    }
    c = *format;
    // A format that ends inside a directive fails here. Wide units above 0x7F are refused before
    // the cast to char, which would otherwise turn 0x0164 into 0x64, the letter d.
    if (c == 0 || c > 0x7F) return false;
    directive.conversion = static_cast<char>(c);
    ++format;
    return SizeFits(directive);
  }

  // hh, j and t size integers only and L floating-point values only; %Ls or %jc is refused.
  static bool SizeFits(const Directive& directive) {
    switch (directive.size) {
      case Size::kChar:
      case Size::kMax:
      case Size::kPtrdiff:
        // strchr would also find a 0, but ParseDirective has already refused that as a conversion
        // letter.
        return std::strchr("diuoxX", directive.conversion) != nullptr;
      case Size::kLongDouble:
        return std::strchr("eEfFgGaA", directive.conversion) != nullptr;
      default:
        return true;
    }
  }

  bool Conversion(const Directive& directive, Args& args) {
    switch (directive.conversion) {
      case '%':
        // Takes no argument and ignores width and flags, so "%5%" prints one percent sign.
        m_Output.Put('%');
        return true;
      case 'd':
      case 'i':
        return Signed(directive, args);
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        return Unsigned(directive, UnsignedArgument(directive.size, args));
      case 'p':
        return Pointer(directive, args);
      case 'c':
      case 'C':
        return Character(directive, args);
      case 's':
      case 'S':
        return Text(directive, args);
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        return Floating(directive, args);
      default:
        return false;  // %n among them: the engine never writes through an argument
    }
  }

  // Types narrower than int are promoted when passed as variable arguments, so they are read as
  // unsigned int and then cut down: %hhu prints 300 as 44.
  static uint64_t UnsignedArgument(Size size, Args& args) {
    switch (size) {
      case Size::kChar:
        return static_cast<unsigned char>(va_arg(args.list, unsigned int));
      case Size::kShort:
        return static_cast<unsigned short>(va_arg(args.list, unsigned int));
      case Size::kLong64:
        return va_arg(args.list, unsigned long long);
      case Size::kMax:
        return va_arg(args.list, uintmax_t);
      case Size::kPointer:
      case Size::kPtrdiff:
        return va_arg(args.list, size_t);
      default:
        return va_arg(args.list, unsigned int);
    }
  }

  bool Signed(const Directive& directive, Args& args) {
    int64_t value;
    switch (directive.size) {
      case Size::kChar:
        value = static_cast<signed char>(va_arg(args.list, int));
        break;
      case Size::kShort:
        // The cast restores the sign of the short type: 65535 under %hd prints as -1.
        value = static_cast<short>(va_arg(args.list, int));
        break;
      case Size::kLong64:
        value = va_arg(args.list, long long);
        break;
      case Size::kMax:
        value = va_arg(args.list, intmax_t);
        break;
      case Size::kPointer:
      case Size::kPtrdiff:
        value = va_arg(args.list, ptrdiff_t);
        break;
      default:
        value = va_arg(args.list, int);
        break;
    }
    // Negated as unsigned, so that the lowest int64_t gives 2^63 without signed overflow.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    char sign = value < 0 ? '-' : directive.plus ? '+' : directive.space ? ' ' : 0;
    return Integer(directive, magnitude, sign, 10);
  }

  bool Unsigned(const Directive& directive, uint64_t value) {
    unsigned base = directive.conversion == 'o' ? 8 : directive.conversion == 'u' ? 10 : 16;
    return Integer(directive, value, 0, base);
  }

  bool Pointer(const Directive& directive, Args& args) {
    Directive hex = directive;
    hex.conversion = 'X';
    hex.alternate = false;
    // Two digits for each byte, so a null pointer prints as 16 zeros where pointers have 64 bits.
    // A set precision also turns off the zero flag in Integer.
    hex.precision = int32_t(2 * sizeof(void*));
    return Integer(hex, reinterpret_cast<uintptr_t>(va_arg(args.list, void*)), 0, 16);
  }

  // A plain %d: the digits and a minus, no field.
  void BareDecimal(int value) {
    constexpr int32_t kRoom = 12;  // a minus and ten digits
    Unit buffer[kRoom];
    Unit* end = buffer + kRoom;
    Unit* first = WriteDecimalBackward(end, value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value));
    if (value < 0) *--first = '-';
    m_Output.Copy(first, end - first);
  }

  // The digits are written in the output's own unit type, so that they are copied, not widened.
  static Unit* Digits(Unit* end, uint64_t value, unsigned base, bool upper) {
    if (base == 10) return value == 0 ? end : WriteDecimalBackward(end, value);
    const char* digitSet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    unsigned shift = base == 16 ? 4 : 3;
    for (uint64_t rest = value; rest != 0; rest >>= shift) *--end = static_cast<Unit>(digitSet[rest & (base - 1)]);
    return end;
  }

  bool Integer(const Directive& directive, uint64_t value, char sign, unsigned base) {
    constexpr int32_t kDigitRoom = 24;  // 22 octal digits of 64 bits and a zero
    Unit buffer[kDigitRoom];
    Unit* end = buffer + kDigitRoom;
    Unit* first = Digits(end, value, base, directive.conversion == 'X');
    int32_t count = static_cast<int32_t>(end - first);
    if (directive.width == 0 && directive.precision == kNoPrecision && sign == 0 && !directive.alternate) {
      if (count == 0) *--first = '0', ++count;  // the common case: the digits alone
      m_Output.Copy(first, count);
      return true;
    }
    int64_t zeros = directive.precision == kNoPrecision ? (count == 0 ? 1 : 0) : int64_t(directive.precision) - count;
    if (zeros < 0) zeros = 0;
    char prefix[3] = {0, 0, 0};
    int32_t prefixLength = 0;
    if (sign != 0) prefix[prefixLength++] = sign;
    if (directive.alternate && base == 8 && zeros == 0) zeros = 1;
    if (directive.alternate && base == 16 && value != 0) {
      prefix[prefixLength++] = '0';
      prefix[prefixLength++] = directive.conversion;
    }
    int64_t body = prefixLength + zeros + count;
    int64_t pad = directive.width > body ? directive.width - body : 0;
    bool zeroPad = directive.zero && !directive.left && directive.precision == kNoPrecision;
    if (!directive.left && !zeroPad) m_Output.Repeat(' ', pad);
    m_Output.Copy(prefix, prefixLength);
    if (zeroPad) m_Output.Repeat('0', pad);
    m_Output.Repeat('0', zeros);
    m_Output.Copy(first, count);
    if (directive.left) m_Output.Repeat(' ', pad);
    return true;
  }

  // Whether a %s or %c argument is of this engine's own unit type.
  static bool OwnType(const Directive& directive) {
    // A size prefix decides over the case of the letter: h means narrow, l or w means wide.
    // Without one, lower case means the engine's own type and upper case the other.
    if (directive.size == Size::kShort) return sizeof(Unit) == 1;
    if (directive.size == Size::kLong32 || directive.size == Size::kWide) return sizeof(Unit) == 2;
    return directive.conversion == 's' || directive.conversion == 'c';
  }

  bool Character(const Directive& directive, Args& args) {
    int value = va_arg(args.list, int);
    if (OwnType(directive)) {
      Unit unit = static_cast<Unit>(value);
      // The length is given as 1 and not measured, so %c with 0 puts a 0 unit into the output and
      // counts it.
      return Field(directive, &unit, 1);
    }
    Other unit = static_cast<Other>(value);
    return ForeignField(directive, &unit, 1);
  }

  bool NullText(const Directive& directive) {
    static const char kNull[] = "(null)";
    // The length from constants, so that the compiler sees how short the copy of the text is.
    constexpr int32_t kNullLength = sizeof kNull - 1;
    int32_t precision = directive.precision;
    int32_t length = precision >= 0 && precision < kNullLength ? precision : kNullLength;
    return Field(directive, kNull, length);
  }

  bool Text(const Directive& directive, Args& args) {
    if (OwnType(directive)) {
      const Unit* text = va_arg(args.list, const Unit*);
      if (text == nullptr) return NullText(directive);
      return Field(directive, text, BoundedLength(text, directive.precision));
    }
    const Other* text = va_arg(args.list, const Other*);
    if (text == nullptr) return NullText(directive);
    int32_t length = directive.precision == kNoPrecision ? BoundedLength(text, kNoPrecision)
                                                         : WholeCharacters(text, directive.precision);
    return ForeignField(directive, text, length);
  }

  // The longest start of a foreign text whose conversion gives at most room units of whole
  // characters, so that a precision never cuts a character in half; the text is read no further
  // than that start needs (it may lack a terminator when it is long enough). Each character is
  // sized as the conversion sizes it: an unpaired surrogate becomes U+FFFD (three bytes), a
  // malformed sequence one U+FFFD unit.
  static int32_t WholeCharacters(const unsigned short* text, int32_t room) {
    int32_t i = 0;
    int64_t out = 0;
    while (out < room && text[i] != 0) {
      uint32_t unit = text[i];
      int32_t units = 1;
      int32_t bytes;
      if (IsHighSurrogate(unit) && IsLowSurrogate(text[i + 1])) {
        units = 2;
        // Any surrogate pair stands for a code point from U+10000 up, and these have the same
        // UTF-8 length, so the pair need not be decoded.
        bytes = Utf8Length(kFirstSupplementary);
      } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
        bytes = Utf8Length(kReplacementCharacter);
      } else {
        bytes = Utf8Length(unit);
      }
      // With room 3, "a" and a three-byte character would need 4 bytes, so only the "a" is kept.
      // With room 4 both fit.
      if (out + bytes > room) break;
      out += bytes;
      i += units;
    }
    return i;
  }

  static int32_t WholeCharacters(const char* text, int32_t room) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    int32_t i = 0;
    int64_t out = 0;
    while (out < room && bytes[i] != 0) {
      uint32_t code;
      int32_t size = DecodeUtf8(bytes, i, INT32_MAX, &code);
      // Code points beyond U+FFFF take a surrogate pair in the wide output. With room 1 such a
      // character is left out whole.
      int32_t units = code >= kFirstSupplementary ? 2 : 1;
      if (out + units > room) break;
      out += units;
      i += size;
    }
    return i;
  }

  template <class Source>
  static int32_t BoundedLength(const Source* text, int32_t precision) {
    if (precision == kNoPrecision) return UnitLength(text);
    int32_t length = 0;
    while (length < precision && text[length] != 0) ++length;
    return length;
  }

  template <class Source>
  bool Field(const Directive& directive, const Source* text, int32_t length) {
    // Text is padded with spaces even when the zero flag is set: %-5s of "ab" gives "ab" and three
    // spaces.
    int64_t pad = directive.width > length ? directive.width - length : 0;
    if (!directive.left) m_Output.Repeat(' ', pad);
    m_Output.Copy(text, length);
    if (directive.left) m_Output.Repeat(' ', pad);
    return true;
  }

  bool ForeignField(const Directive& directive, const Other* text, int32_t length) {
    // Left padding comes before the text, so the converted length must be known first; this call
    // only measures. The chunks below add up to the same length only because ChunkEnd does not cut
    // through a character.
    int32_t converted = length == 0 ? 0 : ConvertForeign(text, length, static_cast<Unit*>(nullptr), 0);
    int64_t pad = directive.width > converted ? directive.width - converted : 0;
    if (!directive.left) m_Output.Repeat(' ', pad);
    Unit buffer[kChunkRoom];
    for (int32_t start = 0; start < length;) {
      int32_t end = ChunkEnd(text, start, length);
      // A chunk has at most 64 source units, which give at most 192 bytes or 64 wide units, so the
      // buffer holds either.
      int32_t count = ConvertForeign(text + start, end - start, buffer, kChunkRoom);
      m_Output.Copy(buffer, count);
      start = end;
    }
    if (directive.left) m_Output.Repeat(' ', pad);
    return true;
  }

  // %Lf takes a double too: the format's long double is a double.
  bool Floating(const Directive& directive, Args& args) {
    double value = va_arg(args.list, double);
    FloatText text;
    const FloatFlags flags{directive.plus, directive.space, directive.alternate};
    FormatFloat(value, directive.conversion, directive.precision, flags, &text);
    int64_t body = text.headLength + text.zeros + text.tailLength;
    int64_t pad = directive.width > body ? directive.width - body : 0;
    bool zeroPad = directive.zero && !directive.left && text.finite;
    if (!directive.left && !zeroPad) m_Output.Repeat(' ', pad);
    m_Output.Copy(text.head, text.prefixLength);
    if (zeroPad) m_Output.Repeat('0', pad);
    m_Output.Copy(text.head + text.prefixLength, text.headLength - text.prefixLength);
    m_Output.Repeat('0', text.zeros);
    m_Output.Copy(text.tail, text.tailLength);
    if (directive.left) m_Output.Repeat(' ', pad);
    return true;
  }

  Output<Unit>& m_Output;
};

template <class Unit>
int32_t FormatInto(Unit* out, int32_t room, const Unit* format, va_list args) {
  Output<Unit> output(out, room, Output<Unit>::kBounded);
  return Engine<Unit>(output).Run(format, args);
}

template <class Unit>
int32_t FormatGrowing(Unit* scratch, int32_t room, const Unit* format, va_list args, FormattedUnits<Unit>* result) {
  Output<Unit> output(scratch, room, Output<Unit>::kGrowing);
  int32_t count = Engine<Unit>(output).Run(format, args);
  result->units = output.Units();
  result->block = output.TakeBlock(&result->blockCapacity);
  return count;
}

}  // namespace

int32_t FormatUnits(unsigned short* out, int32_t room, const unsigned short* format, va_list args) {
  return FormatInto(out, room, format, args);
}

int32_t FormatUnits(char* out, int32_t room, const char* format, va_list args) {
  return FormatInto(out, room, format, args);
}

int32_t FormatGrowing(unsigned short* scratch, int32_t room, const unsigned short* format, va_list args,
                      FormattedUnits<unsigned short>* result) {
  return FormatGrowing<unsigned short>(scratch, room, format, args, result);
}

int32_t FormatGrowing(char* scratch, int32_t room, const char* format, va_list args, FormattedUnits<char>* result) {
  return FormatGrowing<char>(scratch, room, format, args, result);
}

}  // namespace xv
