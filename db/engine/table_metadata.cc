/*
 * Writes and reads a table's metadata stream through one writer or reader: first the fields, then
 * the indexes, then the constraints. Both functions must keep this order, or loading misreads the
 * stream.
 */
#include "db/engine/table_metadata.h"

#include "db/engine/meta_io.h"

namespace vov {

void SaveTableMetadata(Stream& stream, const FieldDefs& fields, const IndexDefs& indexes,
                       const ConstraintDefs& constraints) {
  MetaWriter writer(stream);
  fields.SaveToStream(writer);
  indexes.SaveToStream(writer);
  constraints.SaveToStream(writer);
}

void LoadTableMetadata(Stream& stream, FieldDefs& fields, IndexDefs& indexes,
                       ConstraintDefs& constraints) {
  MetaReader reader(stream);
  fields.LoadFromStream(reader);
  indexes.LoadFromStream(reader);
  constraints.LoadFromStream(reader);
}

}  // namespace vov
