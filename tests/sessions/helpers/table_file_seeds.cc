// Writes the seed corpus of the table-file fuzz target (tests/corpus/table_file_fuzz). Usage:
//   table_file_seeds DIR
// Each seed is one input of the target: a 0 byte and a whole database file with tables, or a 1
// byte (patch the built-in valid file) and a few patches.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "db/platform/exception.h"
#include "tests/sessions/support/table_file_image.h"

namespace {

bool WriteSeed(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool done = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && done;
}

std::vector<uint8_t> WholeFileSeed(const std::string& scratch,
                                   const vov::testing::TableFileShape& shape) {
  vov::testing::WriteTableFile(scratch, shape);
  std::vector<uint8_t> seed{0};
  if (FILE* f = std::fopen(scratch.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) seed.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  ::unlink(scratch.c_str());
  return seed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: table_file_seeds DIR\n");
    return 1;
  }
  const std::string dir = argv[1];
  const std::string scratch = dir + "/.scratch.vov";
  struct Whole {
    const char* name;
    vov::testing::TableFileShape shape;
  };
  const Whole wholes[] = {
      {"tables_512", {512, 6, false, true, true}},
      {"tables_512_encrypted", {512, 3, true, false, true}},
      {"tables_1024_single_user", {1024, 4, false, true, false}},
  };
  try {
    for (const Whole& w : wholes) {
      if (!WriteSeed(dir + "/" + w.name, WholeFileSeed(scratch, w.shape))) {
        std::fprintf(stderr, "cannot write %s\n", w.name);
        return 1;
      }
    }
  } catch (const vov::Exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  // Patches of the built-in file: a page header's type, a record slot, a B-tree page.
  const std::vector<std::vector<uint8_t>> patches = {
      {1, 0x80, 0x01, 0x07},                    // 512-byte pages, multi-user
      {3, 0x90, 0x03, 0xFF, 0x91, 0x03, 0x7F},  // single-user
      {5, 0x10, 0x06, 0x00, 0x00, 0x0A, 0x55},  // 1024-byte pages
      {9, 0x84, 0x05, 0xFF, 0x85, 0x05, 0xFF},  // opened single-user
  };
  for (size_t i = 0; i < patches.size(); ++i) {
    if (!WriteSeed(dir + "/patch_" + std::to_string(i), patches[i])) return 1;
  }
  return 0;
}
