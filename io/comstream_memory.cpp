// The memory IStream made by SHCreateMemStream: one reference-counted byte store shared by the
// stream and its clones, and a seek pointer per stream object.
#include <atomic>
#include <cstring>

#include "xvbase/allocator.h"
#include "xvbase/comstream.h"

namespace {

// Implements an in-memory IStream as two reference-counted objects: a byte store, and a stream
// object holding a position in it. SHCreateMemStream makes one of each, and Clone adds another
// stream over the same store, so a write or resize through one is seen by the others while
// positions stay separate. Writes past the end and SetSize grow the store through Resize, which is
// limited to what a 32-bit size can hold. Only the reference counts are atomic; the bytes, size
// and positions have no lock, so threads sharing a store must take turns.
constexpr uint64_t kMaxSize = UINT32_MAX;
constexpr uint32_t kMinCapacity = 256;

// The bytes shared by a memory stream and its clones. Bytes past m_Size are not kept zeroed:
// whatever extends the stream zero-fills what it uncovers.
class MemoryBytes {
 public:
  XV_DECLARE_MK_NEW_DELETE

  void AddRef() { m_Refs.fetch_add(1, std::memory_order_relaxed); }
  // Acquire-release order lets the thread that drops the last reference see what the others wrote
  // before it frees the block.
  void Release() {
    if (m_Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  uint32_t Size() const { return m_Size; }
  // Null until the first growth, and stale after a Resize that moves the block, so fetch it again
  // after resizing.
  unsigned char* Data() { return m_Data; }

  // Makes the stream `size` bytes long; new bytes are zero.
  HRESULT Resize(uint64_t size) {
    // Tested before the narrowing below, which would turn 0x100000000 into 0.
    if (size > kMaxSize) return STG_E_MEDIUMFULL;
    uint32_t newSize = static_cast<uint32_t>(size);
    if (newSize > m_Capacity && !Reserve(newSize)) return E_OUTOFMEMORY;
    // Clears bytes left by an earlier, longer size: going from 100 to 40 and then to 80 zeroes
    // bytes 40 to 79. Shrinking keeps the capacity.
    if (newSize > m_Size) std::memset(m_Data + m_Size, 0, newSize - m_Size);
    m_Size = newSize;
    return S_OK;
  }

 private:
  ~MemoryBytes() { MKfree(m_Data); }

  // Grows the block by half again at least, so that runs of small writes reallocate rarely.
  bool Reserve(uint32_t needed) {
    // Computed in 64 bits so that adding half cannot wrap. From 0, a need of 10 gives 256; from
    // 256, a need of 300 gives 384 and a need of 1000 gives 1000.
    uint64_t capacity = static_cast<uint64_t>(m_Capacity) + m_Capacity / 2;
    if (capacity < kMinCapacity) capacity = kMinCapacity;
    if (capacity < needed) capacity = needed;
    if (capacity > kMaxSize) capacity = kMaxSize;
    void* grown = MKreallocI(m_Data, static_cast<uint32_t>(capacity), MKA_KEEP);
    if (grown == nullptr) return false;
    m_Data = static_cast<unsigned char*>(grown);
    m_Capacity = static_cast<uint32_t>(capacity);
    return true;
  }

  std::atomic<uint32_t> m_Refs{1};
  unsigned char* m_Data = nullptr;
  uint32_t m_Size = 0;
  uint32_t m_Capacity = 0;
};

// A stream takes over one reference to the bytes without adding it; whoever constructs it must
// supply that reference, and the destructor drops it.
class MemoryStream final : public IStream {
 public:
  XV_DECLARE_MK_NEW_DELETE

  MemoryStream(MemoryBytes* bytes, uint64_t position) : m_Bytes(bytes), m_Position(position) {}

  uint32_t AddRef() override { return m_Refs.fetch_add(1, std::memory_order_relaxed) + 1; }

  uint32_t Release() override {
    // Kept in a local because m_Refs is gone once the object is deleted.
    uint32_t left = m_Refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) override {
    if (pcbRead != nullptr) *pcbRead = 0;
    if (pv == nullptr && cb > 0) return STG_E_INVALIDPOINTER;
    uint64_t size = m_Bytes->Size();
    // Reading at or past the end succeeds with 0 bytes, and a read across it is cut short: size
    // 100, position 90 and cb 20 give 10.
    uint64_t available = m_Position < size ? size - m_Position : 0;
    uint32_t count = available < cb ? static_cast<uint32_t>(available) : cb;
    if (count > 0) std::memcpy(pv, m_Bytes->Data() + m_Position, count);
    m_Position += count;
    if (pcbRead != nullptr) *pcbRead = count;
    return S_OK;
  }

  HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) override {
    if (pcbWritten != nullptr) *pcbWritten = 0;
    if (pv == nullptr && cb > 0) return STG_E_INVALIDPOINTER;
    // An empty write does not extend the stream, even with the position past the end.
    if (cb == 0) return S_OK;
    uint64_t end = m_Position + cb;
    if (m_Position > kMaxSize || end > kMaxSize) return STG_E_MEDIUMFULL;
    if (end > m_Bytes->Size()) {
      // Also fills a gap left by seeking past the end: size 10, position 20 and 5 bytes give size
      // 25, with bytes 10 to 19 zero. If it fails, the position and contents are unchanged.
      HRESULT grown = m_Bytes->Resize(end);
      if (grown != S_OK) return grown;
    }
    std::memcpy(m_Bytes->Data() + m_Position, pv, cb);
    m_Position = end;
    if (pcbWritten != nullptr) *pcbWritten = cb;
    return S_OK;
  }

  HRESULT Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) override {
    int64_t base;
    switch (dwOrigin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<int64_t>(m_Position); break;
      case STREAM_SEEK_END: base = m_Bytes->Size(); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    int64_t target;
    // Refuses an overflowing sum or a place before the start, such as -6 from position 5, and
    // leaves the position alone. A target past the end is accepted.
    if (__builtin_add_overflow(base, dlibMove, &target) || target < 0) return STG_E_INVALIDFUNCTION;
    m_Position = static_cast<uint64_t>(target);
    if (plibNewPosition != nullptr) *plibNewPosition = m_Position;
    return S_OK;
  }

  // Leaves the positions alone: a stream left beyond a shortened end reads 0 bytes.
  HRESULT SetSize(uint64_t libNewSize) override { return m_Bytes->Resize(libNewSize); }

  HRESULT Stat(STATSTG* pstatstg, uint32_t) override {
    if (pstatstg == nullptr) return STG_E_INVALIDPOINTER;
    // The name pointer stays null whatever the flag asks, so the caller has no name to free.
    std::memset(pstatstg, 0, sizeof *pstatstg);
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize = m_Bytes->Size();
    return S_OK;
  }

  HRESULT Clone(IStream** ppstm) override {
    if (ppstm == nullptr) return STG_E_INVALIDPOINTER;
    *ppstm = nullptr;
    MemoryStream* clone = new MemoryStream(m_Bytes, m_Position);
    if (clone == nullptr) return E_OUTOFMEMORY;
    // Added only once the clone exists, so a failed allocation leaves no count to undo.
    m_Bytes->AddRef();
    *ppstm = clone;
    return S_OK;
  }

 private:
  ~MemoryStream() { m_Bytes->Release(); }

  std::atomic<uint32_t> m_Refs{1};
  MemoryBytes* m_Bytes;
  uint64_t m_Position;
};

}  // namespace

IStream* SHCreateMemStream(const unsigned char* data, uint32_t size) {
  MemoryBytes* bytes = new MemoryBytes;
  if (bytes == nullptr) return nullptr;
  // Null data gives an empty stream whatever size says.
  uint32_t initial = data != nullptr ? size : 0;
  if (bytes->Resize(initial) != S_OK) {
    bytes->Release();
    return nullptr;
  }
  if (initial > 0) std::memcpy(bytes->Data(), data, initial);
  MemoryStream* stream = new MemoryStream(bytes, 0);
  // On success the stream owns the store's first reference; without a stream it must be dropped
  // here or the bytes would leak.
  if (stream == nullptr) bytes->Release();
  return stream;
}
