// DStringW and DString operation sequences against string models of their units: after
// every operation the text, the length, the terminator and (for the operations that grow through
// the growth rule) the capacity must match. Allocation failures are injected along the way: an
// operation that meets one reports E_OUTOFMEMORY and leaves the text as it was (Copy: empty).
// Texts handed in may lie inside the string's own buffer. Formatting text of the other width
// with a precision must keep whole characters.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "runtime/allocator_layout.h"
#include "xvbase/dstring.h"
#include "xvbase/dstringw.h"

namespace {

constexpr int32_t kMaxSelfCopy = 4096;  // longest text a string appends or inserts of its own

// The three fields, in their order; the capacity is not public.
template <class Unit>
struct StringFields {
  Unit* data;
  int32_t length;
  int32_t capacity;
};
static_assert(sizeof(DStringW) == sizeof(StringFields<unsigned short>), "DStringW holds three fields");
static_assert(sizeof(DString) == sizeof(StringFields<char>), "DString holds three fields");

template <class S, class Unit>
const StringFields<Unit>& Fields(const S& s) {
  return *reinterpret_cast<const StringFields<Unit>*>(&s);
}

template <class S, class Unit>
std::basic_string<Unit> TextOf(const S& s) {
  const StringFields<Unit>& f = Fields<S, Unit>(s);
  return f.data ? std::basic_string<Unit>(f.data, f.length) : std::basic_string<Unit>();
}

template <class S>
struct Kind;
template <>
struct Kind<DStringW> {
  using Unit = unsigned short;
  using Model = std::basic_string<unsigned short>;
  static constexpr bool kWide = true;
  // Growth rule: exactly the need for the first buffer, then the next multiple of 32 above it.
  static int32_t Grown(int32_t capacity, bool hasBuffer, int32_t needed) {
    if (capacity >= needed) return capacity;
    return hasBuffer ? 32 * (needed / 32 + 1) : needed;
  }
};
template <>
struct Kind<DString> {
  using Unit = char;
  using Model = std::string;
  static constexpr bool kWide = false;
  static int32_t Grown(int32_t capacity, bool, int32_t needed) {
    return capacity >= needed ? capacity : 32 * (needed / 32 + 1);
  }
};

template <class S>
class Checker {
  using Unit = typename Kind<S>::Unit;
  using Model = typename Kind<S>::Model;

 public:
  explicit Checker(FuzzedDataProvider& data) : m_Data(data) {}

  void Run() {
    while (m_Data.remaining_bytes() > 0) Step();
    CheckState();
  }

 private:
  const StringFields<Unit>& F() const { return Fields<S, Unit>(m_String); }

  void CheckState() {
    const StringFields<Unit>& f = F();
    FUZZ_CHECK(f.length == static_cast<int32_t>(m_Model.size()));
    FUZZ_CHECK(static_cast<int32_t>(m_String.GetLength()) == f.length);
    if (f.data == nullptr) {
      FUZZ_CHECK(f.length == 0 && f.capacity == 0);
    } else {
      FUZZ_CHECK(f.length < f.capacity);
      FUZZ_CHECK(f.data[f.length] == 0);
      FUZZ_CHECK(Model(f.data, f.length) == m_Model);
    }
    if (m_CapacityKnown) FUZZ_CHECK(f.capacity == m_Capacity);
    m_Capacity = f.capacity;
    m_CapacityKnown = true;
  }

  Model Text(size_t maxLength) {
    Model text;
    size_t length = m_Data.ConsumeIntegralInRange<size_t>(0, maxLength);
    for (size_t i = 0; i < length && m_Data.remaining_bytes() > 0; ++i) {
      // Mostly letters and spaces, so that searches find something.
      uint8_t byte = m_Data.ConsumeIntegral<uint8_t>();
      text.push_back(static_cast<Unit>(byte < 200 ? 'a' + byte % 4 : byte == 255 ? ' ' : byte));
    }
    return text;
  }

  // Expected capacity after reserving room for `length` units.
  void ExpectGrowth(int32_t length) {
    m_Capacity = Kind<S>::Grown(m_Capacity, m_HadBuffer, length + 1);
  }

  // A failed growth leaves the string as it was.
  bool Failed(int32_t result) {
    if (xv::InjectedAllocationFailures() == 0) return false;
    FUZZ_CHECK(result == E_OUTOFMEMORY);
    xv::SetAllocationFailureCountdown(-1);
    return true;
  }

