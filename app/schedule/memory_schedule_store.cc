/*
 * Builds the in-memory `lista` columns and `ido` index, and resets by setting `vege` to "N" on
 * every row, counting the rows touched.
 */
#include "app/schedule/memory_schedule_store.h"

namespace quelmar {

using vov::framework::FieldKind;

MemoryScheduleStore::MemoryScheduleStore() {
  table_.AddFieldDef(FieldKind::AutoInc, "kod");
  table_.AddFieldDef(FieldKind::String, "ido", 20);
  table_.AddFieldDef(FieldKind::String, "utvonal", 200);
  table_.AddFieldDef(FieldKind::String, "vege", 1, false, QString("N"));
  table_.SetIndexFieldNames("ido");
}

void MemoryScheduleStore::ExecuteReset() { rows_affected_ = table_.SetAllValues("vege", "N"); }

}  // namespace quelmar
