// Helpers shared by the stream tests: filled memory streams and result-half checks.
#ifndef XVBASE_TESTS_IO_STREAM_HELPERS_H
#define XVBASE_TESTS_IO_STREAM_HELPERS_H

#include <cstdint>
#include <vector>

#include "xvbase/memstream.h"

// Bytes 0, 1, 2, ... shifted by `seed`, wrapping at 251 so that runs do not repeat on 256.
inline std::vector<unsigned char> Pattern(size_t size, unsigned seed = 0) {
  std::vector<unsigned char> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>((i + seed) % 251);
  return bytes;
}

// A sized block holding `bytes`, positioned at 0.
inline void Fill(DSizedMemoryBlock& block, const std::vector<unsigned char>& bytes) {
  block.Create(0, 0);
  if (!bytes.empty()) block.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  block.Seek(XVIO_SEEK_BEGIN, 0);
}

// The whole data of a stream, read from 0 without moving its position.
inline std::vector<unsigned char> Contents(XVIO& stream) {
  std::vector<unsigned char> bytes(static_cast<size_t>(stream.GetDataSize()));
  if (!bytes.empty()) stream.RandomRead(bytes.data(), static_cast<uint32_t>(bytes.size()), XVIO_SEEK_BEGIN, 0);
  return bytes;
}

#endif
