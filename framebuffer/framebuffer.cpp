// DFrameBuffer: geometry, the two-slot lock table with its overlap rule, and the band copy.
#include "xvbase/framebuffer.h"

#include <cstring>

namespace {

constexpr int32_t kTableFull = -1;
constexpr int32_t kOverlap = -2;
constexpr int32_t kSlotCount = 2;
constexpr uint32_t kCopyAlign = 4;
// The deepest pixel the frame buffers hold: the size limits and lock arithmetic work in 32 bits.
constexpr uint32_t kMaxBitsPerPixel = 32;

// Right and bottom edges are exclusive, so columns 0 to 10 and 10 to 20 only touch and do not
// intersect. An empty rectangle intersects nothing.
bool Intersects(const RECT& a, const RECT& b) {
  int32_t left = a.left > b.left ? a.left : b.left;
  int32_t right = a.right < b.right ? a.right : b.right;
  int32_t top = a.top > b.top ? a.top : b.top;
  int32_t bottom = a.bottom < b.bottom ? a.bottom : b.bottom;
  return left < right && top < bottom;
}

// The first free slot of the table, kTableFull when both are used, or kOverlap when `overlaps`
// holds for the area of a lock in use.
template <class Overlaps>
int32_t FreeSlot(const InternalBitsData (&locks)[kSlotCount], Overlaps overlaps) {
  // The scan goes on after a free slot is found, because a later slot may hold an overlapping
  // lock, and overlap takes precedence over both other results.
  int32_t found = kTableFull;
  for (int32_t i = 0; i < kSlotCount; ++i) {
    if (locks[i].m_Flags == 0) {
      if (found == kTableFull) found = i;
    } else if (overlaps(locks[i].m_Rect)) {
      return kOverlap;
    }
  }
  return found;
}

}  // namespace

DFrameBuffer::DFrameBuffer()
    : m_Width(0), m_Height(0), m_LineByteWidth(0), m_RowStride(0), m_BPP(0), m_RowSlack(0), m_Align(0) {
  ClearLocks();
}

// Counts the slots with zero flags, that is, how many more locks fit: 2 with nothing locked, 1
// with one lock held.
int32_t DFrameBuffer::GetLockedBlocksCount() const {
  int32_t free = 0;
  for (const InternalBitsData& slot : m_Locks) free += slot.m_Flags == 0 ? 1 : 0;
  return free;
}

int32_t DFrameBuffer::GetIndex(const RECT* rect) const {
  return FreeSlot(m_Locks, [rect](const RECT& held) { return Intersects(held, *rect); });
}

// Compares rows alone: a lock on a few columns blocks the whole row.
int32_t DFrameBuffer::GetIndex(uint32_t row) const {
  int32_t y = static_cast<int32_t>(row);
  return FreeSlot(m_Locks, [y](const RECT& held) { return held.top <= y && y < held.bottom; });
}

int32_t DFrameBuffer::SlotResult(int32_t index) {
  if (index == kTableFull) return XV_FB_TOO_MANY_RECTS;
  if (index == kOverlap) return XV_FB_RECT_INTERSECTS;
  return 0;
}

int32_t DFrameBuffer::CheckRect(const RECT* rect) const {
  if (rect == nullptr) return XV_FB_INVALID_ARGUMENT;
  // The edges are tested for sign first, so the casts below see no negative value. Empty areas
  // pass, and right may equal the width because it is exclusive.
  bool inside = rect->left >= 0 && rect->top >= 0 && rect->left <= rect->right && rect->top <= rect->bottom &&
                static_cast<uint32_t>(rect->right) <= m_Width && static_cast<uint32_t>(rect->bottom) <= m_Height;
  return inside ? 0 : XV_FB_INVALID_ARGUMENT;
}

