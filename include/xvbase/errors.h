/// @file
/// Result codes: one 32-bit layout for every failure, the facility registry that maps codes to
/// texts, and the functions that turn a code into its severity, facility or message text.
#ifndef XVBASE_ERRORS_H
#define XVBASE_ERRORS_H

#include <cstdint>

#include "xvbase/export.h"

/// @name Result-code layout
/// Bits 31-30 severity, bit 25 set in the library's own codes, bits 24-16 facility,
/// bits 15-0 code. Severities 2 and 3 make the value negative: negative means failure.
/// @{
constexpr uint32_t SEV_SUCCESS = 0;       ///< Severity "Success".
constexpr uint32_t SEV_WARNING = 1;       ///< Severity "Warning".
constexpr uint32_t SEV_ERROR = 2;         ///< Severity "Error".
constexpr uint32_t SEV_FAILURE = 3;       ///< Severity "Failure".
constexpr uint32_t RC_OWN = 0x02000000u;  ///< Set in the library's own codes.
/// @}

/// @name Built-in facilities
/// @{
constexpr uint32_t FAC_COMMON = 0;         ///< "Common"
constexpr uint32_t FAC_MEMORY = 1;         ///< "Memory subsystem"
constexpr uint32_t FAC_IO = 2;             ///< "IO subsystem"
constexpr uint32_t FAC_FRAME_BUFFER = 13;  ///< "Frame buffer"
constexpr uint32_t FAC_OS = 500;           ///< "Operating system": system error numbers, texts from the system
/// @}

/// Builds one of the library's own codes.
constexpr int32_t XVMakeResult(uint32_t severity, uint32_t facility, uint32_t code) {
  return static_cast<int32_t>((severity << 30) | RC_OWN | ((facility & 0x1FFu) << 16) |
                              (code & 0xFFFFu));
}

/// A system error number (errno) as a code of the "Operating system" facility; a value that is
/// already negative is taken unchanged.
constexpr int32_t RC_FROM_SYSTEM(int32_t error) {
  return error < 0 ? error : XVMakeResult(SEV_ERROR, FAC_OS, static_cast<uint32_t>(error));
}

/// @name Code numbers of the common message table
/// The table is shared by every facility but FAC_OS.
/// @{
constexpr uint32_t ERR_OK = 0;                      ///< "Ok"
constexpr uint32_t ERR_INVALID_ARGUMENT = 1;        ///< "Invalid argument"
constexpr uint32_t ERR_UNSUPPORTED_OPERATION = 9;   ///< "Unsupported operation"
constexpr uint32_t ERR_INVALID_ACCESS_MODE = 10;    ///< "Invalid access mode"
constexpr uint32_t ERR_INVALID_SEEK_MODE = 11;      ///< "Invalid seek mode"
constexpr uint32_t ERR_INVALID_SEEK_POS = 12;       ///< "Invalid seek pos"
constexpr uint32_t ERR_CRITICAL_FAILURE = 13;       ///< "Critical falure"
constexpr uint32_t ERR_FAILURE = 14;                ///< "Falure"
constexpr uint32_t ERR_INIT_FAILED = 15;            ///< "Component failed to initialise"
constexpr uint32_t ERR_NOT_INITIALISED = 16;        ///< "Component not initialised"
constexpr uint32_t ERR_INTERNAL = 17;               ///< "Internal error"
constexpr uint32_t ERR_ABORTED = 500;               ///< "Operation was aborted by user"
constexpr uint32_t ERR_OUT_OF_MEMORY = 1000;        ///< "Insufficient memory"
constexpr uint32_t ERR_INVALID_POINTER = 1001;      ///< "Invalid pointer"
constexpr uint32_t ERR_TOO_LARGE = 1002;            ///< "Too large data was requested"
constexpr uint32_t ERR_BUFFER_TOO_SMALL = 1003;     ///< "Buffer is too small"
constexpr uint32_t ERR_NOT_IMPLEMENTED = 1200;      ///< "Not implemented"
/// @}
/// @name Facility-specific code numbers
/// @{
constexpr uint32_t ERR_IO_READ = 10000;             ///< FAC_IO: "Unexpected error reading from file"
constexpr uint32_t ERR_IO_WRITE = 10001;            ///< FAC_IO: "Unexpected error writing to file"
constexpr uint32_t ERR_FB_TOO_MANY_RECTS = 10000;   ///< FAC_FRAME_BUFFER: "Too many rectangles requested"
constexpr uint32_t ERR_FB_RECT_INTERSECTS = 10001;  ///< FAC_FRAME_BUFFER: "Rectangle intersects with another one"
constexpr uint32_t ERR_FB_TEMP_FILE = 10002;        ///< FAC_FRAME_BUFFER: "Error accessing temporary file"
/// @}

/// One entry of a message table: a code number and its zero-terminated text. A look-up takes the
/// first entry of its code in the facility's table, then in the common table; an entry with a null
/// text gives the empty text (size 1).
struct XVBASE_API XV_ECodeDescription {
  uint32_t m_Code;     ///< The code number, 0 to 65535.
  const char* m_Text;  ///< Its zero-terminated text (null: the empty text).
};

/// Which text FormatError looks up. The type is fixed so that any value may be passed; others
/// give -1.
enum ErrLookupType : int32_t {
  ERRLOOKUP_SEVERITY = 0,  ///< The severity name.
  ERRLOOKUP_FACILITY = 1,  ///< The facility name.
  ERRLOOKUP_MESSAGE = 2,   ///< The message text.
};

/// Copies `text` into `buffer` with truncation; sizes count the terminating zero. A negative
/// textSize measures the text (length + 1, or 1 for null). Without a buffer (null or
/// bufferSize <= 0) returns textSize and writes nothing; otherwise stores at most
/// min(bufferSize, textSize) - 1 characters and a zero and returns min(bufferSize, textSize).
XVBASE_API int32_t ErrFillString(char* buffer, int32_t bufferSize, const char* text, int32_t textSize);

/// Writes the severity name, facility name or message text of `code` like ErrFillString and
/// returns its size (stored, or needed without a buffer): positive for the library's own codes,
/// negated for others. Returns 0 (own code) or -1 (other) when no text is found, -1 for an
/// unknown lookup type.
XVBASE_API int32_t FormatError(int32_t code, ErrLookupType type, char* buffer, int32_t bufferSize);

/// Adds a facility; the registry keeps the pointers, so the table and the name must outlive the
/// registration. The first registration of a number stays. Always returns 0.
XVBASE_API int32_t RegisterFacilityErrorInfo(uint32_t facility, const XV_ECodeDescription* table,
                                             uint32_t count, const char* name);

/// Removes a facility. Always returns 0.
XVBASE_API int32_t UnRegisterFacilityErrorInfo(uint32_t facility);

#endif
