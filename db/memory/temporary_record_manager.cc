/*
 * Stores fixed-size records in insertion order. Numbers below the cache limit are copied into one
 * growing memory block; later ones collect in a write buffer of records_per_page_ records, which
 * is written to the temporary file when it fills. A read finds its place from the number alone:
 * the cache, the buffer (which holds the newest spilled records), or the file at (r - limit) x
 * size. Navigation and record IDs both run on that number, packed 48 bits wide into a PageItemID.
 */
#include "db/memory/temporary_record_manager.h"

#include <algorithm>
#include <cstring>

#include "db/platform/exception.h"

namespace vov {

namespace {

constexpr int32_t kInvalidRecordSize = 10124;
constexpr int32_t kWriteError = 10125;
constexpr int32_t kInvalidRecordCount = 10126;
constexpr int32_t kRetrieveError = 10127;
constexpr int32_t kWriteSeekError = 10128;
constexpr int32_t kReadSeekError = 10129;
constexpr int32_t kReadError = 10130;

// The largest block the memory manager hands out.
constexpr int64_t kMaxBlockSize = MemoryStream::kMaxMemorySize;

[[noreturn]] void RaiseMemoryLimit() {
  throw Exception(30004, "Memory limit exceeded (Limit = %d bytes)",
                  {MemoryManager::Instance().MaxMemorySize()});
}

}  // namespace

// The low 32 bits become page_no and the next 16 become page_item_no; record 0x100000005 gives
// page 5, item 1. Bits above 48 are dropped.
PageItemID TemporaryRecordManager::RecordIDOf(int64_t record_no) {
  const auto bits = static_cast<uint64_t>(record_no);
  return PageItemID{static_cast<int32_t>(static_cast<uint32_t>(bits & 0xFFFFFFFFu)),
                    static_cast<uint16_t>((bits >> 32) & 0xFFFFu)};
}

int64_t TemporaryRecordManager::RecordNoOf(PageItemID id) {
  // page_no goes through uint32 so that a negative value does not sign-extend over the item bits.
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(id.page_no)) |
                              (static_cast<uint64_t>(id.page_item_no) << 32));
}

TemporaryRecordManager::TemporaryRecordManager(int32_t record_buffer_size, int32_t records_per_page,
                                               int32_t alloc_records_by, bool disable_temp_files,
                                               int64_t memory_budget)
    : BaseRecordManager(record_buffer_size),
      records_per_page_(records_per_page > 0 ? records_per_page : 1),
      page_size_(0),
      max_cached_record_count_(0),
      alloc_records_by_(alloc_records_by > 0 ? alloc_records_by : 1),
      disable_temp_files_(disable_temp_files) {
  if (record_buffer_size <= 0)
    throw Exception(kInvalidRecordSize, "Invalid record size = %d",
                    {static_cast<int64_t>(record_buffer_size)});
  // For example, 50 records of 200 bytes make a 10000-byte write buffer, which must fit in one
  // block.
  page_size_ = int64_t{records_per_page_} * record_buffer_size;
  if (page_size_ > kMaxBlockSize) RaiseMemoryLimit();
  if (memory_budget < 0) memory_budget = GetFreeMemorySize() / 10;
  // The cache is one block: it can never hold more than the largest block.
  max_cached_record_count_ = std::min(memory_budget, kMaxBlockSize) / record_buffer_size;
}

TemporaryRecordManager::~TemporaryRecordManager() = default;

// The cache, the buffer and the file are all dropped. The next AddRecord regrows the cache from
// zero and makes the file again only once records spill.
void TemporaryRecordManager::Empty(int32_t) {
  cache_.reset();
  temp_page_.reset();
  temp_page_file_.reset();  // the file deletes itself
  record_count_ = 0;
  cached_record_count_ = 0;
  allocated_record_count_ = 0;
  temp_page_record_count_ = 0;
  Changed();
}

