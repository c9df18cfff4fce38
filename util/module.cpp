// Module paths and the library loader: the platform's module services with wide names.
#include "xvbase/module.h"

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "text/wide_path.h"

namespace {

constexpr uint32_t kFirstPathBytes = 522;   // room of 261 units, the first guess
constexpr uint32_t kMaxPathBytes = 1u << 20;  // far beyond any path the system reports
constexpr unsigned short kSeparator = '/';

// The module's path as UTF-8 in a buffer from MKallocI (the caller frees it), or null. The
// buffer doubles until the whole path fits.
char* ModulePathBytes(HINSTANCE module, size_t* length) {
  for (uint32_t size = kFirstPathBytes; size <= kMaxPathBytes; size *= 2) {
    char* buffer = static_cast<char*>(MKallocI(size, MKA_AUTO));
    if (buffer == nullptr) return nullptr;
    *length = xvplat::ModuleFileName(module, buffer, size);
    if (*length != 0) return buffer;
    MKfree(buffer);
  }
  return nullptr;
}

// How the look-up of a relative name in the module's folder ended.
enum class FolderLoad {
  kDone,      // loaded, or a file of that name is there and cannot be loaded (*loaded null)
  kAbsent,    // the folder holds no such file
  kNoFolder,  // the module's folder is not known
};

// Loads folder-of-module/name into *loaded.
FolderLoad LoadFromModuleFolder(HINSTANCE module, const char* name, HINSTANCE* loaded) {
  *loaded = nullptr;
  size_t length = 0;
  char* folder = ModulePathBytes(module, &length);
  char* cut = folder == nullptr ? nullptr : std::strrchr(folder, '/');
  size_t folderLength = cut == nullptr ? 0 : static_cast<size_t>(cut - folder) + 1;
  if (folderLength == 0) {
    MKfree(folder);
    return FolderLoad::kNoFolder;
  }
  size_t nameLength = std::strlen(name);
  char* full = static_cast<char*>(MKallocI(static_cast<uint32_t>(folderLength + nameLength + 1), MKA_AUTO));
  FolderLoad outcome = FolderLoad::kDone;
  if (full == nullptr) {
    xvplat::SetLastError(ENOMEM);
  } else {
    std::memcpy(full, folder, folderLength);
    std::memcpy(full + folderLength, name, nameLength + 1);
    *loaded = xvplat::ModuleLoad(full);
    if (*loaded == nullptr && xvplat::LastError() == ENOENT) outcome = FolderLoad::kAbsent;
  }
  MKfree(full);
  MKfree(folder);
  return outcome;
}

// A marker inside this library's own image.
const char g_LibraryAnchor = 0;

}  // namespace

DStringW GetModuleFilePath(HINSTANCE module) {
  size_t length = 0;
  char* path = ModulePathBytes(module, &length);
  if (path == nullptr) return DStringW();
  DStringW result(path, static_cast<int32_t>(length));
  MKfree(path);
  return result;
}

DStringW GetModuleDirectoryPath(HINSTANCE module) {
  DStringW path = GetModuleFilePath(module);
  int32_t separator = path.IsEmpty() ? -1 : path.FindRevert(kSeparator, 0);
  if (separator <= 0) {
    path.Free();
    return path;
  }
  path.Delete(separator, static_cast<int32_t>(path.GetLength()) - separator);
  return path;
}

HINSTANCE SecureLoadLibrary(const unsigned short* libFileName, HINSTANCE module) {
  xv::WidePath name(libFileName);
  if (name.Get() == nullptr) return nullptr;
  if (name.Get()[0] != '/') {
    HINSTANCE loaded;
    FolderLoad outcome = LoadFromModuleFolder(module, name.Get(), &loaded);
    // A file that is there but cannot be loaded is not swapped for another of that name.
    if (outcome == FolderLoad::kDone) return loaded;
    // A relative name with a separator is a path from the module's folder, as it would be from the
    // current directory: it names no file anywhere else. A plain name goes on to the system search.
    if (outcome == FolderLoad::kAbsent && std::strchr(name.Get(), '/') != nullptr) return nullptr;
  }
  return xvplat::ModuleLoad(name.Get());
}

BOOL FreeLoadedLibrary(HINSTANCE module) { return xvplat::ModuleRelease(module) ? 1 : 0; }

void* GetModuleSymbol(HINSTANCE module, const char* name) {
  if (name == nullptr) return nullptr;
  return xvplat::ModuleSymbol(module, name);
}

HINSTANCE GetModuleHandleOfAddress(const void* address) { return xvplat::ModuleOfAddress(address); }

HINSTANCE GetXVBaseModuleHandle() { return xvplat::ModuleOfAddress(&g_LibraryAnchor); }