int32_t DFrameBuffer::StoreStride(uint32_t width, uint32_t height, uint32_t bpp, uint32_t align, uint32_t* stride) {
  if (width == 0 || height == 0 || bpp == 0 || align == 0) return XV_FB_INVALID_ARGUMENT;
  if (bpp > kMaxBitsPerPixel) return XV_FB_INVALID_ARGUMENT;
  if (width > INT32_MAX || height > INT32_MAX) return XV_FB_INVALID_ARGUMENT;
  uint64_t alignBits = uint64_t{align} * 8;
  uint64_t bytes = uint64_t{align} * ((alignBits + uint64_t{width} * bpp - 1) / alignBits);
  if (bytes > INT32_MAX) return XV_FB_INVALID_ARGUMENT;
  *stride = static_cast<uint32_t>(bytes);
  return 0;
}

void DFrameBuffer::SetGeometry(uint32_t width, uint32_t height, uint32_t bpp, uint32_t align, uint32_t stride) {
  m_Width = width;
  m_Height = height;
  m_BPP = bpp;
  m_Align = align;
  m_LineByteWidth = RowBytes(width, bpp);
  m_RowStride = static_cast<int32_t>(stride);
  // The stride must not be below the line's bytes, or this unsigned difference wraps. A 30-byte
  // line with a stride of 32 leaves 2.
  m_RowSlack = stride - m_LineByteWidth;
}

void DFrameBuffer::RecordLock(int32_t index, const RECT& rect, uint32_t flags, DBitsData* data) {
  // Set before the copy so that the table's record carries the index too. The flags must not be
  // zero, or the slot would still count as free.
  data->index = index;
  m_Locks[index].m_Data = *data;
  m_Locks[index].m_Rect = rect;
  m_Locks[index].m_Flags = flags;
}

void DFrameBuffer::ClearLocks() { std::memset(m_Locks, 0, sizeof m_Locks); }

int32_t DFrameBuffer::LockedBandMove(DFrameBuffer* target, DFrameBuffer* source, const RECT& band) {
  DBitsData pixels = {};
  int32_t result = target->LockRect(&band, FBLOCK_WRITE, &pixels);
  if (result < 0) return result;
  // The source gets the target's buffer description as its user buffer, so the pixels land in the
  // target's lock without a buffer in between.
  DBitsData read = pixels;
  result = source->LockRect(&band, FBLOCK_READ | FBLOCK_USERBUF, &read);
  if (result < 0) return result;  // the caller's FreeStore releases the band buffer
  // A band this frame buffer fails to store ends the copy: its pixels would be lost.
  result = target->UnlockRect(&pixels);
  source->UnlockRect(&read);
  return result;
}

int32_t DFrameBuffer::BandCopy(DFrameBuffer* source, DCallback& progress, uint32_t step, BandMover move) {
  // Copying into itself would free the pixels it is about to read.
  if (source == nullptr || source == this) return XV_FB_INVALID_ARGUMENT;
  // The old pixels are gone from here on, even if a later step fails.
  FreeStore();
  // A frame buffer over caller memory has no alignment of its own; its copy gets 32-bit rows.
  uint32_t align = source->m_Align != 0 ? source->m_Align : kCopyAlign;
  int32_t result = InitStore(source->m_Width, source->m_Height, source->m_BPP, align);
  if (result < 0) return result;
  progress.Start(m_Height, step);
  DAutoFinishCallback finish(&progress);

  uint32_t band = source->GetMaxRows(0);
  if (band == 0) band = 1;
  if (band > m_Height) band = m_Height;
  RECT rect = {0, 0, static_cast<int32_t>(m_Width), static_cast<int32_t>(band)};
  // With 10 rows and bands of 4 the passes cover rows 0-4, 4-8 and 8-10; the last band is cut to
  // the rows left.
  while (static_cast<uint32_t>(rect.top) < m_Height) {
    result = move(this, source, rect);
    if (result < 0) {
      // A failed band discards the whole store, so no partly copied image remains.
      FreeStore();
      return result;
    }
    rect.top = rect.bottom;
    uint32_t left = m_Height - static_cast<uint32_t>(rect.top);
    if (band > left) band = left;
    rect.bottom = rect.top + static_cast<int32_t>(band);
    progress.Tick(1);
  }
  return 0;
}
