// How many views of a file the process maps now, from /proc/self/maps: tests check with it that
// nothing keeps a view of a file once the object that mapped it has let go.
#ifndef XVBASE_TESTS_SUPPORT_MAPPED_VIEWS_H
#define XVBASE_TESTS_SUPPORT_MAPPED_VIEWS_H

#include <filesystem>
#include <fstream>
#include <string>

namespace xvtest {

inline int ViewsOf(const std::string& file) {
  std::string path = std::filesystem::canonical(file).string();
  std::ifstream maps("/proc/self/maps");
  int views = 0;
  for (std::string line; std::getline(maps, line);) {
    if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0) ++views;
  }
  return views;
}

}  // namespace xvtest

#endif
