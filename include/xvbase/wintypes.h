/// @file
/// The Win32-shaped types and constants that the library's interface shows, defined here with
/// Windows' values so that code written against them keeps its meaning.
#ifndef XVBASE_WINTYPES_H
#define XVBASE_WINTYPES_H

#include <cstdint>

typedef int32_t BOOL;     ///< a truth value: 0 false, anything else true
typedef int32_t HRESULT;  ///< a COM-style result: negative on failure

/// @name Standard COM-style result values
/// The string classes and the COM-style streams return these; they are not codes of the
/// library's own facilities.
/// @{
constexpr HRESULT S_OK = 0;                                                        ///< done
constexpr HRESULT S_FALSE = 1;                                                     ///< done, answer no
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);                   ///< not implemented
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);                   ///< a null or empty pointer argument
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);                      ///< failed (a search found nothing)
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);               ///< memory ran out
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);                ///< an argument not accepted
constexpr HRESULT HRESULT_INSUFFICIENT_BUFFER = static_cast<HRESULT>(0x8007007Au);  ///< a buffer too small
/// @}

/// An open system object (a file, a file mapping); null when none.
typedef void* HANDLE;

/// A loaded module (the executable or a shared library). Null names the executable.
struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;  ///< a loaded module; null names the executable
typedef HINSTANCE HMODULE;       ///< the same as HINSTANCE

/// An axis-aligned rectangle covering left <= x < right, top <= y < bottom.
struct RECT {
  int32_t left;    ///< the first column
  int32_t top;     ///< the first row
  int32_t right;   ///< one past the last column
  int32_t bottom;  ///< one past the last row
};

/// The narrow operating-system version record.
struct OSVERSIONINFOA {
  uint32_t dwOSVersionInfoSize;  ///< the size of this record
  uint32_t dwMajorVersion;       ///< the system's major release number
  uint32_t dwMinorVersion;       ///< its minor release number
  uint32_t dwBuildNumber;        ///< its build or patch number
  uint32_t dwPlatformId;         ///< VER_PLATFORM_*
  char szCSDVersion[128];        ///< a zero-terminated text naming the release, possibly empty
};
/// @name Platform identities of OSVERSIONINFOA::dwPlatformId
/// @{
constexpr uint32_t VER_PLATFORM_WIN32s = 0;         ///< 16-bit Windows host
constexpr uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;  ///< Windows 9x family
constexpr uint32_t VER_PLATFORM_WIN32_NT = 2;       ///< NT-class system (what this build reports)
/// @}

/// The record behind a recursive in-process lock. Its fields belong to the platform layer: clients
/// only embed it. It holds no system resource, so an all-zero record is a valid, unused lock.
struct CRITICAL_SECTION {
  int32_t LockState;       ///< 0 free, 1 held, 2 held with sleepers
  int32_t RecursionCount;  ///< entries by the owning thread
  uintptr_t OwningThread;  ///< owner's thread identity, 0 when free
  uint32_t SpinCount;      ///< attempts before sleeping
  uint32_t Reserved;       ///< unused, 0
};

/// @name File access, share, creation and attribute values
/// The file streams take them as CreateFile does. Share modes are accepted but not enforced, and
/// of the flags only FILE_FLAG_DELETE_ON_CLOSE changes what happens.
/// @{
constexpr uint32_t GENERIC_READ = 0x80000000u;               ///< access: read
constexpr uint32_t GENERIC_WRITE = 0x40000000u;              ///< access: write
constexpr uint32_t FILE_SHARE_READ = 0x1;                    ///< share: others may read
constexpr uint32_t FILE_SHARE_WRITE = 0x2;                   ///< share: others may write
constexpr uint32_t FILE_SHARE_DELETE = 0x4;                  ///< share: others may delete or rename
constexpr uint32_t CREATE_NEW = 1;                           ///< create; fail when the file exists
constexpr uint32_t CREATE_ALWAYS = 2;                        ///< create, or empty an existing file
constexpr uint32_t OPEN_EXISTING = 3;                        ///< open; fail when the file is missing
constexpr uint32_t OPEN_ALWAYS = 4;                          ///< open, or create a missing file
constexpr uint32_t TRUNCATE_EXISTING = 5;                    ///< open and empty; needs write access
constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x1;            ///< attribute: read only
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;             ///< attribute: none other
constexpr uint32_t FILE_ATTRIBUTE_TEMPORARY = 0x100;         ///< attribute: a temporary file
constexpr uint32_t FILE_FLAG_WRITE_THROUGH = 0x80000000u;    ///< flag: write through caches
constexpr uint32_t FILE_FLAG_OVERLAPPED = 0x40000000u;       ///< flag: asynchronous transfers
constexpr uint32_t FILE_FLAG_NO_BUFFERING = 0x20000000u;     ///< flag: no system buffering
constexpr uint32_t FILE_FLAG_RANDOM_ACCESS = 0x10000000u;    ///< flag: random access expected
constexpr uint32_t FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;  ///< flag: sequential access expected
constexpr uint32_t FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;  ///< flag: the name is removed when the file closes
constexpr uint32_t FILE_BEGIN = 0;                           ///< seek origin: the beginning
constexpr uint32_t FILE_CURRENT = 1;                         ///< seek origin: the current position
constexpr uint32_t FILE_END = 2;                             ///< seek origin: the end
/// @}

#endif
