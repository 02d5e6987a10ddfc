#pragma once
// A table's metadata stream: the field, index and constraint lists, in that order, with no
// header of its own; the storage engine appends its own sections after them.

#include "db/engine/constraint_def.h"
#include "db/engine/field_def.h"
#include "db/engine/index_def.h"
#include "db/streams/stream.h"

namespace vov {

void SaveTableMetadata(Stream& stream, const FieldDefs& fields, const IndexDefs& indexes,
                       const ConstraintDefs& constraints);
// Restores the three lists (field offsets recomputed); a failure leaves them partly filled.
void LoadTableMetadata(Stream& stream, FieldDefs& fields, IndexDefs& indexes,
                       ConstraintDefs& constraints);

}  // namespace vov
