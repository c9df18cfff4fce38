// DTempFile: the unique name in the temporary folder, created exclusively and mapped through the
// very descriptor that created it, delete-on-close.
#include <cerrno>

#include "errors/system_result.h"
#include "io/mappedfile_state.h"
#include "platform/platform.h"
#include "text/code_points.h"
#include "text/wide_path.h"
#include "xvbase/tempfile.h"

namespace {

constexpr int32_t kPrefixLength = 3;
constexpr unsigned short kPrefixFill[] = {'c', 'i', 'o'};
constexpr size_t kMaxPath = 4096;

}  // namespace

DTempFile::DTempFile() = default;

DTempFile::~DTempFile() = default;

int64_t DTempFile::Create(const unsigned short* prefix, const unsigned short* folder, DStringW* fileName) {
  Close();
  if (fileName != nullptr) fileName->Empty();

  // One more unit than the prefix keeps: a cut through a surrogate pair keeps the whole pair, since
  // half of one has no UTF-8 form and could not be part of a name.
  unsigned short units[kPrefixLength + 2] = {};
  int32_t given = 0;
  while (prefix != nullptr && given < kPrefixLength && prefix[given] != 0) {
    units[given] = prefix[given];
    ++given;
  }
  for (int32_t i = given; i < kPrefixLength; ++i) units[i] = kPrefixFill[i - given];
  bool pairCut = given == kPrefixLength && xv::IsHighSurrogate(units[kPrefixLength - 1]) &&
                 xv::IsLowSurrogate(prefix[kPrefixLength]);
  if (pairCut) units[kPrefixLength] = prefix[kPrefixLength];
  xv::WidePath prefixPath(units);
  if (prefixPath.Get() == nullptr) return XVIOFailure(RC_FROM_SYSTEM(prefixPath.Error()));

  char tempFolder[kMaxPath];
  xv::WidePath folderPath(folder != nullptr && folder[0] != 0 ? folder : nullptr);
  const char* where = folderPath.Get();
  if (where == nullptr) {
    if (folder != nullptr && folder[0] != 0) return XVIOFailure(RC_FROM_SYSTEM(folderPath.Error()));
    if (xvplat::TempFolder(tempFolder, sizeof tempFolder) == 0) return XVIOFailure(RC_FROM_SYSTEM(ENAMETOOLONG));
    where = tempFolder;
  }

  MappedFileState* state = AttachState<MappedFileState>();
  if (state == nullptr) return XVIOFailure(XVIO_E_OUT_OF_MEMORY);
  // The stream keeps the descriptor that created the file: opening the name again would let
  // whoever can rename files in the folder put another file or a link there in between.
  char path[kMaxPath];
  state->m_File = xvplat::CreateTempFile(where, prefixPath.Get(), path, sizeof path);
  if (state->m_File == nullptr) return XVIOFailure(xv::LastSystemResult());
  state->m_AccessFlags = XVIO_ACCESS_MASK;
  // A failure closes the file, which removes it.
  int64_t opened = DMappedFile::Create();
  if (opened < 0) return opened;
  if (fileName != nullptr && fileName->Append(path, -1) != 0) {
    Close();
    return XVIOFailure(XVIO_E_OUT_OF_MEMORY);
  }
  return opened;
}
