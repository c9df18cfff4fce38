// The pool's threads pick submitted pieces in order under one mutex; a piece is long work (about
// a mebibyte to compress), so the mutex is never held for long.
#include "tools/piece_pool.h"

#include <chrono>

#include "tools/commands.h"
#include "tools/signals.h"

namespace xvtool {

namespace {

constexpr auto kSignalPoll = std::chrono::milliseconds(50);

}  // namespace

PiecePool::PiecePool(uint32_t threads, uint32_t pieces, Work work)
    : m_Work(std::move(work)), m_Pieces(pieces), m_Done(pieces, false) {
  for (uint32_t i = 0; i < threads; ++i) m_Threads.emplace_back([this] { Run(); });
}

PiecePool::~PiecePool() {
  {
    std::lock_guard<std::mutex> hold(m_Mutex);
    // Set under the mutex, so that a thread cannot test the condition, miss the notification and
    // then sleep for good, which would hang the joins below.
    m_Stopped = true;
    m_Submitted.notify_all();
  }
  for (std::thread& thread : m_Threads) thread.join();
}

void PiecePool::Run() {
  PieceDeflater deflater;
  std::unique_lock<std::mutex> hold(m_Mutex);
  for (;;) {
    m_Submitted.wait(hold, [this] { return m_Stopped || m_Picked < m_SubmitCount; });
    if (m_Stopped) return;
    // The counters only grow and the remainder gives the slot: with 10 pieces, pick 23 works slot
    // 3, where Acquire placed submission 23.
    const size_t slot = static_cast<size_t>(m_Picked++ % m_Pieces.size());
    Piece& piece = m_Pieces[slot];
    hold.unlock();
    // Runs without the mutex: the caller reads the piece only after seeing m_Done set under it.
    // After a signal, picked pieces are still marked done, with kToolAborted.
    piece.status = Interrupted() ? kToolAborted : m_Work(piece, deflater);
    hold.lock();
    m_Done[slot] = true;
    m_Worked.notify_all();
  }
}

Piece* PiecePool::Acquire(const Take& take, int32_t& status) {
  status = 0;
  if (m_SubmitCount - m_Taken == m_Pieces.size()) {
    const int32_t taken = TakeOldest(take, true);
    if (taken < 0) {
      status = taken;
      return nullptr;
    }
  }
  Piece& piece = m_Pieces[static_cast<size_t>(m_SubmitCount % m_Pieces.size())];
  piece.status = 0;
  piece.final = false;
  return &piece;
}

void PiecePool::Submit(Piece* piece) {
  std::lock_guard<std::mutex> hold(m_Mutex);
  // Cleared before the count goes up, or the flag left from the slot's previous use would pass for
  // this piece's.
  m_Done[static_cast<size_t>(piece - m_Pieces.data())] = false;
  ++m_SubmitCount;
  m_Submitted.notify_one();
}

int32_t PiecePool::TakeBack(const Take& take, bool all) {
  while (m_Taken < m_SubmitCount) {
    const int32_t taken = TakeOldest(take, all);
    if (taken <= 0) return taken;
  }
  return 0;
}

int32_t PiecePool::TakeOldest(const Take& take, bool wait) {
  const size_t slot = static_cast<size_t>(m_Taken % m_Pieces.size());
  {
    std::unique_lock<std::mutex> hold(m_Mutex);
    while (!m_Done[slot]) {
      if (!wait) return 0;
      if (Interrupted()) return kToolAborted;
      // The signal handler does not notify this condition, so the wait is cut to 50 ms to look at
      // the flag again.
      m_Worked.wait_for(hold, kSignalPoll);
    }
  }
  Piece& piece = m_Pieces[slot];
  // Counted before the status is looked at, so a failed piece is not taken a second time.
  ++m_Taken;
  if (piece.status != 0) return piece.status;
  const int32_t status = take(piece);
  return status != 0 ? status : 1;
}

}  // namespace xvtool
