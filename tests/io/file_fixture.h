// A fresh folder per test for the file stream tests, with helpers to look at files on disk.
#ifndef XVBASE_TESTS_IO_FILE_FIXTURE_H
#define XVBASE_TESTS_IO_FILE_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

class FileFixture : public testing::Test {
 protected:
  void SetUp() override {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::filesystem::temp_directory_path() /
              ("xvbase-io-" + std::string(test->test_suite_name()) + "-" + test->name() + "-" +
               std::to_string(std::random_device{}()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }

  void WriteFile(const std::string& name, const std::vector<unsigned char>& bytes) const {
    std::ofstream out(PathOf(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<unsigned char> ReadFile(const std::string& name) const {
    std::ifstream in(PathOf(name), std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  int64_t SizeOnDisk(const std::string& name) const {
    return static_cast<int64_t>(std::filesystem::file_size(PathOf(name)));
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(PathOf(name)); }

  std::filesystem::path folder_;
};

#endif
