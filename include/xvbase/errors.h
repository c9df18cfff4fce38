// Result codes: one 32-bit layout for every failure, the facility registry that maps codes to
// texts, and the functions that turn a code into its severity, facility or message text.
#ifndef XVBASE_ERRORS_H
#define XVBASE_ERRORS_H

#include <cstdint>

#include "xvbase/export.h"

// Layout: bits 31-30 severity, bit 25 set in the library's own codes, bits 24-16 facility,
// bits 15-0 code. Severities 2 and 3 make the value negative: negative means failure.
constexpr uint32_t SEV_SUCCESS = 0;
constexpr uint32_t SEV_WARNING = 1;
constexpr uint32_t SEV_ERROR = 2;
constexpr uint32_t SEV_FAILURE = 3;
constexpr uint32_t RC_OWN = 0x02000000u;

constexpr uint32_t FAC_COMMON = 0;
constexpr uint32_t FAC_MEMORY = 1;
constexpr uint32_t FAC_IO = 2;
constexpr uint32_t FAC_FRAME_BUFFER = 13;
constexpr uint32_t FAC_OS = 500;

// Builds one of the library's own codes.
constexpr int32_t XVMakeResult(uint32_t severity, uint32_t facility, uint32_t code) {
  return static_cast<int32_t>((severity << 30) | RC_OWN | ((facility & 0x1FFu) << 16) |
                              (code & 0xFFFFu));
}

// A system error number (errno) as a code of the "Operating system" facility; a value that is
// already negative is taken unchanged.
constexpr int32_t RC_FROM_SYSTEM(int32_t error) {
  return error < 0 ? error : XVMakeResult(SEV_ERROR, FAC_OS, static_cast<uint32_t>(error));
}

// Code numbers of the common message table (shared by every facility but FAC_OS).
constexpr uint32_t ERR_OK = 0;
constexpr uint32_t ERR_INVALID_ARGUMENT = 1;
constexpr uint32_t ERR_UNSUPPORTED_OPERATION = 9;
constexpr uint32_t ERR_INVALID_ACCESS_MODE = 10;
constexpr uint32_t ERR_INVALID_SEEK_MODE = 11;
constexpr uint32_t ERR_INVALID_SEEK_POS = 12;
constexpr uint32_t ERR_CRITICAL_FAILURE = 13;
constexpr uint32_t ERR_FAILURE = 14;
constexpr uint32_t ERR_INIT_FAILED = 15;
constexpr uint32_t ERR_NOT_INITIALISED = 16;
constexpr uint32_t ERR_INTERNAL = 17;
constexpr uint32_t ERR_ABORTED = 500;
constexpr uint32_t ERR_OUT_OF_MEMORY = 1000;
constexpr uint32_t ERR_INVALID_POINTER = 1001;
constexpr uint32_t ERR_TOO_LARGE = 1002;
constexpr uint32_t ERR_BUFFER_TOO_SMALL = 1003;
constexpr uint32_t ERR_NOT_IMPLEMENTED = 1200;
// Facility-specific code numbers.
constexpr uint32_t ERR_IO_READ = 10000;
constexpr uint32_t ERR_IO_WRITE = 10001;
constexpr uint32_t ERR_FB_TOO_MANY_RECTS = 10000;
constexpr uint32_t ERR_FB_RECT_INTERSECTS = 10001;
constexpr uint32_t ERR_FB_TEMP_FILE = 10002;

// One entry of a message table: a code number and its zero-terminated text. A look-up takes the
// first entry of its code in the facility's table, then in the common table; an entry with a null
// text gives the empty text (size 1).
struct XVBASE_API XV_ECodeDescription {
  uint32_t m_Code;
  const char* m_Text;
};

enum ErrLookupType : int32_t {  // fixed type: any value may be passed, others give -1
  ERRLOOKUP_SEVERITY = 0,
  ERRLOOKUP_FACILITY = 1,
  ERRLOOKUP_MESSAGE = 2,
};

// Copies `text` into `buffer` with truncation; sizes count the terminating zero. A negative
// textSize measures the text (length + 1, or 1 for null). Without a buffer (null or
// bufferSize <= 0) returns textSize and writes nothing; otherwise stores at most
// min(bufferSize, textSize) - 1 characters and a zero and returns min(bufferSize, textSize).
XVBASE_API int32_t ErrFillString(char* buffer, int32_t bufferSize, const char* text, int32_t textSize);

// Writes the severity name, facility name or message text of `code` like ErrFillString and
// returns its size (stored, or needed without a buffer): positive for the library's own codes,
// negated for others. Returns 0 (own code) or -1 (other) when no text is found, -1 for an
// unknown lookup type.
XVBASE_API int32_t FormatError(int32_t code, ErrLookupType type, char* buffer, int32_t bufferSize);

// Adds a facility; the registry keeps the pointers, so the table and the name must outlive the
// registration. The first registration of a number stays. Always returns 0.
XVBASE_API int32_t RegisterFacilityErrorInfo(uint32_t facility, const XV_ECodeDescription* table,
                                             uint32_t count, const char* name);

// Removes a facility. Always returns 0.
XVBASE_API int32_t UnRegisterFacilityErrorInfo(uint32_t facility);

#endif
