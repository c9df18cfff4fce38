/// @file
/// The library in standard C++ terms: result codes as std::error_code, an allocator over the
/// library's pools, DStringW and DString as string views, and a unique_ptr deleter for blocks.
/// Not included by xvbase.h: include it where these are wanted.
#ifndef XVBASE_STD_H
#define XVBASE_STD_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "xvbase/allocator.h"
#include "xvbase/dstring.h"
#include "xvbase/dstringw.h"
#include "xvbase/export.h"
#include "xvbase/stream.h"
#include "xvbase/wintypes.h"

/// Standard-library interop for the library's result codes, allocator and strings.
namespace xvbase {

/// @name Result codes as std::error_code
/// @{

/// The category of the library's result codes. There is one such object in the process (it
/// lives in libxvbase.so), so codes made in different modules compare equal.
///
/// - `name()` is "xvbase".
/// - `message(code)` is FormatError's message text, unchanged; where the code has none, it is
///   "<severity>, <facility name> (facility F), code C", or "<severity>, facility F, code C"
///   when the facility is not registered.
/// - `default_error_condition(code)` maps a code of the "Operating system" facility (FAC_OS)
///   to `std::generic_category()` with the errno value held in its low 16 bits, so that it
///   compares equal to the matching `std::errc`; an "Insufficient memory" code (code number
///   1000 of any other facility) and the strings' E_OUTOFMEMORY to
///   `std::errc::not_enough_memory`; every other code stays in this category.
XVBASE_API const std::error_category& result_category() noexcept;

/// A failure code (negative) as an error code of result_category(); a success or warning code
/// (0 or more) gives an empty code, which tests false.
inline std::error_code make_error_code(int32_t result) noexcept {
  return result < 0 ? std::error_code(result, result_category()) : std::error_code();
}

/// The error code of a 64-bit stream result: the failure code in the upper half of a negative
/// result, or an empty code for a count, size or position. The lower half of a code pair is
/// `make_error_code(static_cast<int32_t>(XVIOLow(result)))`.
inline std::error_code stream_error_code(int64_t result) noexcept {
  return result < 0 ? make_error_code(XVIOCode(result)) : std::error_code();
}

/// @}

/// @name Allocation
/// @{

/// The alignment of every block that MKallocI hands out, pool blocks included.
inline constexpr std::size_t kBlockAlignment = 8;

/// A standard allocator over MKallocI (placement MKA_AUTO) and MKfree, so that containers keep
/// their elements and nodes in the library's pools. All instances are equal: memory from one
/// is given back by any other, in any module. A failed allocation throws `std::bad_alloc`
/// (`std::bad_array_new_length` for more than max_size() elements), as containers require.
/// Types aligned beyond kBlockAlignment are refused at compile time by allocate().
template <class T>
struct Allocator {
  using value_type = T;  ///< The element type.
  /// Moving a container moves its memory along with it.
  using propagate_on_container_move_assignment = std::true_type;
  /// Any instance frees what another one allocated.
  using is_always_equal = std::true_type;

  constexpr Allocator() noexcept = default;
  /// Converts from the allocator of another type (containers rebind it for their nodes).
  template <class U>
  constexpr Allocator(const Allocator<U>&) noexcept {}