void TemporaryRecordManager::GrowCache() {
  int64_t count = 0;
  // allocated_record_count_ plus the step overflowing int64 counts as running out of memory.
  if (__builtin_add_overflow(allocated_record_count_, int64_t{alloc_records_by_}, &count))
    RaiseMemoryLimit();
  // Without temporary files there is no record cap, only the block limit checked below.
  if (!disable_temp_files_) count = std::min(count, max_cached_record_count_);
  int64_t bytes = 0;
  // A step that adds nothing also raises. With 4990 allocated, a step of 100 and a cap of 5000,
  // the count becomes 5000; a further call would leave it at 5000 and raise.
  if (count <= allocated_record_count_ ||
      __builtin_mul_overflow(count, int64_t{record_buffer_size_}, &bytes) || bytes > kMaxBlockSize)
    RaiseMemoryLimit();
  // release gives up the old pointer without freeing it, and reset then owns the address
  // ReallocMem returned.
  void* grown = MemoryManager::Instance().ReallocMem(cache_.get(), bytes, false);
  (void)cache_.release();
  cache_.reset(static_cast<uint8_t*>(grown));
  // Counted only once the cache holds that many: a failure above leaves everything as it was.
  allocated_record_count_ = count;
}

void TemporaryRecordManager::WriteOutBuffer() {
  if (temp_page_record_count_ == 0) return;
  if (temp_page_record_count_ > records_per_page_)
    throw Exception(kInvalidRecordCount, "Invalid record count = %d. Limit is %d",
                    {int64_t{temp_page_record_count_}, int64_t{records_per_page_}});
  // The waiting records are the newest ones. When record 5050 arrives with 5000 cached and 50
  // waiting, first is 0: the waiting records begin at file offset 0.
  const int64_t first = record_count_ - max_cached_record_count_ - temp_page_record_count_;
  SeekExactly(*temp_page_file_, CheckedOffset(first, record_buffer_size_, kWriteSeekError),
              kWriteSeekError);
  const int64_t bytes = int64_t{temp_page_record_count_} * record_buffer_size_;
  if (temp_page_file_->Write(temp_page_.get(), bytes) != bytes)
    throw Exception(kWriteError, "Error writing to stream");
  temp_page_record_count_ = 0;
}

bool TemporaryRecordManager::AddRecord(int32_t, const uint8_t* record, PageItemID* record_id) {
  const int64_t r = record_count_;
  // One number below 2^48 is kept back, so every stored number fits the 48-bit ID.
  if (r >= kMaxRecordCount - 1)
    throw Exception(kInvalidRecordCount, "Invalid record count = %d. Limit is %d",
                    {r, kMaxRecordCount - 1});
  const auto size = static_cast<size_t>(record_buffer_size_);
  if (disable_temp_files_ || r < max_cached_record_count_) {
    // The cache grows only when it is full, by alloc_records_by_ records at a time.
    if (cached_record_count_ >= allocated_record_count_) GrowCache();
    std::memcpy(cache_.get() + CheckedOffset(r, record_buffer_size_, kWriteSeekError), record,
                size);
    ++cached_record_count_;
  } else {
    // The buffer and the file are made on the first spilled record.
    if (!temp_page_) temp_page_ = AllocateBlock(page_size_);
    if (!temp_page_file_) temp_page_file_ = file_factory_();
    // A full buffer is written before the new record goes in, so the newest spilled record is
    // always waiting in the buffer, as DropLastRecord relies on.
    if (temp_page_record_count_ >= records_per_page_) WriteOutBuffer();
    std::memcpy(temp_page_.get() + int64_t{temp_page_record_count_} * record_buffer_size_, record,
                size);
    ++temp_page_record_count_;
  }
  // record_count_ changes only after the record is stored, so a raise above leaves the count as it
  // was.
  ++record_count_;
  Changed();
  *record_id = RecordIDOf(r);
  return true;
}

