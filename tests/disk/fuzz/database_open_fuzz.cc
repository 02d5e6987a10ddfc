// Opens database files made of random and mutated header bytes, then reads, allocates, frees and
// commits pages in them. Engine exceptions are the expected answer to damage; anything else (a
// crash, a hang, a sanitizer report, another exception) is a fault.
//
// Input: byte 0 chooses the shape. Even: the rest is the whole file. Odd: the rest is a list of
// (offset, value) patches, 3 bytes each, applied to a small valid database with two pages.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "db/disk/disk_constants.h"
#include "db/disk/disk_page_manager.h"
#include "db/disk/free_space_manager.h"
#include "db/platform/exception.h"

namespace {

std::string FuzzPath() { return "/tmp/vov-open-fuzz-" + std::to_string(::getpid()) + ".vov"; }

const std::vector<uint8_t>& ValidImage() {
  static const std::vector<uint8_t> image = [] {
    std::string path = FuzzPath();
    {
      vov::DiskPageManager pm;
      pm.CreateAndOpenDatabase(path, {}, 512, 2);
      vov::Page* a = pm.AddPage(0, 10);
      vov::Page* b = pm.AddPage(0, 6);
      a->SetNextPageNo(b->PageNo());
      pm.PutPage(a);
      pm.PutPage(b);
      pm.ApplyChanges(0);
    }
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      int c;
      while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
      std::fclose(f);
    }
    return bytes;
  }();
  return image;
}

void Exercise(const std::string& path) {
  vov::DiskPageManager pm;
  bool read_only = false, repair = false;
  try {
    pm.OpenDatabase(path, {"fuzz", vov::CryptoAlgorithm::Rijndael_128}, &read_only, &repair, false,
                    true);
  } catch (const vov::Exception&) {
    return;
  }
  try {
    int32_t total = pm.GetPageCount();
    for (int32_t no = 0; no < total && no < 32; ++no) {
      try {
        if (pm.FreeSpaceManager()->IsSystemPage(no)) continue;
        vov::Page* p = pm.GetPage(0, no, vov::kAnyPageType, true);
        pm.PutPage(p);
      } catch (const vov::Exception&) {
      }
    }
    vov::Page* fresh = pm.AddPage(0, 10);
    int32_t fresh_no = fresh->PageNo();
    pm.PutPage(fresh);
    pm.ApplyChanges(0);
    pm.RemovePage(0, fresh_no);
    pm.ApplyChanges(0);
    pm.TruncateDatabase();
  } catch (const vov::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  std::vector<uint8_t> file;
  if ((data[0] & 1) == 0) {
    file.assign(data + 1, data + size);
  } else {
    file = ValidImage();
    for (size_t i = 1; i + 2 < size; i += 3) {
      size_t offset = (size_t{data[i]} | (size_t{data[i + 1]} << 8)) % (file.size() + 1);
      if (offset == file.size()) {
        file.push_back(data[i + 2]);
      } else {
        file[offset] = data[i + 2];
      }
    }
  }
  std::string path = FuzzPath();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  Exercise(path);
  ::unlink(path.c_str());
  return 0;
}
