// DMappedFile's window: its placement and views (MappedFileWindow), and the stream's operations
// that are the window's alone: Seek, the protected view operations and FreeTempBuffers. Calls only
// the platform.
#include "io/mappedfile_window.h"

#include <algorithm>

#include "errors/system_result.h"
#include "io/mappedfile_state.h"
#include "platform/platform.h"
#include "xvbase/mappedfile.h"
#include "xvbase/system.h"

namespace {

// Views are not read in when mapped: the kernel's fault-around maps runs of cached pages per
// fault, which measured faster for sequential transfers than populating the whole view.
constexpr bool kPrefaultViews = false;

// The larger view that windows are cut from. A window of its own (128 KiB) costs an mmap and an
// munmap with its TLB flush every other 64 KiB call; one view per 8 MiB measured as fast as
// read(2) and pwrite for such calls.
constexpr uint32_t kBlockBytes = 8u << 20;

int64_t Granularity() { return os_AllocationGranuality; }

}  // namespace

// ---- The window -----------------------------------------------------------------------------

int64_t MappedFileWindow::StartFor(const StreamState* state, int64_t position) {
  if (state == nullptr) return 0;
  int64_t start = position / Granularity() * Granularity();
  if (state->m_TotalSize - start > Granularity()) return start;
  return start > 0 ? start - Granularity() : start;
}

void MappedFileWindow::Set(int64_t start, int64_t position) {
  DMappedFile& stream = m_Stream;
  stream.m_ViewStart = start;
  stream.m_ViewSize = XVIOClampCount(std::min<int64_t>(stream.m_WindowSize, State()->m_TotalSize - start));
  stream.m_ViewLeft = XVIOClampCount(static_cast<int64_t>(stream.m_ViewSize) - (position - start));
  stream.m_ViewGeneration = State()->m_Generation;
}

void MappedFileWindow::Place(int64_t position) {
  DMappedFile& stream = m_Stream;
  int64_t start = StartFor(stream.m_State, position);
  bool moved = start != stream.m_ViewStart;
  Set(start, position);
  if (stream.m_View != nullptr && (moved || !BlockHolds(start, stream.m_ViewSize))) stream.m_View = nullptr;
}

void MappedFileWindow::Fit() { Set(m_Stream.m_ViewStart, m_Stream.m_CurPos); }

void MappedFileWindow::Replace() {
  DMappedFile& stream = m_Stream;
  MappedFileState* state = State();
  stream.m_View = nullptr;
  if (stream.m_Block != nullptr && stream.m_BlockEpoch != state->m_FileEpoch) Unmap();
  if (stream.m_CurPos > state->m_DataSize) stream.m_CurPos = state->m_DataSize;
  Place(stream.m_CurPos);
}

int64_t MappedFileWindow::Map(int64_t position) {
  DMappedFile& stream = m_Stream;
  if (!xvio::IsMappedOpen(stream.m_State)) return XVIOFailure(XVIO_E_NOT_INITIALISED);
  Place(position);
  // The bytes left count from the position, also when the caller named another place.
  Fit();
  if (stream.m_View != nullptr) return 0;
  int64_t start = stream.m_ViewStart;
  uint32_t size = stream.m_ViewSize;
  if (!BlockHolds(start, size) && !MapBlock(start, size)) return XVIOCodePair(xv::LastSystemResult(), XVIO_E_FAILURE);
  stream.m_View = stream.m_Block + (start - stream.m_BlockStart);
  return 0;
}

void MappedFileWindow::Unmap() {
  DMappedFile& stream = m_Stream;
  stream.m_View = nullptr;
  if (stream.m_Block == nullptr) return;
  xvplat::UnmapView(stream.m_Block, stream.m_BlockSize);
  stream.m_Block = nullptr;
  stream.m_BlockStart = 0;
  stream.m_BlockSize = 0;
}

void MappedFileWindow::Clear() {
  m_Stream.m_CurPos = 0;
  m_Stream.m_ViewStart = 0;
  m_Stream.m_ViewSize = 0;
  m_Stream.m_ViewLeft = 0;
}

bool MappedFileWindow::BlockHolds(int64_t start, uint32_t size) const {
  const DMappedFile& stream = m_Stream;
  return stream.m_Block != nullptr && stream.m_BlockEpoch == State()->m_FileEpoch && start >= stream.m_BlockStart &&
         start + size <= stream.m_BlockStart + stream.m_BlockSize;
}

bool MappedFileWindow::MapBlock(int64_t start, uint32_t size) {
  DMappedFile& stream = m_Stream;
  Unmap();
  MappedFileState* state = State();
  // Windows begin on granularity boundaries within the block's first kBlockBytes, so the block
  // reaches one window further to hold the last of them whole. It may reach past the end of the
  // file: windows never do, and the block serves them as the file grows.
  int64_t blockStart = start / kBlockBytes * kBlockBytes;
  uint32_t length = kBlockBytes + stream.m_WindowSize;
  void* view = xvplat::MappingWideView(state->m_Mapping, static_cast<uint64_t>(blockStart), length);
  if (view == nullptr) {
    // Short of address space: the window alone.
    blockStart = start;
    length = size;
    view = xvplat::MappingView(state->m_Mapping, static_cast<uint64_t>(start), size, kPrefaultViews);
    if (view == nullptr) return false;
  }
  stream.m_Block = static_cast<unsigned char*>(view);
  stream.m_BlockStart = blockStart;
  stream.m_BlockSize = length;
  stream.m_BlockEpoch = state->m_FileEpoch;
  return true;
}

// ---- The stream's window operations ---------------------------------------------------------

int64_t DMappedFile::Seek(int32_t mode, int64_t offset) {
  int64_t check = xvio::CheckMappedOpen(m_State, 0);
  if (check < 0) return check;
  MappedFileWindow window(*this);
  window.Refresh();
  int64_t target = SeekTarget(mode, offset, m_State->m_DataSize);
  if (target < 0) return target;
  window.MoveTo(target);
  return target;
}

int64_t DMappedFile::GetMapStart(int64_t pos) const { return MappedFileWindow::StartFor(m_State, pos); }

int64_t DMappedFile::MapViewAt(int64_t pos) {
  int64_t mapped = MappedFileWindow(*this).Map(pos);
  return mapped < 0 ? mapped : m_ViewLeft;
}

void DMappedFile::UnMapView() { MappedFileWindow(*this).Unmap(); }

int64_t DMappedFile::FreeTempBuffers() {
  UnMapView();
  MKfree(m_Staging);
  m_Staging = nullptr;
  return 0;
}
