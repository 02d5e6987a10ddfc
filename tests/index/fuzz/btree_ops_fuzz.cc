// Random operation sequences on a record index with a cut text column, checked against a
// sorted model after every operation batch: the scan order, every search, and the integrity
// check. Any difference, crash or sanitizer report is a fault.
//
// Input: byte 0 chooses the text column (bit 0 descending, bit 1 case-insensitive, bit 2 wide),
// then a list of 3-byte operations (kind, a, b). Kinds 0-5 insert (text choice a, number b),
// 6-8 delete the entry at model position a, 9 searches it, 10 commits, 11 cancels.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/disk/page_manager.h"
#include "db/engine/field_def.h"
#include "db/engine/index_def.h"
#include "db/index/btree_record_index.h"
#include "db/platform/exception.h"
#include "db/platform/text_utf8.h"

namespace {

using Reference = std::vector<uint8_t>;

// Keeps page images in a map from page number to 256 bytes. Writes store a copy of the page and
// reads copy it back, so uncommitted changes live only in the base class's page buffers.
class FuzzPageManager : public vov::PageManager {
 public:
  FuzzPageManager() { SetPageGeometry(256, 0); }
  void InternalAddPage(vov::Page& page) override {
    // Numbers come from a counter that is never reset, so a removed page number is never handed
    // out again.
    page.SetPageNo(next_++);
    page.AllocPageBuffer();
    ++page_count_;
  }
  void InternalRemovePage(int32_t page_no) override {
    images_.erase(page_no);
    --page_count_;
  }
  bool InternalReadPage(vov::Page& page) override {
    auto it = images_.find(page.PageNo());
    // A page that was never written cannot be read.
    if (it == images_.end()) return false;
    page.AllocPageBuffer();
    std::memcpy(page.Buffer(), it->second.data(), it->second.size());
    return true;
  }
  void InternalWritePage(vov::Page& page) override {
    images_[page.PageNo()].assign(page.Buffer(), page.Buffer() + PageSize());
  }

