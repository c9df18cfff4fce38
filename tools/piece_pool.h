// Pieces of a stream worked on by a pool of threads and taken back in their order: the caller
// fills a free piece, submits it, and takes the pieces back oldest first once they are worked.
// A fixed number of pieces exists, so memory stays bounded however long the stream is.
#ifndef XVTOOL_PIECE_POOL_H
#define XVTOOL_PIECE_POOL_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/deflate_piece.h"

namespace xvtool {

struct Piece {
  // Set by the caller before Submit.
  uint64_t index = 0;  // the piece's place in the stream, 0 first
  uint32_t row = 0;    // the first row the piece holds
  uint32_t rows = 0;   // whole rows it holds, or 0 for a part of one row
  uint32_t segment = 0;  // for a part of a row: which part
  bool final = false;  // the stream's last piece
  std::vector<uint8_t> input;
  // Set by the work.
  std::vector<uint8_t> stream;  // the stream's bytes that the piece holds
  std::vector<uint8_t> output;  // the same compressed
  uint32_t adler = 0;           // of `stream`
  int32_t status = 0;           // 0 or the work's failure
};

class PiecePool {
 public:
  // Works a piece on a pool thread: 0 or a failure code.
  using Work = std::function<int32_t(Piece& piece, PieceDeflater& deflater)>;
  // Takes a worked piece back on the caller's thread: 0 or a failure code.
  using Take = std::function<int32_t(Piece& piece)>;

  // `threads` threads over `pieces` pieces (at least one more than threads keeps all busy).
  PiecePool(uint32_t threads, uint32_t pieces, Work work);
  // Stops the threads; pieces not taken back are dropped.
  ~PiecePool();
  PiecePool(const PiecePool&) = delete;
  PiecePool& operator=(const PiecePool&) = delete;

  // A free piece to fill. When every piece is in use, the oldest is waited for and taken back
  // first. Null when that fails (its failure in `status`) or a signal arrives (kToolAborted).
  Piece* Acquire(const Take& take, int32_t& status);
  // Hands the piece from Acquire to the threads.
  void Submit(Piece* piece);
  // Takes back the worked pieces at the head in order; with `all`, waits until every submitted
  // piece is taken back. The first failure of a piece or of `take`, kToolAborted on a signal.
  int32_t TakeBack(const Take& take, bool all);

 private:
  void Run();
  // Takes back the oldest piece when it is worked (or, with `wait`, once it is): 1 when one was
  // taken, 0 when none could be, or a failure code.
  int32_t TakeOldest(const Take& take, bool wait);

  Work m_Work;
  std::vector<Piece> m_Pieces;
  std::vector<std::thread> m_Threads;
  std::mutex m_Mutex;
  std::condition_variable m_Submitted;
  std::condition_variable m_Worked;
  std::vector<bool> m_Done;  // per piece slot: worked since submitted
  uint64_t m_Taken = 0;       // pieces taken back
  uint64_t m_Picked = 0;      // pieces a thread has started
  uint64_t m_SubmitCount = 0;  // pieces submitted
  bool m_Stopped = false;
};

}  // namespace xvtool

#endif