  void Step() {
    int32_t length = static_cast<int32_t>(m_Model.size());
    const Unit* own = F().data;
    m_HadBuffer = own != nullptr;
    switch (m_Data.ConsumeIntegralInRange<int>(0, 16)) {
      case 0: {  // Copy from outside
        Model text = Text(80);
        bool terminated = m_Data.ConsumeBool() && text.find(Unit(0)) == Model::npos;
        int32_t n = terminated ? -1 : static_cast<int32_t>(text.size());
        int32_t result = m_String.Copy(text.empty() && m_Data.ConsumeBool() ? nullptr : text.c_str(), n);
        if (text.empty()) {
          FUZZ_CHECK(result == 1);
          m_Model.clear();
          m_Capacity = 0;
        } else if (Failed(result)) {
          m_Model.clear();
          m_CapacityKnown = false;
        } else {
          FUZZ_CHECK(result == 0);
          m_Model = text;
          ExpectGrowth(static_cast<int32_t>(text.size()));
        }
        break;
      }
      case 1: {  // Append, from outside or from the string's own text
        // Appending its own text doubles a string: keep the texts short enough to check often.
        bool fromSelf = own != nullptr && length > 0 && length < kMaxSelfCopy && m_Data.ConsumeBool();
        Model text = fromSelf ? m_Model.substr(m_Data.ConsumeIntegralInRange<int32_t>(0, length - 1)) : Text(60);
        int32_t n = static_cast<int32_t>(text.size());
        const Unit* source = fromSelf ? own + (length - n) : text.c_str();
        int32_t result = m_String.Append(source, n);
        if (n == 0) {
          FUZZ_CHECK(result == 1);
        } else if (Failed(result)) {
          m_CapacityKnown = false;  // the temporary copy or the growth failed
        } else {
          FUZZ_CHECK(result == 0);
          ExpectGrowth(length + n);
          m_Model += text;
        }
        break;
      }
      case 2: {  // Append copies of one unit
        Unit unit = static_cast<Unit>('a' + m_Data.ConsumeIntegralInRange<int>(0, 25));
        uint32_t count = m_Data.ConsumeIntegralInRange<uint32_t>(0, 70);
        int32_t result = m_String.Append(unit, count);
        if (count == 0) {
          FUZZ_CHECK(result == E_INVALIDARG);
        } else if (!Failed(result)) {
          FUZZ_CHECK(result == 0);
          ExpectGrowth(length + static_cast<int32_t>(count));
          m_Model.append(count, unit);
        }
        break;
      }
      case 3: {  // FillChar
        Unit unit = static_cast<Unit>('a' + m_Data.ConsumeIntegralInRange<int>(0, 25));
        int32_t count = m_Data.ConsumeIntegralInRange<int32_t>(-1, 70);
        int32_t result = m_String.FillChar(unit, count);
        if (count < 0) {
          FUZZ_CHECK(result == E_INVALIDARG);
        } else if (!Failed(result)) {
          FUZZ_CHECK(result == 0);
          ExpectGrowth(count);
          m_Model.assign(count, unit);
        }
        break;
      }
      case 4: {  // ExpandTo / SetLength
        int32_t target = m_Data.ConsumeIntegralInRange<int32_t>(0, 100);
        int32_t keep = m_Data.ConsumeBool() ? 1 : 0;
        bool set = m_Data.ConsumeBool();
        bool grows = target + 1 > m_Capacity;
        int32_t result = set ? m_String.SetLength(target, keep) : m_String.ExpandTo(target, keep);
        if (Failed(result)) break;
        FUZZ_CHECK(result == 0);
        ExpectGrowth(target);
        if (grows && !keep) m_Model.clear();
        if (set) {
          // Units past the old text are not initialised: take them as they are.
          m_Model.resize(std::min<size_t>(m_Model.size(), target));
          m_Model += Model(F().data + m_Model.size(), target - m_Model.size());
        }
        break;
      }
      case 5: {  // Collapse
        int32_t extra = m_Data.ConsumeIntegralInRange<int32_t>(0, 40);
        m_String.Collapse(extra);
        m_CapacityKnown = false;
        break;
      }
      case 6:
        m_String.Empty();
        m_Model.clear();
        break;
      case 7:
        m_String.Free();
        m_Model.clear();
        m_Capacity = 0;
        break;
      case 8: {  // Find
        Model pattern = Text(4);
        pattern.erase(std::find(pattern.begin(), pattern.end(), Unit(0)), pattern.end());
        int32_t start = m_Data.ConsumeIntegralInRange<int32_t>(-1, length + 1);
        int32_t result = m_String.Find(pattern.c_str(), -1, start);
        if (pattern.empty()) {
          FUZZ_CHECK(result == E_POINTER);
        } else if (start < 0 || start >= length) {
          FUZZ_CHECK(result == E_INVALIDARG);
        } else {
          size_t at = m_Model.find(pattern, start);
          FUZZ_CHECK(result == (at == Model::npos ? E_FAIL : static_cast<int32_t>(at)));
        }
        break;
      }
      case 9: {  // At / SetAt
        int32_t pos = m_Data.ConsumeIntegralInRange<int32_t>(-1, length);
        Unit unit = static_cast<Unit>('A' + m_Data.ConsumeIntegralInRange<int>(0, 25));
        bool inside = pos >= 0 && pos < length;
        FUZZ_CHECK(m_String.At(pos) == (inside ? m_Model[pos] : Unit(0)));
        int32_t result = m_String.SetAt(pos, unit);
        if (inside) {
          m_Model[pos] = unit;
        } else {
          FUZZ_CHECK(result == -1);
        }
        break;
      }
      case 10: {  // Mid and Left make strings of their own
        uint32_t pos = m_Data.ConsumeIntegralInRange<uint32_t>(0, length + 2);
        uint32_t count = m_Data.ConsumeIntegralInRange<uint32_t>(0, length + 2);
        S mid = m_String.Mid(pos, count);
        Model expected = pos < m_Model.size() ? m_Model.substr(pos, count) : Model();
        if (xv::InjectedAllocationFailures() == 0) FUZZ_CHECK((TextOf<S, Unit>(mid)) == expected);
        // Left gives the last count units.
        S left = m_String.Left(count);
        size_t take = std::min<size_t>(count, m_Model.size());
        if (xv::InjectedAllocationFailures() == 0) FUZZ_CHECK((TextOf<S, Unit>(left)) == m_Model.substr(m_Model.size() - take));
        xv::SetAllocationFailureCountdown(-1);
        break;
      }
      case 11: {  // Detach and attach again
        Unit* buffer = m_String.Detach();
        FUZZ_CHECK(F().data == nullptr && F().length == 0);
        m_String.Attach(buffer);
        // The buffer is taken as a terminated text.
        m_Model.erase(std::find(m_Model.begin(), m_Model.end(), Unit(0)), m_Model.end());
        m_Capacity = buffer ? static_cast<int32_t>(m_Model.size()) + 1 : 0;
        break;
      }
      case 12: {  // Arm an allocation failure for one of the next operations
        xv::SetAllocationFailureCountdown(m_Data.ConsumeIntegralInRange<int64_t>(0, 2));
        break;
      }
      case 13:
        FormatForeign();
        break;
      default:
        WideOnly(length, own);
    }
    if (xv::InjectedAllocationFailures() > 0) xv::SetAllocationFailureCountdown(-1);
    CheckState();
  }

