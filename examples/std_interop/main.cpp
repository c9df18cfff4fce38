// Uses the library through standard C++ types: a failed open as std::error_code compared with
// std::errc, a word count in containers kept in the library's pools, and DStringW text seen as
// std::u16string_view.
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "xvbase.h"
#include "xvbase/std.h"

namespace {

using PoolString = std::basic_string<char, std::char_traits<char>, xvbase::Allocator<char>>;
using WordCounts = std::map<PoolString, int, std::less<>, xvbase::Allocator<std::pair<const PoolString, int>>>;

// Opens a file for reading; the failure comes back as a standard error code.
std::error_code OpenForReading(DReadWriteFile& file, const char* name) {
  return xvbase::stream_error_code(file.Create(name, OPEN_EXISTING, XVIO_ACCESS_READ, FILE_SHARE_READ, 0));
}

}  // namespace

int main() {
  DReadWriteFile file;
  std::error_code error = OpenForReading(file, "/nonexistent/xvbase-example.txt");
  if (error != std::errc::no_such_file_or_directory) return 1;
  std::printf("opening a missing file: %s (category %s)\n", error.message().c_str(), error.category().name());

  WordCounts counts;
  std::vector<PoolString, xvbase::Allocator<PoolString>> words;
  std::string_view text = "the pools hold the words and the counts of the words";
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    words.emplace_back(text.substr(start, end - start));
    ++counts[words.back()];
    start = end + 1;
  }
  std::printf("%zu words, \"the\" %d times, \"words\" %d times\n", words.size(), counts.find("the")->second,
              counts.find("words")->second);

  DStringW title = xvbase::make_dstringw(u"Frame buffers");
  xvbase::append(title, u" and streams");
  std::u16string_view seen = xvbase::view(title);  // the string's own buffer, not a copy
  if (title != u"Frame buffers and streams" || seen.find(u"streams") != 18) return 1;
  std::printf("DStringW of %zu units ends with \"%s\"\n", seen.size(),
              std::string(seen.end() - 7, seen.end()).c_str());
  return 0;
}
