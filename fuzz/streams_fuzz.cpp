// Stream operation sequences on DSizedMemoryBlock, DFixedMemoryBlock, XVIO_WriteBuffer (over a
// sized block), DMappedFile (through DTempFile) and DIStreamBlock (over a memory IStream), with
// clones where the kind shares its sizes with them, checked against a byte-vector
// model: after every operation each object's position and the data size match, reads return the
// model's bytes, a failed operation changes nothing, and the whole content is compared now and
// then. Allocation failures are injected into the memory kinds.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "runtime/allocator_layout.h"
#include "xvbase/comstream.h"
#include "xvbase/mappedfile.h"
#include "xvbase/memstream.h"
#include "xvbase/tempfile.h"
#include "xvbase/writebuffer.h"

namespace {

enum Kind { kSized, kFixed, kWriteBuffer, kMapped, kComStream, kKindCount };

constexpr size_t kMaxObjects = 3;
constexpr int64_t kMaxSize = 300000;  // beyond the mapped file's two-granularity window
constexpr int64_t kUnknown = -1;      // a position the model no longer knows

struct Model {
  std::vector<unsigned char> data;
  std::vector<int64_t> positions;  // one per stream object
};

class StreamChecker {
 public:
  explicit StreamChecker(FuzzedDataProvider& input) : m_Input(input) {}

  ~StreamChecker() {
    xv::SetAllocationFailureCountdown(-1);
    m_Objects.clear();  // before the blocks they stand on
  }

  bool Open() {
    m_Kind = static_cast<Kind>(m_Input.ConsumeIntegralInRange<int>(0, kKindCount - 1));
    switch (m_Kind) {
      case kSized: {
        auto sized = std::make_unique<DSizedMemoryBlock>();
        uint32_t size = m_Input.ConsumeIntegralInRange<uint32_t>(0, 300);
        static const int32_t granularities[] = {0, -1, -2, -3, -4, -9, 1, 7, 64, 4096};
        if (sized->Create(size, m_Input.PickValueInArray(granularities)) != size) return false;
        m_Model.data.resize(size);
        if (size > 0) std::memcpy(m_Model.data.data(), sized->GetDataPtr(), size);  // unspecified bytes
        m_Objects.push_back(std::move(sized));
        break;
      }
      case kFixed: {
        m_FixedBlock = m_Input.ConsumeBytes<unsigned char>(m_Input.ConsumeIntegralInRange<size_t>(1, 3000));
        if (m_FixedBlock.empty()) m_FixedBlock.push_back(0);
        auto fixed = std::make_unique<DFixedMemoryBlock>();
        int64_t size = static_cast<int64_t>(m_FixedBlock.size());
        FUZZ_CHECK(fixed->Create(m_FixedBlock.data(), static_cast<uint32_t>(size), XVIO_ACCESS_MASK) == size);
        m_Model.data = m_FixedBlock;
        m_Objects.push_back(std::move(fixed));
        break;
      }
      case kWriteBuffer: {
        m_Wrapped = std::make_unique<DSizedMemoryBlock>();
        if (m_Wrapped->Create(0, -2) != 0) return false;
        m_Objects.push_back(std::make_unique<XVIO_WriteBuffer>(m_Wrapped.get()));
        break;
      }
      case kComStream: {
        std::vector<unsigned char> initial = m_Input.ConsumeBytes<unsigned char>(m_Input.ConsumeIntegralInRange<size_t>(0, 2000));
        IStream* stream = SHCreateMemStream(initial.data(), static_cast<uint32_t>(initial.size()));
        if (stream == nullptr) return false;
        auto adapter = std::make_unique<DIStreamBlock>();
        int64_t opened = adapter->Create(stream, XVIO_ACCESS_MASK);
        stream->Release();  // the adapter keeps a reference of its own
        if (opened != static_cast<int64_t>(initial.size())) return false;
        m_Model.data = initial;
        m_Objects.push_back(std::move(adapter));
        break;
      }
      default: {
        auto temp = std::make_unique<DTempFile>();
        if (temp->Create(nullptr, nullptr, nullptr) != 0) return false;
        m_Objects.push_back(std::move(temp));
      }
    }
    m_Model.positions.push_back(0);
    return true;
  }

  void Run() {
    int steps = 0;
    while (m_Input.remaining_bytes() > 0) {
      size_t who = m_Input.ConsumeIntegralInRange<size_t>(0, m_Objects.size() - 1);
      Step(who);
      if (xv::InjectedAllocationFailures() > 0) xv::SetAllocationFailureCountdown(-1);
      CheckSizes();
      if (++steps % 8 == 0) CheckContent(0);
    }
    CheckContent(m_Objects.size() - 1);
  }

 private:
  int64_t Size() const { return static_cast<int64_t>(m_Model.data.size()); }

  void CheckSizes() {
    for (size_t i = 0; i < m_Objects.size(); ++i) {
      FUZZ_CHECK(m_Objects[i]->GetDataSize() == Size());
      if (m_Model.positions[i] != kUnknown) FUZZ_CHECK(m_Objects[i]->GetCurPos() == m_Model.positions[i]);
    }
  }

