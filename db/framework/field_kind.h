#pragma once
// The kinds of value a field holds and the description of one column of a dataset.

#include <QString>
#include <QVariant>

namespace vov::framework {

enum class FieldKind {
  Unknown,
  String,
  Integer,
  SmallInt,
  LargeInt,
  Word,
  AutoInc,
  Boolean,
  Float,
  Currency,
  Date,
  Time,
  DateTime,
  Memo,
  Blob,
  Bytes,
  VarBytes,
  WideString,
  Guid,
  WideMemo,
};

// The kind's name as messages show it ("String", "AutoInc").
QString FieldKindName(FieldKind kind);
// Text kinds whose size limits the stored value.
bool IsSizedTextKind(FieldKind kind);
bool IsIntegerKind(FieldKind kind);

// One column as the dataset's storage describes it; fields are bound to these at open.
struct FieldDef {
  QString name;
  FieldKind kind = FieldKind::Unknown;
  int size = 0;  // bytes of UTF-8 for String, characters for WideString, else 0
  bool required = false;
  QVariant default_value;  // put into every new record; invalid = none
};

}  // namespace vov::framework
