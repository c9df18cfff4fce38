// The window of a mapped file stream: where in the file it lies and how far into it the position
// is, its view, and the larger view that successive views are cut from. One type holds all the
// arithmetic of it; the stream's opening, its transfers, growth and Collapse move the window
// through it, and transfers step it on directly.
#ifndef XVBASE_IO_MAPPEDFILE_WINDOW_H
#define XVBASE_IO_MAPPEDFILE_WINDOW_H

#include <cstdint>

#include "io/mappedfile_state.h"
#include "xvbase/mappedfile.h"

// Works on the stream's own fields: m_ViewStart, m_View, m_ViewSize, m_WindowSize and m_ViewLeft,
// which derived classes see, and the private ones of the larger view. Between operations they
// describe the window that holds the position, for the mapping that the stream last saw (the
// view may be null: it is mapped lazily).
class MappedFileWindow {
 public:
  explicit MappedFileWindow(DMappedFile& stream) : m_Stream(stream) {}

  // The offset at which the window holding `position` begins in the stream with this record: the
  // granularity boundary at or below it, one granularity earlier when at most one granularity of
  // the mapping lies beyond; 0 without a record.
  static int64_t StartFor(const StreamState* state, int64_t position);
  // Places the window for `position`, fields only: a window that moved or changed size loses its
  // view (the larger view stays for the next one). The stream has a record.
  void Place(int64_t position);
  // Moves the position to `position` and places the window for it.
  void MoveTo(int64_t position) {
    Place(position);
    m_Stream.m_CurPos = position;
  }
  // Fits the window's length and the bytes left in it to the mapping's length and the position,
  // without moving it (after the mapping or the data size changed).
  void Fit();
  // Takes up another clone's change of the mapping since the window was placed, before the
  // stream works on the open file.
  void Refresh() {
    if (IsStale()) Replace();
  }
  // Maps the view of the window holding `position` (placing it there) unless one is mapped:
  // 0, or the code pair (system, XVIO_E_FAILURE) with no view.
  int64_t Map(int64_t position);
  int64_t Map() { return m_Stream.m_View != nullptr ? 0 : Map(m_Stream.m_CurPos); }
  // The view's byte at the position (a view is mapped).
  unsigned char* At() const { return m_Stream.m_View + (m_Stream.m_ViewSize - m_Stream.m_ViewLeft); }
  // Moves the position n bytes on within the window, n below the bytes left in it.
  void Advance(uint32_t n) {
    m_Stream.m_ViewLeft -= n;
    m_Stream.m_CurPos += n;
  }
  // Moves the position n bytes on, to at most the data size, and places the window for it as a
  // seek there does: the new position. After another clone's change of the mapping (a source read
  // by CopyFrom may cause one) the full seek checks the step.
  int64_t StepOn(int64_t n) {
    if (IsStale()) return m_Stream.Seek(XVIO_SEEK_CURRENT, n);
    MoveTo(m_Stream.m_CurPos + n);
    return m_Stream.m_CurPos;
  }
  // Marks the window as placed for the mapping as it is now, after this very stream changed the
  // record in a way that leaves its own window right (a cut of the data size).
  void Accept() { m_Stream.m_ViewGeneration = State()->m_Generation; }
  // The view goes; the larger view stays for the next one.
  void DropView() { m_Stream.m_View = nullptr; }
  // The view and the larger view go.
  void Unmap();
  // No window, as after Close: the position and the window's fields become 0 (the views are
  // gone already).
  void Clear();

 private:
  MappedFileState* State() const { return xvio::MappedRecord(m_Stream.m_State); }
  bool IsStale() const { return m_Stream.m_ViewGeneration != State()->m_Generation; }
  // Sets the window's fields for a window at `start` and the position `position` in it, for the
  // mapping as it is now.
  void Set(int64_t start, int64_t position);
  // Refresh's work: drops the view (and the larger view when the file changed), pulls a position
  // beyond the end back to the data size and places the window again.
  void Replace();
  // True when the larger view holds [start, start + size) of the current file.
  bool BlockHolds(int64_t start, uint32_t size) const;
  // Maps a larger view holding [start, start + size); false with the system error when neither it
  // nor a view of exactly that range can be mapped.
  bool MapBlock(int64_t start, uint32_t size);

  DMappedFile& m_Stream;
};

#endif
