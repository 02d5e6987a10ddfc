// Random sequences of inserts, edits, deletes, moves, ranges, filters, index changes and key
// searches through a local cursor on a memory table with two B-tree indexes (a unique one on ID,
// one on NAME and ID), checked after every step against a plain model: what the cursor shows, in
// which order, how many, and the outcome code of every change; and both trees are whole.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "db/engine/base_index_manager.h"
#include "db/index/btree_index.h"
#include "db/platform/byte_io.h"
#include "tests/memory/cursor_fixture.h"
// Fuzz targets link only the layer; the model index the fixture can make comes with its source.
#include "tests/memory/support/model_index.cc"

namespace {

using vov::GetRecordMode;
using vov::GetRecordResult;
using vov::LocalCursor;
using vov::testing::CursorFixture;

// The model's row. The ID is the key of the model map, so it is not stored here.
struct Row {
  std::string name;
  double value;
};

// Reads the fuzz input one byte at a time. Past the end Next gives 0, so a step cut short by the
// end still reads defined values.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Aborts so that the fuzzer records the input as a crash, with the name of the failed check
// printed.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "cursor differs from the model: %s\n", what);
    std::abort();
  }
}

// The view the cursor is meant to show, kept next to the model so that the expected records follow
// from the map alone.
struct View {
  int index = 0;  // 0 physical, 1 BY_ID, 2 BY_NAME
  bool range = false;
  int32_t low = 0, high = 0;
  // A filter_mod of 1 hides every ID, since every ID divides by 1.
  int filter_mod = 0;  // 0: no filter; else IDs divisible by it are hidden

  // The range counts only under BY_ID, because ApplyView sets one only there. Both ends are
  // inclusive.
  bool Shows(int32_t id) const {
    if (range && index == 1 && (id < low || id > high)) return false;
    return filter_mod == 0 || id % filter_mod != 0;
  }
};

// The map iterates in ID order, which matches BY_ID. For BY_NAME, a stable sort by name keeps ID
// order among equal names, which matches the index on NAME then ID.
std::vector<int32_t> Expected(const std::map<int32_t, Row>& model, const View& view) {
  std::vector<int32_t> ids;
  for (const auto& [id, row] : model)
    if (view.Shows(id)) ids.push_back(id);
  if (view.index == 2)
    std::stable_sort(ids.begin(), ids.end(),
                     [&](int32_t a, int32_t b) { return model.at(a).name < model.at(b).name; });
  return ids;
}

void ApplyView(CursorFixture& f, LocalCursor& c, const View& view) {
  c.SetIndexName(view.index == 1 ? "BY_ID" : view.index == 2 ? "BY_NAME" : "");
  // The range is reset first, so one from an earlier view is gone when the range is off or the
  // index changes.
  c.ResetRange();
  if (view.range && view.index == 1) {
    std::vector<uint8_t> lo = c.AllocateKeyRecordBuffer(), hi = c.AllocateKeyRecordBuffer();
    c.InternalInitKeyBuffer(lo.data());
    c.InternalInitKeyBuffer(hi.data());
    vov::Variant v;
    v.SetAsInteger(view.low);
    c.SetFieldValue(v, 0, true, lo.data());
    v.SetAsInteger(view.high);
    c.SetFieldValue(v, 0, true, hi.data());
    // Each bound uses one key field, and both ends are inclusive, as Shows expects.
    c.ApplyRange(lo.data(), hi.data(), 1, 1, false, false);
  }
  const int32_t offset = f.fields.Field(0)->MemoryOffset();
  if (view.filter_mod == 0) {
    c.SetFilterRecord(nullptr);
  } else {
    const int mod = view.filter_mod;
    // The lambda takes offset and mod by value because it outlives this call.
    c.SetFilterRecord(
        [offset, mod](const uint8_t* r) { return vov::LoadLE<int32_t>(r + offset) % mod != 0; });
  }
}

