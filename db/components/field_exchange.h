#pragma once
// Values between the engine's record form and the framework's fields: which field kind an
// engine column shows as, and the conversion of one value each way. Dates are whole days with
// 0001-01-01 as day 1 in the engine and QDate in the fields; times are milliseconds since
// midnight and QTime; both convert without rounding.

#include <QDate>
#include <QTime>
#include <QVariant>
#include <cstdint>

#include "db/engine/field_def.h"
#include "db/engine/variant.h"
#include "db/framework/field_kind.h"

namespace vov {

framework::FieldKind FieldKindOf(AdvancedFieldType type);
// The size the framework's field definition carries: text lengths, byte counts, 38 for GUIDs.
int FieldKindSize(const FieldDef& def);
bool IsBlobKind(framework::FieldKind kind);

int32_t EngineDate(const QDate& date);
QDate DateOfEngineDay(int32_t day);
int32_t EngineTime(const QTime& time);
QTime TimeOfEngineMs(int32_t ms);

// The value of a non-null slot of `def` (memory form) as the field of `kind` holds it.
QVariant ReadEngineSlot(const FieldDef& def, framework::FieldKind kind, const uint8_t* slot);
// The engine value of a field value already converted by the field; invalid -> null.
Variant EngineValueOf(framework::FieldKind kind, const QVariant& value);

}  // namespace vov
