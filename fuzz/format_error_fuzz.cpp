// FormatError and ErrFillString over arbitrary codes, lookup types, texts and buffer sizes, with
// facilities registered and removed along the way. Checked: the sign rule, no write past the
// given size and none past the terminating zero, the measuring call against the storing one,
// registered texts against a model of the registry, and ErrFillString against its definition.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "xvbase/errors.h"

namespace {

constexpr unsigned char kUntouched = 0xAA;
constexpr uint32_t kOsFacility = FAC_OS;
constexpr uint32_t kFirstFuzzFacility = 20;  // clear of the built-ins below 14

bool IsOwn(int32_t code) {
  uint32_t value = static_cast<uint32_t>(code);
  return static_cast<uint32_t>(XVMakeResult(value >> 30, (value >> 16) & 0x1FF, value & 0xFFFF)) == value;
}

// A facility the fuzzer registered: the registry keeps pointers, so the texts live here.
struct Facility {
  std::string name;
  std::vector<std::string> texts;
  std::vector<XV_ECodeDescription> table;
};

std::map<uint32_t, std::unique_ptr<Facility>> g_Registered;

// A buffer of exactly `size` bytes (so that the sanitizer sees any overrun), pre-filled.
struct Buffer {
  explicit Buffer(int32_t size) : bytes(size > 0 ? size : 0, kUntouched) {}
  char* data() { return bytes.empty() ? nullptr : reinterpret_cast<char*>(bytes.data()); }
  // After a store of `stored` characters (zero included), bytes behind them are untouched.
  void CheckStored(int32_t stored) {
    FUZZ_CHECK(stored >= 0 && static_cast<size_t>(stored) <= bytes.size());
    if (stored > 0) FUZZ_CHECK(std::strlen(data()) == static_cast<size_t>(stored - 1));
    for (size_t i = stored; i < bytes.size(); ++i) FUZZ_CHECK(bytes[i] == kUntouched);
  }
  std::vector<unsigned char> bytes;
};

void CheckErrFillString(FuzzedDataProvider& data) {
  int32_t bufferSize = data.ConsumeIntegralInRange<int32_t>(-3, 64);
  bool nullText = data.ConsumeIntegralInRange<int>(0, 7) == 0;
  std::string text = data.ConsumeRandomLengthString(80);
  int32_t textSize = data.ConsumeIntegralInRange<int32_t>(-2, 100);
  const char* source = nullText ? nullptr : text.c_str();
  bool nullBuffer = data.ConsumeBool();
  Buffer buffer(bufferSize);
  char* target = nullBuffer ? nullptr : buffer.data();

  int32_t result = ErrFillString(target, bufferSize, source, textSize);
  int32_t measured = textSize < 0 ? (source ? static_cast<int32_t>(std::strlen(source)) + 1 : 1) : textSize;
  if (target == nullptr || bufferSize <= 0) {
    FUZZ_CHECK(result == measured);
    buffer.CheckStored(0);
    return;
  }
  int32_t n = bufferSize < measured ? bufferSize : measured;
  FUZZ_CHECK(result == n);
  FUZZ_CHECK(buffer.bytes[0] == 0 || (source != nullptr && n > 1));
  if (source == nullptr || n == 0) {
    FUZZ_CHECK(buffer.bytes[0] == 0);
    for (size_t i = 1; i < buffer.bytes.size(); ++i) FUZZ_CHECK(buffer.bytes[i] == kUntouched);
    return;
  }
  size_t copied = std::strlen(target);
  FUZZ_CHECK(copied <= static_cast<size_t>(n - 1));
  FUZZ_CHECK(std::memcmp(target, source, copied) == 0);
  // Copying stops at n - 1 characters or at the text's end, whichever comes first.
  FUZZ_CHECK(copied == static_cast<size_t>(n - 1) || source[copied] == '\0');
  buffer.CheckStored(static_cast<int32_t>(copied) + 1);
}

// The text the registry must give for type 1 and 2 look-ups of fuzzer-registered facilities;
// null where the model cannot tell (built-ins, the common table).
const char* ModelText(int32_t code, int type) {
  uint32_t value = static_cast<uint32_t>(code);
  auto found = g_Registered.find((value >> 16) & 0x1FF);
  if (type == ERRLOOKUP_SEVERITY || found == g_Registered.end()) return nullptr;
  if (type == ERRLOOKUP_FACILITY) return found->second->name.c_str();
  // The first entry of the code is the match, also when its text is null (the empty text).
  for (const XV_ECodeDescription& entry : found->second->table) {
    if (entry.m_Code == (value & 0xFFFF)) return entry.m_Text != nullptr ? entry.m_Text : "";
  }
  return nullptr;
}

void CheckFormatError(FuzzedDataProvider& data) {
  int32_t code = data.ConsumeIntegral<int32_t>();
  if (data.ConsumeBool()) {
    // Mostly own codes of a few interesting facilities, so that texts are found.
    static const uint32_t facilities[] = {FAC_COMMON, FAC_MEMORY, FAC_IO, FAC_FRAME_BUFFER, kOsFacility,
                                          kFirstFuzzFacility, kFirstFuzzFacility + 1, kFirstFuzzFacility + 2};
    uint32_t facility = data.PickValueInArray(facilities);
    uint32_t number = data.ConsumeBool() ? data.ConsumeIntegralInRange<uint32_t>(0, 30)
                                         : data.ConsumeIntegralInRange<uint32_t>(0, 0xFFFF);
    code = XVMakeResult(data.ConsumeIntegralInRange<uint32_t>(0, 3), facility, number);
  }
  int type = data.ConsumeIntegralInRange<int>(-1, 4);
  int32_t bufferSize = data.ConsumeIntegralInRange<int32_t>(-2, 300);
  Buffer buffer(bufferSize);
  int32_t result = FormatError(code, static_cast<ErrLookupType>(type), buffer.data(), bufferSize);
  bool own = IsOwn(code);
  if (type < 0 || type > 2) {
    FUZZ_CHECK(result == -1);
    buffer.CheckStored(0);
    return;
  }
  FUZZ_CHECK(own ? result >= 0 : result <= -1);

  // The size without a buffer, and the store with a buffer large enough for any text.
  int32_t measured = FormatError(code, static_cast<ErrLookupType>(type), nullptr, 0);
  Buffer large(1024);
  int32_t stored = FormatError(code, static_cast<ErrLookupType>(type), large.data(), 1024);
  FUZZ_CHECK(stored == measured);
  int32_t size = stored < 0 ? -stored : stored;
  bool found = own ? stored > 0 : stored < -1 || (stored == -1 && large.bytes[0] == 0);
  if (found) large.CheckStored(size);
  if (type == ERRLOOKUP_SEVERITY) FUZZ_CHECK(found);

  const char* model = ModelText(code, type);
  if (model != nullptr) {
    FUZZ_CHECK(found && std::strcmp(reinterpret_cast<char*>(large.bytes.data()), model) == 0);
  }

  if (bufferSize <= 0) {
    FUZZ_CHECK(result == measured);
    return;
  }
  int32_t got = result < 0 ? -result : result;
  bool system = type == ERRLOOKUP_MESSAGE && ((static_cast<uint32_t>(code) >> 16) & 0x1FF) == kOsFacility;
  if (!found) {
    FUZZ_CHECK(result == stored);
    return;
  }
  if (bufferSize >= size) {
    FUZZ_CHECK(result == stored);
    buffer.CheckStored(size);
    FUZZ_CHECK(std::memcmp(buffer.bytes.data(), large.bytes.data(), size) == 0);
  } else if (system) {
    // The system's text does not fit: nothing is stored.
    FUZZ_CHECK(result == (own ? 0 : -1));
  } else {
    FUZZ_CHECK(got == bufferSize);
    buffer.CheckStored(bufferSize);
    FUZZ_CHECK(std::memcmp(buffer.bytes.data(), large.bytes.data(), bufferSize - 1) == 0);
  }
}

void Register(FuzzedDataProvider& data) {
  uint32_t facility = kFirstFuzzFacility + data.ConsumeIntegralInRange<uint32_t>(0, 2);
  auto entry = std::make_unique<Facility>();
  entry->name = data.ConsumeRandomLengthString(40);
  size_t count = data.ConsumeIntegralInRange<size_t>(0, 5);
  entry->texts.reserve(count);
  std::vector<bool> nullTexts;
  for (size_t i = 0; i < count; ++i) {
    uint32_t number = data.ConsumeIntegralInRange<uint32_t>(0, 30);
    nullTexts.push_back(data.ConsumeIntegralInRange<int>(0, 7) == 0);
    entry->texts.push_back(data.ConsumeRandomLengthString(40));
    entry->table.push_back(XV_ECodeDescription{number, nullptr});
  }
  for (size_t i = 0; i < count; ++i) entry->table[i].m_Text = nullTexts[i] ? nullptr : entry->texts[i].c_str();
  bool withTable = data.ConsumeBool();
  FUZZ_CHECK(RegisterFacilityErrorInfo(facility, withTable ? entry->table.data() : nullptr,
                                  static_cast<uint32_t>(withTable ? count : 0), entry->name.c_str()) == 0);
  if (!withTable) entry->table.clear();
  // The first registration of a number stays.
  if (g_Registered.find(facility) == g_Registered.end()) g_Registered[facility] = std::move(entry);
}

void Unregister(FuzzedDataProvider& data) {
  uint32_t facility = kFirstFuzzFacility + data.ConsumeIntegralInRange<uint32_t>(0, 2);
  FUZZ_CHECK(UnRegisterFacilityErrorInfo(facility) == 0);
  g_Registered.erase(facility);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The built-ins enter the registry with its first registration.
  RegisterFacilityErrorInfo(kFirstFuzzFacility, nullptr, 0, "init");
  UnRegisterFacilityErrorInfo(kFirstFuzzFacility);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  FuzzedDataProvider data(bytes, length);
  while (data.remaining_bytes() > 0) {
    switch (data.ConsumeIntegralInRange<int>(0, 4)) {
      case 0:
        CheckErrFillString(data);
        break;
      case 1:
      case 2:
        CheckFormatError(data);
        break;
      case 3:
        Register(data);
        break;
      default:
        Unregister(data);
    }
  }
  // Leave the registry as this input found it, so that inputs do not depend on each other.
  for (auto& registered : g_Registered) UnRegisterFacilityErrorInfo(registered.first);
  g_Registered.clear();
  return 0;
}