  // The whole content read through one object, whose position must not move.
  void CheckContent(size_t who) {
    if (m_Model.data.empty() || m_Model.positions[who] == kUnknown) return;
    std::vector<unsigned char> bytes(m_Model.data.size());
    int64_t read = m_Objects[who]->RandomRead(bytes.data(), static_cast<uint32_t>(bytes.size()), XVIO_SEEK_BEGIN, 0);
    FUZZ_CHECK(read == Size());
    FUZZ_CHECK(bytes == m_Model.data);
    FUZZ_CHECK(m_Objects[who]->GetCurPos() == m_Model.positions[who]);
  }

  // The target of the common seek rule, or -1 for a failure.
  int64_t Target(size_t who, int32_t mode, int64_t offset) const {
    int64_t base = mode == XVIO_SEEK_BEGIN ? 0 : mode == XVIO_SEEK_CURRENT ? m_Model.positions[who] : Size();
    if (mode < 0 || mode > 2) return -1;
    int64_t target = base + offset;
    return target < 0 || target > Size() ? -1 : target;
  }

  bool Growable() const { return m_Kind != kFixed; }

  // A failed operation must have been refused as a whole.
  void ExpectUnchanged(int64_t result, size_t who, int64_t position) {
    FUZZ_CHECK(result < 0);
    FUZZ_CHECK(m_Objects[who]->GetCurPos() == position);
  }

  void Written(size_t who, const unsigned char* bytes, size_t count) {
    int64_t at = m_Model.positions[who];
    if (at + static_cast<int64_t>(count) > Size()) m_Model.data.resize(at + count);
    std::copy(bytes, bytes + count, m_Model.data.begin() + at);
    m_Model.positions[who] = at + static_cast<int64_t>(count);
  }

