// A fresh folder per test for the file stream tests, with helpers to look at files on disk.
#ifndef XVBASE_TESTS_IO_FILE_FIXTURE_H
#define XVBASE_TESTS_IO_FILE_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"

// GoogleTest builds a new fixture object for each test, so files from one test are not seen by
// another.
class FileFixture : public testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }

  void WriteFile(const std::string& name, const std::vector<unsigned char>& bytes) const {
    // Replaces an existing file. The stream closes on return, so the size on disk is then final.
    std::ofstream out(PathOf(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // A missing file gives an empty vector, just like an empty file; Exists tells them apart.
  std::vector<unsigned char> ReadFile(const std::string& name) const {
    std::ifstream in(PathOf(name), std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  int64_t SizeOnDisk(const std::string& name) const {
    // Throws if the file is missing.
    return static_cast<int64_t>(std::filesystem::file_size(PathOf(name)));
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(PathOf(name)); }

  // Must stay above folder_, which is initialised from it.
  xvtest::ScratchFolder scratch_{"xvbase-io-"};
  const std::filesystem::path folder_ = scratch_.Path();
};

#endif
