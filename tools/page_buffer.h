// A zero-filled buffer on a page for the bytes that xvtool moves between files and frame buffers:
// the kernel's copies into a buffer a few bytes past a page boundary run at a fraction of their speed.
#ifndef XVTOOL_PAGE_BUFFER_H
#define XVTOOL_PAGE_BUFFER_H

#include <cstddef>
#include <cstdlib>
#include <cstring>

class PageBuffer {
 public:
  static constexpr size_t kPage = 4096;

  // data() is null when `bytes` is 0 or the memory cannot be had.
  explicit PageBuffer(size_t bytes)
      : m_Bytes(bytes == 0 || bytes > SIZE_MAX - kPage ? nullptr
                                                       : static_cast<unsigned char*>(
                                                             std::aligned_alloc(kPage, (bytes + kPage - 1) / kPage * kPage))) {
    if (m_Bytes != nullptr) std::memset(m_Bytes, 0, bytes);
  }
  ~PageBuffer() { std::free(m_Bytes); }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  unsigned char* data() const { return m_Bytes; }

 private:
  unsigned char* m_Bytes;
};

#endif