  void Step(size_t who) {
    XVIO* stream = m_Objects[who].get();
    if (m_Model.positions[who] == kUnknown) {
      // Stranded beyond the end by another object's SetNewSize: place it again.
      FUZZ_CHECK(stream->Seek(XVIO_SEEK_BEGIN, 0) == 0);
      m_Model.positions[who] = 0;
    }
    int64_t position = m_Model.positions[who];
    switch (m_Input.ConsumeIntegralInRange<int>(0, 9)) {
      case 0: {  // Write
        size_t count = m_Input.ConsumeIntegralInRange<size_t>(0, m_Input.ConsumeBool() ? 40 : 70000);
        if (position + static_cast<int64_t>(count) > kMaxSize) count = 0;
        std::vector<unsigned char> bytes(count, static_cast<unsigned char>(m_Input.ConsumeIntegral<uint8_t>()));
        for (size_t i = 0; i < count; i += 97) bytes[i] = static_cast<unsigned char>(i / 97);
        int64_t result = stream->Write(bytes.data(), static_cast<uint32_t>(count));
        bool fits = Growable() || position + static_cast<int64_t>(count) <= Size();
        if (result < 0) {
          FUZZ_CHECK(!fits || xv::InjectedAllocationFailures() > 0);
          if (!fits) FUZZ_CHECK(XVIOCode(result) == XVIO_E_TOO_LARGE);
          ExpectUnchanged(result, who, position);
        } else {
          FUZZ_CHECK(fits && result == static_cast<int64_t>(count));
          Written(who, bytes.data(), count);
        }
        break;
      }
      case 1: {  // Read
        uint32_t count = m_Input.ConsumeIntegralInRange<uint32_t>(0, m_Input.ConsumeBool() ? 50 : 140000);
        std::vector<unsigned char> bytes(count);
        int64_t result = stream->Read(bytes.data(), count);
        if (position + count > Size()) {
          FUZZ_CHECK(XVIOCode(result) == XVIO_E_TOO_LARGE && XVIOLow(result) == Size() - position);
          ExpectUnchanged(result, who, position);
        } else {
          FUZZ_CHECK(result == count);
          FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), m_Model.data.begin() + position));
          m_Model.positions[who] = position + count;
        }
        break;
      }
      case 2: {  // Seek
        int32_t mode = m_Input.ConsumeIntegralInRange<int32_t>(-1, 3);
        int64_t offset = m_Input.ConsumeIntegralInRange<int64_t>(-Size() - 2, Size() + 2);
        int64_t target = Target(who, mode, offset);
        int64_t result = stream->Seek(mode, offset);
        if (mode < 0 || mode > 2) {
          FUZZ_CHECK(XVIOCode(result) == XVIO_E_SEEK_MODE);
        } else if (target < 0) {
          FUZZ_CHECK(XVIOCode(result) == XVIO_E_SEEK_POS);
        } else {
          FUZZ_CHECK(result == target);
          m_Model.positions[who] = target;
          break;
        }
        ExpectUnchanged(result, who, position);
        break;
      }
      case 3: {  // RandomRead
        int32_t mode = m_Input.ConsumeIntegralInRange<int32_t>(0, 2);
        int64_t offset = m_Input.ConsumeIntegralInRange<int64_t>(-Size() - 1, Size() + 1);
        uint32_t count = m_Input.ConsumeIntegralInRange<uint32_t>(0, 3000);
        int64_t target = Target(who, mode, offset);
        std::vector<unsigned char> bytes(count);
        int64_t result = stream->RandomRead(bytes.data(), count, mode, offset);
        if (target >= 0 && target + count <= Size()) {
          FUZZ_CHECK(result == count);
          FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), m_Model.data.begin() + target));
        } else {
          FUZZ_CHECK(result < 0);
        }
        FUZZ_CHECK(stream->GetCurPos() == position);
        break;
      }
      case 4: {  // SetNewSize
        int64_t size = m_Input.ConsumeIntegralInRange<int64_t>(-1, kMaxSize);
        int64_t result = stream->SetNewSize(size);
        if (!Growable()) {
          FUZZ_CHECK(XVIOCode(result) == XVIO_E_UNSUPPORTED);
        } else if (size >= 0 && result >= 0) {
          size_t old = m_Model.data.size();
          m_Model.data.resize(size);
          // Bytes that growth adds have unspecified contents: take them as they are.
          if (static_cast<size_t>(size) > old) {
            int64_t read = stream->RandomRead(m_Model.data.data() + old, static_cast<uint32_t>(size - old),
                                              XVIO_SEEK_BEGIN, static_cast<int64_t>(old));
            FUZZ_CHECK(read == size - static_cast<int64_t>(old));
          }
          // This object's position is pulled back at once; other objects' only when they next
          // move (a mapped clone, for one, notices at its next operation).
          m_Model.positions[who] = std::min(m_Model.positions[who], size);
          for (int64_t& at : m_Model.positions) {
            if (at > size) at = kUnknown;
          }
        } else {
          FUZZ_CHECK(size < 0 || xv::InjectedAllocationFailures() > 0 || m_Kind == kMapped);
          ExpectUnchanged(result, who, position);
        }
        break;
      }
      case 5: {  // Collapse keeps the data
        int64_t result = stream->Collapse();
        FUZZ_CHECK(result >= 0 || xv::InjectedAllocationFailures() > 0);
        if (result >= 0) FUZZ_CHECK(result >= Size());
        break;
      }
      case 6: {  // Clone
        // The write buffer refuses clones; adapter clones track their sizes apart by design.
        if (m_Kind == kWriteBuffer || m_Kind == kComStream || m_Objects.size() >= kMaxObjects) break;
        int64_t info = 0;
        XVIO* clone = stream->GetClonedIO(&info);
        if (clone == nullptr) {
          FUZZ_CHECK(xv::InjectedAllocationFailures() > 0 && info < 0);
          break;
        }
        FUZZ_CHECK(info == Size() && clone->IsCloneOf(stream) && clone->GetCurPos() == 0);
        m_Objects.emplace_back(clone);
        m_Model.positions.push_back(0);
        break;
      }
      case 7: {  // CopyFrom a read-only fixed block
        std::vector<unsigned char> source = m_Input.ConsumeBytes<unsigned char>(m_Input.ConsumeIntegralInRange<size_t>(1, 5000));
        if (source.empty()) break;
        DFixedMemoryBlock from;
        if (from.Create(source.data(), static_cast<uint32_t>(source.size()), XVIO_ACCESS_READ) < 0) {
          FUZZ_CHECK(xv::InjectedAllocationFailures() > 0);  // its record met the injected failure
          break;
        }
        int64_t offset = m_Input.ConsumeIntegralInRange<int64_t>(0, static_cast<int64_t>(source.size()));
        int64_t count = m_Input.ConsumeIntegralInRange<int64_t>(0, static_cast<int64_t>(source.size()) - offset);
        int64_t result = stream->CopyFrom(&from, XVIO_SEEK_BEGIN, offset, count);
        bool fits = Growable() || position + count <= Size();
        if (result < 0) {
          FUZZ_CHECK(!fits || xv::InjectedAllocationFailures() > 0);
          ExpectUnchanged(result, who, position);
        } else {
          FUZZ_CHECK(fits && result == count);
          Written(who, source.data() + offset, static_cast<size_t>(count));
        }
        FUZZ_CHECK(from.GetCurPos() == 0);
        break;
      }
      case 8: {  // An allocation failure for one of the next calls (memory kinds)
        if (m_Kind == kSized || m_Kind == kFixed) {
          xv::SetAllocationFailureCountdown(m_Input.ConsumeIntegralInRange<int64_t>(0, 2));
        }
        break;
      }
      default: {  // Drop a clone (never the last object): the others keep the storage
        if (m_Objects.size() < 2) break;
        m_Objects.erase(m_Objects.begin() + 1);
        m_Model.positions.erase(m_Model.positions.begin() + 1);
      }
    }
  }

  FuzzedDataProvider& m_Input;
  Kind m_Kind = kSized;
  Model m_Model;
  std::vector<unsigned char> m_FixedBlock;      // the caller's block behind a fixed stream
  std::unique_ptr<DSizedMemoryBlock> m_Wrapped;  // behind the write buffer
  std::vector<std::unique_ptr<XVIO>> m_Objects;  // the stream first, then its clones
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  return RunModelChecker<StreamChecker>(bytes, size);
}
