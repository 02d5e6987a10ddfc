#pragma once
// A field object: one column of a dataset as seen through its current record.

#include <QString>
#include <QVariant>

#include "db/framework/field_kind.h"

namespace vov::framework {

class DataSet;

class Field {
 public:
  // `dataset` owns the field and outlives it.
  Field(DataSet* dataset, FieldKind kind, const QString& object_name, const QString& field_name,
        int size, bool calculated = false);
  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;

  const QString& Name() const { return name_; }             // component name, "Table1ido"
  const QString& FieldName() const { return field_name_; }  // column name, "ido"
  FieldKind DataType() const { return kind_; }
  int Size() const { return size_; }
  DataSet* DataSetOf() const { return dataset_; }
  // 1-based position of the bound column in the dataset's field definitions; 0 while unbound
  // and for calculated fields.
  int FieldNo() const { return field_no_; }
  // A calculated field has no column: OnCalcFields gives its value for every record read.
  bool Calculated() const { return calculated_; }
  // 0-based place among the dataset's calculated fields while open; -1 otherwise.
  int CalcIndex() const { return calc_index_; }
  bool Bound() const { return bound_; }
  bool Required() const { return required_; }
  // The name messages use: the field name, as the user knows the column by it.
  const QString& DisplayName() const { return field_name_; }

  bool IsNull() const;
  // An invalid QVariant stands for Null.
  QVariant Value() const;
  void SetValue(const QVariant& value);
  QString AsString() const;
  void SetAsString(const QString& text);
  void Clear();

  // Turns `value` into this field's stored form: a text is cut to Size() on a character
  // boundary, numbers are range-checked; an empty text for a non-text kind means Null.
  // Raises DatabaseError for a value the kind cannot take.
  QVariant Convert(const QVariant& value) const;

 private:
  friend class DataSet;
  void Bind(int field_no, int size, bool required);
  void BindCalculated(int calc_index);
  void Unbind();

  DataSet* dataset_;
  FieldKind kind_;
  QString name_;
  QString field_name_;
  int size_;
  int field_no_ = 0;
  int calc_index_ = -1;
  bool calculated_;
  bool bound_ = false;
  bool required_ = false;
};

// The longest prefix of `text` whose UTF-8 form fits in `max_bytes`, never splitting a character.
QString CutToUtf8Bytes(const QString& text, int max_bytes);

}  // namespace vov::framework