void TemporaryRecordManager::DropLastRecord() {
  if (record_count_ == 0) return;
  const int64_t r = record_count_ - 1;
  if (disable_temp_files_ || r < max_cached_record_count_)
    --cached_record_count_;
  else if (temp_page_record_count_ > 0)
    --temp_page_record_count_;  // the newest record always waits in the buffer
  --record_count_;
  Changed();
}

void TemporaryRecordManager::ReadRecord(int64_t record_no, uint8_t* target) {
  if (!target || record_no < 0 || record_no >= record_count_)
    throw Exception(kRetrieveError, "Error retrieving record");
  const auto size = static_cast<size_t>(record_buffer_size_);
  if (disable_temp_files_ || record_no < max_cached_record_count_) {
    std::memcpy(target, cache_.get() + record_no * record_buffer_size_, size);
    return;
  }
  // With 5030 records, of which 30 are waiting, records 5000 to 5029 are read from the buffer.
  const int64_t first_waiting = record_count_ - temp_page_record_count_;
  if (record_no >= first_waiting) {
    std::memcpy(target, temp_page_.get() + (record_no - first_waiting) * record_buffer_size_, size);
    return;
  }
  if (!temp_page_file_) throw Exception(kRetrieveError, "Error retrieving record");
  // With 5000 records cached, record 5000 is at file offset 0 and record 5001 at one record size.
  const int64_t position =
      CheckedOffset(record_no - max_cached_record_count_, record_buffer_size_, kReadSeekError);
  SeekExactly(*temp_page_file_, position, kReadSeekError);
  ReadExactly(*temp_page_file_, target, record_buffer_size_, kReadError);
}

void TemporaryRecordManager::GetRecordBuffer(int32_t, NavigationInfo& info) {
  auto answer = [&](GetRecordResult result) { info.get_record_result = result; };
  if (record_count_ == 0) return answer(GetRecordResult::Eof);
  const GetRecordMode mode = info.get_record_mode;
  int64_t r = 0;
  // A first or last position has no current record, so Current fails there; Prior from first and
  // Next from last run off the ends.
  if (info.first_position || info.last_position) {
    if (mode == GetRecordMode::Current) return answer(GetRecordResult::Error);
    if (info.first_position && mode == GetRecordMode::Prior) return answer(GetRecordResult::Bof);
    if (info.last_position && mode == GetRecordMode::Next) return answer(GetRecordResult::Eof);
    // Next from the first position and Prior from the last land on the end record itself.
    r = info.first_position ? 0 : record_count_ - 1;
  } else {
    const int64_t current = RecordNoOf(info.record_id);
    switch (mode) {
      case GetRecordMode::Current:
        if (current >= record_count_) return answer(GetRecordResult::Error);
        r = current;
        break;
      case GetRecordMode::Next:
        if (current >= record_count_ - 1) return answer(GetRecordResult::Eof);
        r = current + 1;
        break;
      case GetRecordMode::Prior:
        if (current < 1) return answer(GetRecordResult::Bof);
        // From beyond the end (the table was emptied and refilled) back to the last record.
        r = std::min(current - 1, record_count_ - 1);
        break;
    }
  }
  ReadRecord(r, info.record_buffer);
  // A successful read leaves the cursor on record r, with neither end flag set.
  info.first_position = info.last_position = false;
  info.record_id = RecordIDOf(r);
  answer(GetRecordResult::OK);
}

int TemporaryRecordManager::CompareRecordID(PageItemID id1, PageItemID id2) const {
  const int64_t a = RecordNoOf(id1), b = RecordNoOf(id2);
  return a < b ? -1 : a > b ? 1 : 0;
}

int64_t TemporaryRecordManager::GetApproximateRecNo(int32_t, PageItemID record_id) {
  const int64_t r = RecordNoOf(record_id);
  // Record numbers are 1-based here; a number past the end, for instance after the table was
  // emptied, gives -1.
  return r < record_count_ ? r + 1 : -1;
}

}  // namespace vov