 private:
  std::map<int32_t, std::vector<uint8_t>> images_;
  int32_t next_ = 0;
};

class Records : public vov::IndexRecordReader {
 public:
  // Finds the record bytes by the full 6-byte reference; the first argument is ignored.
  bool ReadRecordForIndex(int32_t, const uint8_t* reference, uint8_t* buffer) override {
    auto it = map.find(Reference(reference, reference + 6));
    if (it == map.end()) return false;
    std::memcpy(buffer, it->second.data(), it->second.size());
    return true;
  }
  // Entries are never erased, so records removed from the model and brought back by a cancel still
  // have their bytes.
  std::map<Reference, std::vector<uint8_t>> map;
};

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "fault: %s\n", what);
  // Aborting makes the fuzzer record the input as a crash.
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kTexts[] = {"",
                                       "a",
                                       "aaaaaaaaaaaaaaaaaaa",
                                       "aaaaaaaaaaaaaaaaaaabzz",
                                       "aaaaaaaaaaaaaaaaaaa\xC5\x91zz",
                                       "aaaaaaaaaaaaaaaaaaaab",
                                       "aaaaaaaaaaaaaaaaaaaaB",
                                       "aaaaaaaaaaaaaaaaa\xF0\x9F\x94\x94x",
                                       "aaaaaaaa\xF0\x9F\x94\x94x",
                                       "b"};
  // Without the shape byte there is nothing to run.
  if (size == 0) return 0;
  const uint8_t shape = data[0];
  ++data;
  --size;
  const bool wide = (shape & 4) != 0;
  vov::FieldDefs fields;
  vov::FieldDef* s = fields.AddCreated();
  s->SetName("s");
  // The text column holds 30 characters, stored as 16-bit units when wide.
  s->SetFieldDefDataType(wide ? vov::AdvancedFieldType::WideString : vov::AdvancedFieldType::String,
                         30);
  vov::FieldDef* k = fields.AddCreated();
  k->SetName("k");
  k->SetFieldDefDataType(vov::AdvancedFieldType::Integer, 0);
  fields.RecalcFieldOffsets();
  vov::IndexDef def;
  def.SetColumnCount(2);
  def.Column(0).field_name = "s";
  def.Column(0).descending = (shape & 1) != 0;
  def.Column(0).case_insensitive = (shape & 2) != 0;
  def.Column(1).field_name = "k";
  // The number column is always descending, whatever the shape byte says.
  def.Column(1).descending = true;

  FuzzPageManager pm;
  Records records;
  vov::BTreeRecordIndex index(pm, &fields, &records);
  index.CreateIndex(0, def);
  // Commits the empty index, so a cancel before any commit returns to it.
  pm.ApplyChanges(0);
  std::vector<Reference> committed;  // the model at the last commit
  std::vector<Reference> model;      // kept sorted by comparing full keys, then references
  // Builds both full keys from the stored records and compares them the way the index does,
  // breaking ties by reference. This is the order a correct scan must show.
  auto less = [&](const Reference& a, const Reference& b) {
    std::vector<uint8_t> ka = index.KeyRef().AllocFullKeyBuffer();
    std::vector<uint8_t> kb = index.KeyRef().AllocFullKeyBuffer();
    index.KeyRef().MakeFullKeyFromRecordBuffer(records.map[a].data(), ka.data());
    index.KeyRef().MakeFullKeyFromRecordBuffer(records.map[b].data(), kb.data());
    int c = index.KeyRef().CompareFullKeys(ka.data(), kb.data());
    if (c != 0) return c < 0;
    return vov::BTreeKeyRef::CompareReferences(a.data(), b.data(), 6) < 0;
  };
  uint16_t item = 0;
  try {
    // At most 2000 operations; a trailing part shorter than 3 bytes is ignored.
    for (size_t i = 0; i + 3 <= size && i < 3 * 2000; i += 3) {
      const int kind = data[i] % 12;
      const uint8_t a = data[i + 1];
      const uint8_t b = data[i + 2];
      if (kind <= 5) {
        std::vector<uint8_t> record(static_cast<size_t>(fields.GetMemoryRecordBufferSize()), 0);
        const char* text = kTexts[a % 10];
        // Values 240-255 leave the text null by setting a bit in the record's first byte; the text
        // chosen from a is then unused.
        if (a >= 240) {
          record[0] |= 1;  // s is NULL
        } else {
          uint8_t* out = record.data() + s->MemoryOffset();
          if (wide) {
            std::u16string w = vov::Utf8ToUtf16(text);
            for (size_t c = 0; c < w.size(); ++c) {
              // Each UTF-16 unit is written low byte first.
              out[2 * c] = static_cast<uint8_t>(w[c]);
              out[2 * c + 1] = static_cast<uint8_t>(w[c] >> 8);
            }
          } else {
            std::memcpy(out, text, std::strlen(text));
          }
        }
        // Only the low byte of k is written, so k is 0 to 3.
        record[static_cast<size_t>(k->MemoryOffset())] = b % 4;
        Reference r(6, 0);
        // b serves as the page number and a running counter as the item, so references stay
        // distinct until the counter wraps.
        vov::StoreRecordReference(b, ++item, r.data());
        records.map[r] = record;
        index.InsertRecord(0, record.data(), r.data());
        // upper_bound places the new entry after any entry that sorts equal to it, which keeps the
        // model sorted.
        model.insert(std::upper_bound(model.begin(), model.end(), r, less), r);
      } else if (kind <= 9 && !model.empty()) {
        const size_t at = a % model.size();
        Reference r = model[at];
        if (kind == 9) {
          vov::KeyPath path;
          if (!index.GetIndexPosition(0, r.data(), records.map[r].data(), &path)) {
            Fault("entry not found");
          }
          // The record number must be the 1-based model position.
          if (index.GetRecNoByRecordID(0, r.data(), records.map[r].data()) !=
              static_cast<int64_t>(at) + 1) {
            Fault("record number");
          }
        } else {
          // The index is updated before the model, using the record bytes kept in the map.
          index.DeleteRecord(0, records.map[r].data(), r.data());
          model.erase(model.begin() + static_cast<long>(at));
        }
      } else if (kind == 10) {
        pm.ApplyChanges(0);
        committed = model;
      } else if (kind == 11) {
        pm.CancelChanges(0);
        // A cancel returns the model to the last commit, matching the pages rolled back by
        // CancelChanges.
        model = committed;
      }
      // Full checks run every 20 operations and on the last complete operation.
      if (i % 60 == 0 || i + 6 > size) {
        index.CheckIntegrity(0);
        std::vector<Reference> scan;
        vov::KeyPath path;
        for (bool ok = index.GetFirstPosition(0, &path); ok; ok = index.Next(0, &path)) {
          uint8_t reference[6];
          index.GetRecordIDByIndexPosition(0, path, reference);
          scan.emplace_back(reference, reference + 6);
        }
        if (scan != model) Fault("scan differs from the model");
      }
    }
  } catch (const vov::Exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    Fault("engine exception on valid operations");
  }
  return 0;
}