  // Format("%*.*S") of text of the other width: the output is the whole-character start of the
  // text's full conversion that fits the precision, padded to the width.
  void FormatForeign() {
    using Other = typename std::conditional<Kind<S>::kWide, char, unsigned short>::type;
    // Characters of every UTF-8 length, surrogate halves, stray and cut sequences.
    static const unsigned short kWideUnits[] = {'a', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0xFFFD, 0x7FF, 0x800};
    static const unsigned char kBytes[] = {'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 0xED, 0xA0, 0xFF};
    std::basic_string<Other> text;
    size_t count = m_Data.ConsumeIntegralInRange<size_t>(0, 24);
    for (size_t i = 0; i < count; ++i) {
      if constexpr (Kind<S>::kWide) {
        text.push_back(static_cast<char>(kBytes[m_Data.ConsumeIntegralInRange<size_t>(0, sizeof kBytes - 1)]));
      } else {
        text.push_back(kWideUnits[m_Data.ConsumeIntegralInRange<size_t>(0, std::size(kWideUnits) - 1)]);
      }
    }
    int precision = m_Data.ConsumeIntegralInRange<int>(0, 40);
    int width = m_Data.ConsumeIntegralInRange<int>(-20, 20);  // negative: padded on the right
    const Unit format[] = {'%', '*', '.', '*', 'S', 0};
    int32_t result = m_String.Format(format, width, precision, text.c_str());
    if (xv::InjectedAllocationFailures() > 0 && result == 0) return;  // unchanged
    FUZZ_CHECK(result == 1);
    xv::SetAllocationFailureCountdown(-1);
    Model full;
    if constexpr (Kind<S>::kWide) {
      DStringW converted;
      converted.Append(text.c_str(), -1);
      full = TextOf<S, Unit>(converted);
    } else {
      full = TextOf<S, Unit>(DString(text.c_str(), -1));
    }
    Model out = TextOf<S, Unit>(m_String);
    // The palette holds no space, so the padding is the run of spaces on the padded side.
    size_t fieldWidth = static_cast<size_t>(width < 0 ? -width : width);
    size_t pad = width < 0 ? out.size() - (out.find_last_not_of(Unit(' ')) + 1)
                           : std::min(out.find_first_not_of(Unit(' ')), out.size());
    Model body = width < 0 ? out.substr(0, out.size() - pad) : out.substr(pad);
    FUZZ_CHECK(pad == (fieldWidth > body.size() ? fieldWidth - body.size() : 0));
    FUZZ_CHECK(body.size() <= static_cast<size_t>(precision));
    FUZZ_CHECK(full.compare(0, body.size(), body) == 0);
    if (body.size() < full.size()) {
      // The cut falls between characters, and the next character does not fit.
      size_t room = static_cast<size_t>(precision) - body.size();
      if constexpr (Kind<S>::kWide) {
        unsigned short next = static_cast<unsigned short>(full[body.size()]);
        bool afterHigh = !body.empty() && full[body.size() - 1] >= 0xD800 && full[body.size() - 1] <= 0xDBFF;
        FUZZ_CHECK(!(afterHigh && next >= 0xDC00 && next <= 0xDFFF));
        bool pair = next >= 0xD800 && next <= 0xDBFF && body.size() + 1 < full.size() &&
                    full[body.size() + 1] >= 0xDC00 && full[body.size() + 1] <= 0xDFFF;
        FUZZ_CHECK(room < (pair ? 2u : 1u));
      } else {
        unsigned char next = static_cast<unsigned char>(full[body.size()]);
        FUZZ_CHECK((next & 0xC0) != 0x80);
        size_t sequence = next < 0x80 ? 1 : next < 0xE0 ? 2 : next < 0xF0 ? 3 : 4;
        FUZZ_CHECK(room < sequence);
      }
    }
    m_Model = out;
    m_CapacityKnown = false;
  }

  void WideOnly(int32_t length, const Unit* own) {
    if constexpr (Kind<S>::kWide) {
      switch (m_Data.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: {  // Insert, from outside or from the string's own text
          bool fromSelf = own != nullptr && length > 0 && length < kMaxSelfCopy && m_Data.ConsumeBool();
          Model text = fromSelf ? m_Model.substr(0, m_Data.ConsumeIntegralInRange<int32_t>(1, length)) : Text(40);
          int32_t n = static_cast<int32_t>(text.size());
          int32_t pos = m_Data.ConsumeIntegralInRange<int32_t>(-1, length + 3);
          int32_t result = m_String.Insert(pos, fromSelf ? own : text.c_str(), n);
          if (n == 0) {
            FUZZ_CHECK(result == 1);
          } else if (Failed(result)) {
            m_CapacityKnown = false;
          } else {
            FUZZ_CHECK(result == 0);
            ExpectGrowth(length + n);
            m_Model.insert(pos < 0 || pos > length ? length : pos, text);
          }
          break;
        }
        case 1: {  // Delete
          int32_t pos = m_Data.ConsumeIntegralInRange<int32_t>(-1, length + 1);
          int32_t count = m_Data.ConsumeIntegralInRange<int32_t>(-1, length + 2);
          int32_t result = m_String.Delete(pos, count);
          if (pos < 0 || pos >= length || count <= 0) {
            FUZZ_CHECK(result == 0);
          } else {
            FUZZ_CHECK(result == 1);
            m_Model.erase(pos, count);
          }
          break;
        }
        default: {  // Replace one unit by another
          Unit from = static_cast<Unit>('a' + m_Data.ConsumeIntegralInRange<int>(0, 4));
          Unit to = static_cast<Unit>('a' + m_Data.ConsumeIntegralInRange<int>(0, 4));
          bool any = from != to && m_Model.find(from) != Model::npos;
          FUZZ_CHECK(m_String.Replace(from, to) == (any ? 1 : 0));
          std::replace(m_Model.begin(), m_Model.end(), from, to);
        }
      }
    }
  }

  FuzzedDataProvider& m_Data;
  S m_String;
  Model m_Model;
  int32_t m_Capacity = 0;
  bool m_CapacityKnown = true;
  bool m_HadBuffer = false;  // before the current operation
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  if (data.ConsumeBool()) {
    Checker<DStringW>(data).Run();
  } else {
    Checker<DString>(data).Run();
  }
  xv::SetAllocationFailureCountdown(-1);
  return 0;
}
