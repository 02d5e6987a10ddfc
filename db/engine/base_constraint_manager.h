#pragma once
// The constraints of one table (primary key, unique, not-null, check) and the check of a record
// against them before it is stored.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/engine/constraint_def.h"

namespace vov {

class FieldDefs;
class MetaReader;
class MetaWriter;

// What the constraint check needs of its table: its fields and the answer of a unique index.
class ConstraintTable {
 public:
  virtual ~ConstraintTable() = default;
  virtual const FieldDefs& ConstraintFieldDefs() const = 0;
  // True when storing the record would duplicate a key of the index.
  virtual bool IsUniqueConstraintFailed(int32_t session_id, int32_t index_id,
                                        const uint8_t* new_record, const uint8_t* old_record,
                                        bool to_insert) = 0;
};

class BaseConstraintManager {
 public:
  // Checks that a layer above adds (expressions): an empty result accepts the record, any
  // other text is the violation's message, raised with `code`.
  struct ExtraCheck {
    int32_t code;
    std::function<std::string(const uint8_t* new_record)> check;
  };

  // The table owns the manager and outlives it.
  explicit BaseConstraintManager(ConstraintTable& table) : table_(table) {}
  BaseConstraintManager(const BaseConstraintManager&) = delete;
  BaseConstraintManager& operator=(const BaseConstraintManager&) = delete;

  void LoadMetadata(MetaReader& reader);
  void SaveMetadata(MetaWriter& writer) const;
  ConstraintDefs& GetConstraintDefs() { return constraint_defs_; }
  void AddExtraCheck(ExtraCheck check) { extra_checks_.push_back(std::move(check)); }

  // The constraints in list order, then the extra checks; the first violation raises (or,
  // without raise_exception, returns false).
  bool CheckConstraints(int32_t session_id, const uint8_t* new_record, const uint8_t* old_record,
                        bool to_insert, bool raise_exception);

 private:
  ConstraintTable& table_;
  ConstraintDefs constraint_defs_;
  std::vector<ExtraCheck> extra_checks_;
};

}  // namespace vov
