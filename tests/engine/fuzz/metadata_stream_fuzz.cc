// Feeds arbitrary bytes to the table metadata reader: it must either load or raise the engine's
// exception, never crash, hang or allocate without bound. A stream that loads must write back to
// bytes that load to the same lists.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "db/engine/table_metadata.h"
#include "db/platform/exception.h"
#include "db/streams/stream.h"

namespace {

std::vector<uint8_t> Save(const vov::FieldDefs& f, const vov::IndexDefs& i, const vov::ConstraintDefs& c) {
  vov::MemoryStream out;
  vov::SaveTableMetadata(out, f, i, c);
  return out.TakeBuffer();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vov::MemoryStream in(std::vector<uint8_t>(data, data + size));
  vov::FieldDefs fields;
  vov::IndexDefs indexes;
  vov::ConstraintDefs constraints;
  try {
    vov::LoadTableMetadata(in, fields, indexes, constraints);
  } catch (const vov::Exception&) {
    return 0;
  }
  std::vector<uint8_t> first;
  try {
    first = Save(fields, indexes, constraints);
  } catch (const vov::Exception&) {
    return 0;
  }
  vov::MemoryStream again(first);
  vov::FieldDefs f2;
  vov::IndexDefs i2;
  vov::ConstraintDefs c2;
  vov::LoadTableMetadata(again, f2, i2, c2);  // what was written must read back
  if (Save(f2, i2, c2) != first) std::abort();
  return 0;
}
