// Wide (UTF-16) file names turned into the UTF-8 bytes that the platform's file services take.
#ifndef XVBASE_TEXT_WIDE_PATH_H
#define XVBASE_TEXT_WIDE_PATH_H

#include <cstdint>

namespace xv {

// The UTF-8 form of a terminated UTF-16 name, held for the lifetime of the object. Surrogate
// pairs become one four-byte sequence; no byte-order mark is written. Get() is null when the name
// is null or holds an unpaired surrogate (EINVAL, since such a name cannot be spelled in UTF-8)
// or when memory runs out (ENOMEM); Error() keeps that number, which is also recorded as the
// thread's last error, as a system conversion would.
class WidePath {
 public:
  explicit WidePath(const unsigned short* name);
  ~WidePath();
  WidePath(const WidePath&) = delete;
  WidePath& operator=(const WidePath&) = delete;

  const char* Get() const { return m_Bytes; }
  // The system error number that says why Get() is null; 0 when it is not.
  int32_t Error() const { return m_Error; }

 private:
  // Records `error` as this name's failure and the thread's last error.
  void Fail(int32_t error);

  char* m_Bytes;
  int32_t m_Error;
};

}  // namespace xv

#endif
