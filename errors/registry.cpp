// The facility registry and the text look-ups behind FormatError: built-in facilities with the
// common, IO and frame-buffer message tables, and the system's texts for facility 500.
#include <cstring>
#include <iterator>

#include "platform/platform.h"
#include "runtime/lock_guard.h"
#include "runtime/process_life.h"
#include "runtime/startup.h"
#include "xvbase/allocator.h"
#include "xvbase/errors.h"

namespace {

// Keeps an array of facilities sorted by number and turns a 32-bit result code into severity,
// facility or message text. FormatError splits the code and passes the parts to a look-up helper,
// and ErrFillString measures or copies most of the texts found. The lock in g_Registry guards the
// array; Insert enters it again while RegisterFacilityErrorInfo holds it, so it must allow nested
// entry. ErrorRegistryStartup has to run first, but the built-in facilities are added only by the
// first registration. Entries keep the caller's table and name pointers, so both must outlive the
// registration.
struct FacilityEntry {
  uint32_t m_Facility;
  const XV_ECodeDescription* m_Table;
  uint32_t m_TableLength;
  const char* m_Name;
};

// The first m_Count entries are in ascending order of facility without duplicates, which the
// binary search relies on. m_Capacity counts the allocated slots.
struct FacilityRegistry {
  FacilityEntry* m_Entries;
  uint32_t m_Count;
  uint32_t m_Capacity;
  CRITICAL_SECTION m_Lock;
  int32_t m_BuiltinsPending;
};

FacilityRegistry g_Registry;

// The fallback for facilities other than FAC_OS: Message searches it when the facility is not
// registered or its own table lacks the code.
const XV_ECodeDescription kCommonTable[] = {
    {0, "Ok"},
    {1, "Invalid argument"},
    {2, "Invalid file format"},
    {3, "Unsupported file format"},
    {4, "Invalid page number"},
    {5, "File corrupted"},
    {6, "Unsupported compression type"},
    {7, "Incompatible file format"},
    {8, "invalid format index"},
    {9, "Unsupported operation"},
    {10, "Invalid access mode"},
    {11, "Invalid seek mode"},
    {12, "Invalid seek pos"},
    {13, "Critical falure"},
    {14, "Falure"},
    {15, "Component failed to initialise"},
    {16, "Component not initialised"},
    {17, "Internal error"},
    {18, "Unclassified error"},
    {19, "Unsupported color space"},
    {20, "Invalid format indentifier"},
    {22, "Invalid file size"},
    {23, "Compression error"},
    {24, "Need more input data"},
    {25, "Need more output space"},
    {26, "Reached End-Of-Data marker"},
    {500, "Operation was aborted by user"},
    {700, "Invalid structure"},
    {1000, "Insufficient memory"},
    {1001, "Invalid pointer"},
    {1002, "Too large data was requested"},
    {1003, "Buffer is too small"},
    {1200, "Not implemented"},
    {1201, "Not supported operation"},
    {1202, "Unsupported value"},
    {1500, "Incompatible internal format"},
};

const XV_ECodeDescription kIoTable[] = {
    {10000, "Unexpected error reading from file"},
    {10001, "Unexpected error writing to file"},
};

// Code 10000 is also in kIoTable with another meaning; the facility part of the result code
// decides which text applies.
const XV_ECodeDescription kFrameBufferTable[] = {
    {10000, "Too many rectangles requested"},
    {10001, "Rectangle intersects with another one"},
    {10002, "Error accessing temporary file"},
};

// A null table means no messages of its own: FAC_COMMON and FAC_MEMORY get theirs from
// kCommonTable, FAC_OS from the system. The order is free, because Insert sorts.
const FacilityEntry kBuiltins[] = {
    {FAC_COMMON, nullptr, 0, "Common"},
    {FAC_MEMORY, nullptr, 0, "Memory subsystem"},
    {FAC_IO, kIoTable, std::size(kIoTable), "IO subsystem"},
    {FAC_FRAME_BUFFER, kFrameBufferTable, std::size(kFrameBufferTable), "Frame buffer"},
    {FAC_OS, nullptr, 0, "Operating system"},
};

// Severity names with their stored lengths, terminating zero included.
struct SeverityName {
  const char* text;
  int32_t size;
};
const SeverityName kSeverityNames[4] = {{"Success", 8}, {"Warning", 8}, {"Error", 6}, {"Failure", 8}};

// Fields of a result code, in the layout XVMakeResult builds.
constexpr int kSeverityShift = 30;
constexpr int kFacilityShift = 16;
constexpr uint32_t kFacilityMask = 0x1FF;
constexpr uint32_t kCodeMask = 0xFFFF;

// For example, 0x81F40002 splits into severity 2, facility 0x1F4 = 500 and code 2.
uint32_t SeverityOf(uint32_t value) { return value >> kSeverityShift; }
uint32_t FacilityOf(uint32_t value) { return (value >> kFacilityShift) & kFacilityMask; }
uint32_t CodeOf(uint32_t value) { return value & kCodeMask; }

constexpr size_t kSystemTextSize = 512;  // room for the longest C-library error text
constexpr uint32_t kMinimumGrowth = 16;
constexpr uint32_t kCapacityStep = 4;
constexpr int32_t kMeasure = -1;

// Takes the code apart and builds it again. Bits 25 to 29 belong to none of the three fields, so a
// code that differs there from what XVMakeResult builds fails the comparison.
bool IsOwnCode(int32_t code) {
  uint32_t value = static_cast<uint32_t>(code);
  uint32_t rebuilt = static_cast<uint32_t>(XVMakeResult(SeverityOf(value), FacilityOf(value), CodeOf(value)));
  return rebuilt == value;
}

// Binary search: true with the entry's index on a hit, false with the insertion index.
bool FindFacility(uint32_t facility, uint32_t* index) {
  // Entries before `low` have smaller facilities and those from `high` on larger ones. Looking for
  // 4 among 1, 3, 5 ends with both at 2, the place where 4 belongs.
  uint32_t low = 0, high = g_Registry.m_Count;
  while (low < high) {
    uint32_t middle = low + (high - low) / 2;
    uint32_t here = g_Registry.m_Entries[middle].m_Facility;
    if (here == facility) {
      *index = middle;
      return true;
    }
    if (here < facility) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  *index = low;
  return false;
}

bool Grow(uint32_t needed) {
  // From 16 slots on the array grows by half, 16 to 24 to 36. Below that the need is rounded up to
  // a multiple of 4, so 1 gives 4 and 5 gives 8.
  uint32_t capacity = g_Registry.m_Capacity >= kMinimumGrowth ? g_Registry.m_Capacity + g_Registry.m_Capacity / 2 : 0;
  if (capacity < needed) capacity = (needed + kCapacityStep - 1) / kCapacityStep * kCapacityStep;
  uint32_t bytes = capacity * static_cast<uint32_t>(sizeof(FacilityEntry));
  void* grown = MKreallocI(g_Registry.m_Entries, bytes, MKA_KEEP);
  if (grown == nullptr) {
    // When the block cannot be resized, a new one is allocated and the entries are copied over. If
    // that fails too, the registry is left as it was, since its fields change only at the end.
    grown = MKallocI(bytes, MKA_AUTO);
    if (grown == nullptr) return false;
    if (g_Registry.m_Count > 0) std::memcpy(grown, g_Registry.m_Entries, g_Registry.m_Count * sizeof(FacilityEntry));
    MKfree(g_Registry.m_Entries);
  }
  g_Registry.m_Entries = static_cast<FacilityEntry*>(grown);
  g_Registry.m_Capacity = capacity;
  return true;
}

// False only when the facility is not registered afterwards (the array could not grow).
bool Insert(uint32_t facility, const XV_ECodeDescription* table, uint32_t count, const char* name) {
  xv::LockGuard lock(&g_Registry.m_Lock);
  uint32_t index;
  // A facility that is already present keeps its old table and name and counts as success. To
  // replace them, unregister it first.
  bool present = FindFacility(facility, &index);
  if (!present && (g_Registry.m_Count + 1 <= g_Registry.m_Capacity || Grow(g_Registry.m_Count + 1))) {
    // Moves the entries from the insertion point up by one slot. The room must be secured before
    // this, as the last entry lands in slot m_Count.
    std::memmove(&g_Registry.m_Entries[index + 1], &g_Registry.m_Entries[index],
                 (g_Registry.m_Count - index) * sizeof(FacilityEntry));
    g_Registry.m_Entries[index] = FacilityEntry{facility, table, count, name};
    ++g_Registry.m_Count;
    present = true;
  }
  return present;
}

// The first entry of the table for the code, or null. An entry whose text is null still counts:
// its text is the empty one.
const XV_ECodeDescription* FindEntry(const XV_ECodeDescription* table, uint32_t length, uint32_t code) {
  // A linear search, so registered tables need not be sorted by code.
  for (uint32_t i = 0; table != nullptr && i < length; ++i) {
    if (table[i].m_Code == code) return &table[i];
  }
  return nullptr;
}

int32_t FacilityName(uint32_t facility, char* buffer, int32_t bufferSize) {
  // Held until the name is copied, so that no other thread can move or remove the entry meanwhile.
  xv::LockGuard lock(&g_Registry.m_Lock);
  uint32_t index;
  if (!FindFacility(facility, &index)) return 0;
  return ErrFillString(buffer, bufferSize, g_Registry.m_Entries[index].m_Name, kMeasure);
}

// The system's text of an error number, unchanged; a buffer too small for all of it gets nothing.
int32_t SystemMessage(uint32_t code, char* buffer, int32_t bufferSize) {
  char text[kSystemTextSize];
  size_t length = xvplat::SystemErrorText(static_cast<int32_t>(code), text, sizeof text);
  if (length == 0) return 0;
  if (buffer != nullptr) {
    // The size is positive here, because FormatError turns the buffer into null for sizes of 0 or
    // less.
    if (length + 1 > static_cast<size_t>(bufferSize)) return 0;
    std::memcpy(buffer, text, length + 1);
  }
  return static_cast<int32_t>(length) + 1;
}

int32_t Message(uint32_t facility, uint32_t code, char* buffer, int32_t bufferSize) {
  // System texts need no registry access, so this path takes no lock, and a table registered for
  // FAC_OS is not consulted.
  if (facility == FAC_OS) return SystemMessage(code, buffer, bufferSize);
  xv::LockGuard lock(&g_Registry.m_Lock);
  uint32_t index;
  const XV_ECodeDescription* entry = nullptr;
  if (FindFacility(facility, &index)) {
    entry = FindEntry(g_Registry.m_Entries[index].m_Table, g_Registry.m_Entries[index].m_TableLength, code);
  }
  if (entry == nullptr) entry = FindEntry(kCommonTable, std::size(kCommonTable), code);
  // An entry with a null text yields 1, the size of an empty string, while 0 means that no entry
  // was found.
  return entry != nullptr ? ErrFillString(buffer, bufferSize, entry->m_Text, kMeasure) : 0;
}

}  // namespace

// Sizes include the terminating zero. Without a usable buffer the result is the size needed,
// otherwise the size used: "Common" needs 7, and a buffer of 4 receives "Com" and returns 4.
int32_t ErrFillString(char* buffer, int32_t bufferSize, const char* text, int32_t textSize) {
  if (textSize < 0) textSize = text != nullptr ? static_cast<int32_t>(std::strlen(text)) + 1 : 1;
  if (buffer == nullptr || bufferSize <= 0) return textSize;
  buffer[0] = '\0';
  int32_t size = bufferSize < textSize ? bufferSize : textSize;
  if (text != nullptr && size > 0) {
    int32_t copied = 0;
    // The test for zero stops the copy when the given textSize is larger than the real text.
    while (copied < size - 1 && text[copied] != '\0') {
      buffer[copied] = text[copied];
      ++copied;
    }
    buffer[copied] = '\0';
  }
  return size;
}

int32_t FormatError(int32_t code, ErrLookupType type, char* buffer, int32_t bufferSize) {
  if (bufferSize <= 0) buffer = nullptr;
  // The sign of the result tells whether the code has the library's own layout; the magnitude is
  // the text size.
  int32_t sign = IsOwnCode(code) ? 1 : -1;
  uint32_t value = static_cast<uint32_t>(code);
  uint32_t facility = FacilityOf(value);
  int32_t result;
  switch (type) {
    case ERRLOOKUP_SEVERITY: {
      const SeverityName& name = kSeverityNames[SeverityOf(value)];
      return ErrFillString(buffer, bufferSize, name.text, name.size) * sign;
    }
    case ERRLOOKUP_FACILITY:
      result = FacilityName(facility, buffer, bufferSize);
      break;
    case ERRLOOKUP_MESSAGE:
      result = Message(facility, CodeOf(value), buffer, bufferSize);
      break;
    default:
      return -1;
  }
  // Zero cannot carry a sign, so a foreign code without a text is reported as -1.
  if (sign < 0 && result == 0) return -1;
  return result * sign;
}

int32_t RegisterFacilityErrorInfo(uint32_t facility, const XV_ECodeDescription* table, uint32_t count,
                                  const char* name) {
  // Held across both steps, so other threads see the built-ins and the new entry appear together.
  xv::LockGuard lock(&g_Registry.m_Lock);
  if (g_Registry.m_BuiltinsPending) {
    // A built-in that found no room is tried again by the next registration rather than lost.
    bool all = true;
    for (const FacilityEntry& builtin : kBuiltins) {
      // Insert stands before the && so that it still runs for the remaining built-ins after one
      // has failed.
      all = Insert(builtin.m_Facility, builtin.m_Table, builtin.m_TableLength, builtin.m_Name) && all;
    }
    g_Registry.m_BuiltinsPending = all ? 0 : 1;
  }
  Insert(facility, table, count, name);
  return 0;
}

int32_t UnRegisterFacilityErrorInfo(uint32_t facility) {
  xv::LockGuard lock(&g_Registry.m_Lock);
  uint32_t index;
  if (FindFacility(facility, &index)) {
    // With the count lowered first, the difference below is the number of entries behind the
    // removed one: 5 entries and index 1 leave 4 - 1 = 3 to move. The capacity stays.
    --g_Registry.m_Count;
    std::memmove(&g_Registry.m_Entries[index], &g_Registry.m_Entries[index + 1],
                 (g_Registry.m_Count - index) * sizeof(FacilityEntry));
  }
  return 0;
}

namespace xv {

void ErrorRegistryStartup() {
  xvplat::LockInit(&g_Registry.m_Lock, 0);
  g_Registry.m_BuiltinsPending = 1;
}

// Entering the lock before the process is copied ensures that no other thread is halfway through
// changing the array at that moment.
void ErrorRegistryHoldForCopy() { xvplat::LockEnter(&g_Registry.m_Lock); }

void ErrorRegistryReleaseAfterCopy() { xvplat::LockLeave(&g_Registry.m_Lock); }

// Sets the lock up afresh instead of leaving it; the registered entries are kept.
void ErrorRegistryResetInChild() { xvplat::LockInit(&g_Registry.m_Lock, 0); }

// Frees only the array, as the tables and names belong to whoever registered them. The lock is
// gone afterwards, so ErrorRegistryStartup must run before any further use, and it then finds an
// empty registry.
void ErrorRegistryCleanup() {
  xvplat::LockDelete(&g_Registry.m_Lock);
  MKfree(g_Registry.m_Entries);
  g_Registry.m_Entries = nullptr;
  g_Registry.m_Count = 0;
  g_Registry.m_Capacity = 0;
}

}  // namespace xv
