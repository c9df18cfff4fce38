// The Win32-shaped types and constants that the library's interface shows, defined here with
// Windows' values so that code written against them keeps its meaning.
#ifndef XVBASE_WINTYPES_H
#define XVBASE_WINTYPES_H

#include <cstdint>

typedef int32_t BOOL;
typedef int32_t HRESULT;

// Standard COM-style result values.
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT HRESULT_INSUFFICIENT_BUFFER = static_cast<HRESULT>(0x8007007Au);

// An open system object (a file, a file mapping); null when none.
typedef void* HANDLE;

// A loaded module (the executable or a shared library). Null names the executable.
struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;

// An axis-aligned rectangle covering left <= x < right, top <= y < bottom.
struct RECT {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// The narrow operating-system version record.
struct OSVERSIONINFOA {
  uint32_t dwOSVersionInfoSize;
  uint32_t dwMajorVersion;
  uint32_t dwMinorVersion;
  uint32_t dwBuildNumber;
  uint32_t dwPlatformId;
  char szCSDVersion[128];
};
constexpr uint32_t VER_PLATFORM_WIN32s = 0;
constexpr uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr uint32_t VER_PLATFORM_WIN32_NT = 2;

// The record behind a recursive in-process lock. Its fields belong to the platform layer: clients
// only embed it. It holds no system resource, so an all-zero record is a valid, unused lock.
struct CRITICAL_SECTION {
  int32_t LockState;       // 0 free, 1 held, 2 held with sleepers
  int32_t RecursionCount;  // entries by the owning thread
  uintptr_t OwningThread;  // owner's thread identity, 0 when free
  uint32_t SpinCount;      // attempts before sleeping
  uint32_t Reserved;
};

// File access, share, creation and attribute values.
constexpr uint32_t GENERIC_READ = 0x80000000u;
constexpr uint32_t GENERIC_WRITE = 0x40000000u;
constexpr uint32_t FILE_SHARE_READ = 0x1;
constexpr uint32_t FILE_SHARE_WRITE = 0x2;
constexpr uint32_t FILE_SHARE_DELETE = 0x4;
constexpr uint32_t CREATE_NEW = 1;
constexpr uint32_t CREATE_ALWAYS = 2;
constexpr uint32_t OPEN_EXISTING = 3;
constexpr uint32_t OPEN_ALWAYS = 4;
constexpr uint32_t TRUNCATE_EXISTING = 5;
constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr uint32_t FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr uint32_t FILE_FLAG_OVERLAPPED = 0x40000000u;
constexpr uint32_t FILE_FLAG_NO_BUFFERING = 0x20000000u;
constexpr uint32_t FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
constexpr uint32_t FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
constexpr uint32_t FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
constexpr uint32_t FILE_BEGIN = 0;
constexpr uint32_t FILE_CURRENT = 1;
constexpr uint32_t FILE_END = 2;

#endif
