#pragma once
// A private folder under the system's temporary folder for one benchmark's files, removed with
// everything in it at the end.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vov::bench {

struct Folder {
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vov-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~Folder() { std::filesystem::remove_all(path); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  std::string path;
};

}  // namespace vov::bench