void CheckAgainstModel(CursorFixture& f, const std::map<int32_t, Row>& model, const View& view) {
  vov::BaseIndexManager& indexes = *f.table->IndexManager();
  for (const char* name : {"BY_ID", "BY_NAME"}) {
    const int32_t index_id = indexes.GetIndexDefs().GetIndexDefByName(name)->ObjectID();
    // Both indexes must be B-trees, and each tree's integrity check throws on a fault, which is
    // turned into a failed check.
    auto* tree = dynamic_cast<vov::BTreeIndex*>(&indexes.OpenIndex(index_id));
    Check(tree != nullptr, "a B-tree index");
    try {
      tree->RecordIndex().CheckIntegrity(0);
    } catch (const vov::Exception& e) {
      Check(false, e.what());
    }
  }
  // A fresh cursor with the same view is walked, so the checks never move the fuzzed cursor c.
  auto checker = f.Open();
  ApplyView(f, *checker, view);
  const std::vector<int32_t> expected = Expected(model, view);
  std::vector<int32_t> forward = CursorFixture::Ids(*checker);
  std::vector<int32_t> backward = CursorFixture::IdsBackward(*checker);
  std::reverse(backward.begin(), backward.end());
  Check(backward == forward, "backward order");
  Check(checker->GetRecordCount() == static_cast<int64_t>(expected.size()), "record count");
  // The model does not predict physical order, so in that case only the sets of IDs are compared.
  if (view.index == 0) {
    std::vector<int32_t> shown = forward, sorted = expected;
    std::sort(shown.begin(), shown.end());
    std::sort(sorted.begin(), sorted.end());
    Check(shown == sorted, "records in physical order");
  } else {
    Check(forward == expected, "records in index order");
  }
  // Every record number of the view must land on the matching record of the forward walk and
  // report itself back.
  for (int64_t rec_no = 1; rec_no <= static_cast<int64_t>(forward.size()); ++rec_no) {
    checker->SetRecNo(rec_no);
    Check(checker->GetRecNo() == rec_no, "record number");
    Check(CursorFixture::Id(*checker) == forward[static_cast<size_t>(rec_no - 1)], "SetRecNo");
  }
}

}  // namespace

