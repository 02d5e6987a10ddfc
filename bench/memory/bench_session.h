// The engine session a benchmark's memory-table cursors run in: one user, no transaction,
// sequence values kept in a map.
#ifndef VOV_BENCH_MEMORY_BENCH_SESSION_H_
#define VOV_BENCH_MEMORY_BENCH_SESSION_H_

#include <cstdint>
#include <map>

#include "db/engine/cursor_session.h"

namespace vov {

class BenchSession : public CursorSession {
 public:
  int32_t SessionID() const override { return 1; }
  bool InTransaction() const override { return false; }
  bool IsMultiUser() const override { return false; }
  void SetSequenceValue(int32_t object_id, int64_t value) override { values_[object_id] = value; }
  bool GetSequenceValue(int32_t object_id, int64_t* value) const override {
    auto it = values_.find(object_id);
    if (it == values_.end()) return false;
    *value = it->second;
    return true;
  }
  void RemoveSequenceValue(int32_t object_id) override { values_.erase(object_id); }

 private:
  std::map<int32_t, int64_t> values_;  // sequence value by object id
};

}  // namespace vov

#endif  // VOV_BENCH_MEMORY_BENCH_SESSION_H_
