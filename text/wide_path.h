// Wide (UTF-16) file names turned into the UTF-8 bytes that the platform's file services take.
#ifndef XVBASE_TEXT_WIDE_PATH_H
#define XVBASE_TEXT_WIDE_PATH_H

namespace xv {

// The UTF-8 form of a terminated UTF-16 name, held for the lifetime of the object. Surrogate
// pairs become one four-byte sequence; no byte-order mark is written. Get() is null when the name
// is null or holds an unpaired surrogate (last error EINVAL, since such a name cannot be spelled
// in UTF-8) or when memory runs out (ENOMEM).
class WidePath {
 public:
  explicit WidePath(const unsigned short* name);
  ~WidePath();
  WidePath(const WidePath&) = delete;
  WidePath& operator=(const WidePath&) = delete;

  const char* Get() const { return m_Bytes; }

 private:
  char* m_Bytes;
};

}  // namespace xv

#endif