  /// A zero-filled block for `count` objects (a one-byte block for 0, so that every result is
  /// a distinct block).
  T* allocate(std::size_t count) {
    static_assert(alignof(T) <= kBlockAlignment,
                  "xvbase::Allocator: the library's blocks are aligned to 8 bytes only");
    if (count > max_size()) throw std::bad_array_new_length();
    void* block = MKallocI(count == 0 ? 1u : static_cast<uint32_t>(count * sizeof(T)), MKA_AUTO);
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  /// Gives a block from allocate() back.
  void deallocate(T* block, std::size_t) noexcept { MKfree(block); }
  /// The most objects one block can hold: a block is at most 4 GiB less its header.
  constexpr std::size_t max_size() const noexcept { return (UINT32_MAX - 4096 - 16) / sizeof(T); }
};

/// Every Allocator equals every other.
template <class T, class U>
constexpr bool operator==(const Allocator<T>&, const Allocator<U>&) noexcept {
  return true;
}
/// Every Allocator equals every other.
template <class T, class U>
constexpr bool operator!=(const Allocator<T>&, const Allocator<U>&) noexcept {
  return false;
}

/// The deleter of a std::unique_ptr that owns a block from MKallocI or MKreallocI: gives the
/// block back with MKfree. It runs no destructor, so it suits raw buffers and trivially
/// destructible contents; objects of the library's classes are deleted with `delete`.
struct BlockDeleter {
  /// MKfree(block); null is ignored.
  void operator()(const void* block) const noexcept { MKfree(const_cast<void*>(block)); }
};

/// A std::unique_ptr owning an MKallocI block, e.g. `UniqueBlock<unsigned char[]>`.
template <class T>
using UniqueBlock = std::unique_ptr<T, BlockDeleter>;

/// @}

/// @name Strings as views
/// @{

/// The longest text the string classes hold: 2^31 - 2 units.
inline constexpr std::size_t kMaxStringLength = 0x7FFFFFFE;

/// The text of a wide string as a view of its own buffer, embedded zero units included: no
/// copy is made. A string without a buffer gives a view with a null pointer. The view is stale
/// once the string's buffer is replaced (it grows, Collapse, Free, ...).
inline std::u16string_view view(const DStringW& s) noexcept {
  const unsigned short* data = s;
  return std::u16string_view(reinterpret_cast<const char16_t*>(data), s.GetLength());
}

/// The text of a narrow string as a view of its own buffer; as for DStringW.
inline std::string_view view(const DString& s) noexcept {
  const char* data = s;
  return std::string_view(data, s.GetLength());
}

/// A wide string holding the units of `text`, embedded zeros included. An empty view, or one
/// longer than kMaxStringLength, gives a string without a buffer, as does a failed allocation.
inline DStringW make_dstringw(std::u16string_view text) {
  if (text.empty() || text.size() > kMaxStringLength) return DStringW();
  return DStringW(reinterpret_cast<const unsigned short*>(text.data()), static_cast<int32_t>(text.size()));
}

/// A narrow string holding the bytes of `text`; as make_dstringw.
inline DString make_dstring(std::string_view text) {
  if (text.empty() || text.size() > kMaxStringLength) return DString();
  return DString(text.data(), static_cast<int32_t>(text.size()));
}

/// Appends the units of `text` (which may lie in the string's own buffer) as
/// DStringW::Append does: 0; 1 for an empty view; E_OUTOFMEMORY with the string unchanged; and
/// E_INVALIDARG with the string unchanged for a view longer than kMaxStringLength.
inline int32_t append(DStringW& s, std::u16string_view text) {
  if (text.size() > kMaxStringLength) return E_INVALIDARG;
  return s.Append(reinterpret_cast<const unsigned short*>(text.data()), static_cast<int32_t>(text.size()));
}

/// Appends the bytes of `text`; as the wide form.
inline int32_t append(DString& s, std::string_view text) {
  if (text.size() > kMaxStringLength) return E_INVALIDARG;
  return s.Append(text.data(), static_cast<int32_t>(text.size()));
}

/// Replaces the text by the units of `text` (which may lie in the string's own buffer) as
/// DStringW::Copy does: 0; 1 for an empty view, which leaves no buffer; E_OUTOFMEMORY, which
/// leaves the string empty; and E_INVALIDARG with the string unchanged for a view longer than
/// kMaxStringLength.
inline int32_t assign(DStringW& s, std::u16string_view text) {
  if (text.size() > kMaxStringLength) return E_INVALIDARG;
  return s.Copy(reinterpret_cast<const unsigned short*>(text.data()), static_cast<int32_t>(text.size()));
}

/// Replaces the text by the bytes of `text`; as the wide form.
inline int32_t assign(DString& s, std::string_view text) {
  if (text.size() > kMaxStringLength) return E_INVALIDARG;
  return s.Copy(text.data(), static_cast<int32_t>(text.size()));
}

/// @}

/// The types that the string comparisons below accept: those that convert to the view, but not
/// to the class's own text pointer, so that a comparison with a pointer (`s == nullptr`) keeps
/// its meaning.
namespace detail {
template <class Text>
inline constexpr bool kIsWideView = std::is_convertible_v<const Text&, std::u16string_view> &&
                                    !std::is_convertible_v<const Text&, const unsigned short*>;
template <class Text>
inline constexpr bool kIsNarrowView =
    std::is_convertible_v<const Text&, std::string_view> && !std::is_convertible_v<const Text&, const char*>;
}  // namespace detail

}  // namespace xvbase

/// @name Comparing strings with views
/// Texts are equal when they have the same units in the same order; both empty states of a
/// string equal an empty view. Any type that converts to the view takes part (views, std
/// strings, u"" literals), except text pointers: `DString == "abc"` stays the comparison of the
/// buffer pointer that the class's conversion gives, so compare `xvbase::view(s) == "abc"`.
/// @{

/// True when the string's text equals `text`.
template <class Text, class = std::enable_if_t<xvbase::detail::kIsWideView<Text>>>
bool operator==(const DStringW& s, const Text& text) noexcept {
  return xvbase::view(s) == std::u16string_view(text);
}
/// True when the string's text equals `text`.
template <class Text, class = std::enable_if_t<xvbase::detail::kIsWideView<Text>>>
bool operator==(const Text& text, const DStringW& s) noexcept {
  return xvbase::view(s) == std::u16string_view(text);
}
/// True when the string's text differs from `text`.
template <class Text, class = std::enable_if_t<xvbase::detail::kIsWideView<Text>>>
bool operator!=(const DStringW& s, const Text& text) noexcept {
  return xvbase::view(s) != std::u16string_view(text);
}
/// True when the string's text differs from `text`.
template <class Text, class = std::enable_if_t<xvbase::detail::kIsWideView<Text>>>
bool operator!=(const Text& text, const DStringW& s) noexcept {
  return xvbase::view(s) != std::u16string_view(text);
}
/// True when the string's text equals `text`.
template <class Text, class = std::enable_if_t<xvbase::detail::kIsNarrowView<Text>>>
bool operator==(const DString& s, const Text& text) noexcept {
  return xvbase::view(s) == std::string_view(text);
}
/// True when the string's text equals `text`.
template <class Text, class = std::enable_if_t<xvbase::detail::kIsNarrowView<Text>>>
bool operator==(const Text& text, const DString& s) noexcept {
  return xvbase::view(s) == std::string_view(text);
}
/// True when the string's text differs from `text`.
template <class Text, class = std::enable_if_t<xvbase::detail::kIsNarrowView<Text>>>
bool operator!=(const DString& s, const Text& text) noexcept {
  return xvbase::view(s) != std::string_view(text);
}
/// True when the string's text differs from `text`.
template <class Text, class = std::enable_if_t<xvbase::detail::kIsNarrowView<Text>>>
bool operator!=(const Text& text, const DString& s) noexcept {
  return xvbase::view(s) != std::string_view(text);
}

/// @}

#endif