// Each step takes three bytes: the operation, an ID from 0 to 23, and a name from "n0" to "n3". At
// most 48 steps run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CursorFixture f{false, nullptr, vov::testing::IndexKind::BTree};
  auto c = f.Open();
  // BY_ID is unique, so a second insert of the same ID fails.
  f.AddIndex(*c, "BY_ID", {"ID"}, true);
  f.AddIndex(*c, "BY_NAME", {"NAME", "ID"});
  std::map<int32_t, Row> model;
  View view;
  Input in(data, size);
  for (int step = 0; step < 48 && in.More(); ++step) {
    const uint8_t op = in.Next() % 8;
    const int32_t id = in.Next() % 24;
    const std::string name = "n" + std::to_string(in.Next() % 4);
    // Whether c sits on a record is decided before the operation, and edit and delete do nothing
    // when it does not.
    const bool on_record = !c->FirstPosition() && !c->LastPosition() &&
                           c->GetRecordBuffer(GetRecordMode::Current) == GetRecordResult::OK;
    switch (op) {
      case 0: {  // insert
        const bool duplicate = model.count(id) != 0;
        const int32_t code = CursorFixture::Insert(*c, {id, name, id * 0.5});
        // An ID already in the model must fail with kPostError through the unique BY_ID, whether
        // or not the view shows it. Otherwise the insert succeeds and enters the model.
        Check(code == (duplicate ? vov::kPostError : 0), "insert outcome");
        if (!duplicate) model[id] = {name, id * 0.5};
        break;
      }
      case 1: {  // edit the current record
        if (!on_record) break;
        const int32_t old_id = *CursorFixture::Id(*c);
        c->InternalEdit();
        Check(c->ErrorCode() == 0, "edit outcome");
        CursorFixture::Fill(*c, {id, name, 1.0});
        c->InternalPost(false);
        // Changing to a different ID that already exists clashes in BY_ID, so the failed post is
        // cancelled and the model kept. Keeping the same ID is no clash.
        const bool duplicate = id != old_id && model.count(id) != 0;
        Check(c->ErrorCode() == (duplicate ? vov::kPostError : 0), "post outcome");
        if (duplicate) {
          c->InternalCancel(false);
        } else {
          model.erase(old_id);
          model[id] = {name, 1.0};
        }
        break;
      }
      case 2: {  // delete the current record
        if (!on_record) break;
        const int32_t old_id = *CursorFixture::Id(*c);
        c->InternalDelete();
        Check(c->ErrorCode() == 0, "delete outcome");
        model.erase(old_id);
        break;
      }
      case 3: {  // move
        // id % 5 picks the move. The last choice gives record numbers from -8 to 15, so numbers
        // outside the view are tried too.
        switch (id % 5) {
          case 0:
            c->InternalFirst();
            break;
          case 1:
            c->InternalLast();
            break;
          case 2:
            c->GetRecordBuffer(GetRecordMode::Next);
            break;
          case 3:
            c->GetRecordBuffer(GetRecordMode::Prior);
            break;
          default:
            c->SetRecNo(static_cast<int64_t>(id) - 8);
        }
        // When the move leaves c on a record, that record must be in the model, shown by the view,
        // and carry the model's NAME.
        if (!c->FirstPosition() && !c->LastPosition() &&
            c->GetRecordBuffer(GetRecordMode::Current) == GetRecordResult::OK) {
          const auto shown = CursorFixture::Id(*c);
          Check(shown && model.count(*shown) && view.Shows(*shown), "current record is visible");
          Check(CursorFixture::Name(*c) == model.at(*shown).name, "current record's values");
        }
        break;
      }
      case 4:  // range on ID
        // The range is on unless id divides by 3. high adds (name character code * 3) % 12, which
        // is 0, 3, 6 or 9 for '0' to '3'. For example, id 5 with "n2" gives the range 5..11.
        view.range = id % 3 != 0;
        view.low = id % 12;
        view.high = view.low + name.back() * 3 % 12;
        ApplyView(f, *c, view);
        break;
      case 5:  // filter
        // 0 turns the filter off, and 1, 2 or 3 hides the IDs divisible by it.
        view.filter_mod = id % 4;
        ApplyView(f, *c, view);
        break;
      case 6:  // index
        // 0 is physical order, 1 is BY_ID and 2 is BY_NAME.
        view.index = id % 3;
        ApplyView(f, *c, view);
        break;
      default: {  // search the unique index for an ID, or the name index for a name's prefix
        // Under BY_NAME only the NAME field of the key is set, with one key field. Odd IDs search
        // for the full name, even ones for "n".
        if (view.index == 2) {
          // "n" matches every name, "n1" the names equal to it.
          const std::string prefix = id % 2 ? name : name.substr(0, 1);
          c->InternalInitKeyBuffer(c->KeyBuffer());
          vov::Variant key;
          key.SetAsAnsiString(prefix);
          c->SetFieldValue(key, 1, true, c->KeyBuffer());
          c->SetKeyFieldCount(1);
          // The expected hit is the first record, in view order, whose name starts with the
          // prefix.
          std::optional<int32_t> first;
          for (int32_t shown : Expected(model, view))
            if (model.at(shown).name.compare(0, prefix.size(), prefix) == 0) {
              first = shown;
              break;
            }
          const bool found = c->FindKey(vov::SearchCondition::Equal, true);
          // The search must succeed exactly when some visible record has a name with that prefix,
          // and it must land on the first such record.
          Check(found == first.has_value(), "FindKey of a prefix");
          if (found) {
            Check(c->GetRecordBuffer(GetRecordMode::Current) == GetRecordResult::OK,
                  "found record");
            Check(CursorFixture::Id(*c) == first, "first record of the prefix");
          }
          break;
        }
        // No key search is made in physical order.
        if (view.index != 1) break;
        c->InternalInitKeyBuffer(c->KeyBuffer());
        vov::Variant key;
        key.SetAsInteger(id);
        c->SetFieldValue(key, 0, true, c->KeyBuffer());
        c->SetKeyFieldCount(1);
        const bool found = c->FindKey(vov::SearchCondition::Equal);
        // An exact search on BY_ID must find the ID only when the model has it and the view shows
        // it, so ranges and filters hide records from searches as well.
        Check(found == (model.count(id) != 0 && view.Shows(id)), "FindKey");
        if (found) {
          Check(c->GetRecordBuffer(GetRecordMode::Current) == GetRecordResult::OK, "found record");
          Check(CursorFixture::Id(*c) == id, "found record's key");
        }
        break;
      }
    }
    // The whole view is checked after every step, including steps that did nothing.
    CheckAgainstModel(f, model, view);
  }
  return 0;
}
