#pragma once
// UNION, EXCEPT and INTERSECT of two inputs, with or without ALL, pairing columns by position
// or by name (CORRESPONDING).

#include <memory>
#include <string>
#include <vector>

#include "db/sql/ao.h"

namespace vov {

enum class UnionType : uint8_t { Union, Intersect, Except };

class AOUnion : public AO {
 public:
  // Executes both children. `corresponding_list` names the columns of CORRESPONDING BY.
  AOUnion(std::unique_ptr<AO> left, std::unique_ptr<AO> right, UnionType union_type,
          AO* parent_query_ao, bool is_corresponding, bool distinct,
          const std::vector<std::string>& corresponding_list);

 protected:
  void DoFirst() override;
  void DoNext() override;
  bool DoGetEof() override { return eof_; }
  int64_t DoGetRecordCount() override;
  bool ReadOwnColumn(Variant& value, int32_t field_no) override;

 private:
  void Step();
  int CompareCurrent();
  void ReadPaired(Variant& value, int32_t field_no);

  UnionType union_type_;
  bool all_;
  std::vector<int32_t> fields1_;  // paired left child columns
  std::vector<int32_t> fields2_;  // paired right child columns
  bool eof_ = true;
  bool show_left_ = true;
  bool started_ = false;
};

}  // namespace vov
