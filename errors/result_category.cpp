// The std::error_category of the library's result codes. It lives here, exported, so that the
// process holds one such object and error codes made in different modules compare equal.
#include <cstdio>
#include <string>
#include <system_error>

#include "xvbase/errors.h"
#include "xvbase/std.h"
#include "xvbase/wintypes.h"

namespace {

uint32_t FacilityOf(int32_t code) { return (static_cast<uint32_t>(code) >> 16) & 0x1FFu; }
uint32_t CodeNumberOf(int32_t code) { return static_cast<uint32_t>(code) & 0xFFFFu; }

// One of FormatError's texts, or "" when there is none. Measured first, then stored; a text that
// changed in between (another thread re-registering a facility) is taken as far as it fits.
std::string LookupText(int32_t code, ErrLookupType type) {
  int32_t size = FormatError(code, type, nullptr, 0);
  if (size < 0) size = -size;
  if (size <= 1) return std::string();
  std::string text(static_cast<size_t>(size), '\0');
  int32_t stored = FormatError(code, type, text.data(), size);
  if (stored < 0) stored = -stored;
  text.resize(stored > 1 ? static_cast<size_t>(stored) - 1 : 0);
  return text;
}

class ResultCategory final : public std::error_category {
 public:
  constexpr ResultCategory() = default;

  const char* name() const noexcept override { return "xvbase"; }

  std::string message(int code) const override {
    std::string text = LookupText(code, ERRLOOKUP_MESSAGE);
    if (!text.empty()) return text;
    // No message: say what the code is made of, as far as the registry knows it. (snprintf, not
    // std::to_string, whose inline tables would keep the library from ever being unloaded.)
    std::string facility = LookupText(code, ERRLOOKUP_FACILITY);
    char numbers[48];
    if (facility.empty()) {
      std::snprintf(numbers, sizeof numbers, ", facility %u, code %u", FacilityOf(code), CodeNumberOf(code));
    } else {
      std::snprintf(numbers, sizeof numbers, " (facility %u), code %u", FacilityOf(code), CodeNumberOf(code));
      facility.insert(0, ", ");
    }
    return LookupText(code, ERRLOOKUP_SEVERITY) + facility + numbers;
  }

  std::error_condition default_error_condition(int code) const noexcept override {
    uint32_t facility = FacilityOf(code);
    uint32_t number = CodeNumberOf(code);
    if (facility == FAC_OS && number != 0) {
      return std::error_condition(static_cast<int>(number), std::generic_category());
    }
    if ((facility != FAC_OS && number == ERR_OUT_OF_MEMORY) || code == E_OUTOFMEMORY) {
      return std::make_error_condition(std::errc::not_enough_memory);
    }
    return std::error_condition(code, *this);
  }
};

// Constant-initialised, so that it exists before any module's start-up code asks for it.
const ResultCategory g_ResultCategory{};

}  // namespace

namespace xvbase {

const std::error_category& result_category() noexcept { return g_ResultCategory; }

}  // namespace xvbase
