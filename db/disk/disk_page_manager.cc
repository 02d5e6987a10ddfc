// The header area of a database file: create, open, validate, grow, shrink, object identifiers
// and the header-area locks. Pages and commits are in disk_page_manager_pages.cc.

#include "db/disk/disk_page_manager.h"

#include <algorithm>
#include <climits>

#include "db/disk/disk_constants.h"
#include "db/disk/disk_random.h"
#include "db/disk/free_space_manager.h"
#include "db/disk/header_lock_guard.h"
#include "db/platform/byte_io.h"
#include "db/platform/crc32.h"
#include "db/platform/exception.h"

namespace vov {
namespace {

constexpr const char* kNotOpened = "Error - database file is not opened.";

// Refuses pages under 512 bytes or no larger than the 40-byte page header, and extents of no
// pages. ValidateGeometry applies the same limits again on open.
void ValidateCreateGeometry(uint16_t page_size, uint16_t extent_page_count) {
  if (page_size < 512 || page_size <= kDiskPageHeaderSize || extent_page_count < 1) {
    throw Exception(10463, "Invalid page size %d or page count in extent %d",
                    {int64_t{page_size}, int64_t{extent_page_count}});
  }
}

}  // namespace

// Starts with the headers of a new file and a 4096-byte page geometry until a create or an open
// sets its own.
DiskPageManager::DiskPageManager() {
  InitHeaders();
  SetPageGeometry(4096, kDiskPageHeaderSize);
}

// A destructor must not throw, so any failure during the close is swallowed.
DiskPageManager::~DiskPageManager() {
  try {
    if (IsOpened()) CloseDatabase();
  } catch (...) {
    // Closing is best effort here: the file is being abandoned either way.
  }
}

void DiskPageManager::InitHeaders() {
  db_header_ = DBHeader();
  locked_bytes_ = LockedBytes();
  crypto_header_ = CryptoHeader();
}

void DiskPageManager::CheckFileOpened(int32_t code) const {
  if (!database_file_.IsOpened()) throw Exception(code, kNotOpened);
}

// Lays out the header area from fixed sizes: the database header at 0, the crypto header at 76,
// the lock bytes at 356, the last object ID at 376 and the first page at 380. The geometry is
// checked and the state reset before the file is created, so a refused size leaves no file behind.
void DiskPageManager::CreateAndOpenDatabase(const std::string& file_name, const Password& password,
                                            uint16_t page_size, uint16_t extent_page_count,
                                            bool publish) {
  if (IsOpened()) {
    throw Exception(10461, "Error - database file %s is in use.", {database_file_.FileName()});
  }
  ValidateCreateGeometry(page_size, extent_page_count);
  DiscardAllPages();
  InitHeaders();
  SetPageGeometry(page_size, kDiskPageHeaderSize);
  password_ = password;
  offset_to_db_header_ = 0;
  offset_to_crypto_header_ = kDBHeaderSize;
  offset_to_locked_bytes_ = offset_to_crypto_header_ + kCryptoHeaderSize;
  offset_to_last_object_id_ = offset_to_locked_bytes_ + kLockedByteSize;
  offset_to_first_page_ = offset_to_last_object_id_ + kLastObjectIDSize;
  lock_db_header_count_ = 0;
  exclusive_ = false;
  database_file_.CreateAndOpenFile(file_name);
  try {
    // An empty password means an unencrypted file. Otherwise the control block is filled with
    // random bytes, its CRC is taken over the plain bytes, and the block is then encrypted in
    // place. An open later uses this to tell a right password from a wrong one.
    db_header_.encrypted = !password.password.empty();
    db_header_.page_size = page_size;
    db_header_.page_count_in_extent = extent_page_count;
    if (db_header_.encrypted) {
      crypto_header_.crypto_algorithm = static_cast<uint8_t>(password.crypto_algorithm);
      for (uint8_t& b : crypto_header_.control_block) b = static_cast<uint8_t>(DiskRandom(255));
      crypto_header_.control_block_crc =
          CRC32(0, crypto_header_.control_block.data(), crypto_header_.control_block.size());
      if (!EncryptBuffer(password.crypto_algorithm, crypto_header_.control_block.data(),
                         kControlBlockSize, password.password)) {
        throw Exception(10463, "Unknown crypto algorithm: %d",
                        {int64_t{crypto_header_.crypto_algorithm}});
      }
    }
    // Written in file order, so the header area is complete before the object ID counter is set to
    // zero and the file is given its name.
    WriteDBHeader(true);
    WriteCryptoHeader();
    WriteLockedBytes();
    InitObjectID(5, 100);
    // Without publish the file stays under its side name, and a later close deletes it and leaves
    // any old file in place.
    if (publish) database_file_.CommitCreatedFile();
    free_space_manager_ = std::make_unique<DatabaseFreeSpaceManager>(this);
  } catch (...) {
    // This close also deletes the half-written side file, because CommitCreatedFile either has not
    // run or has failed.
    CloseDatabase();
    throw;
  }
}

void DiskPageManager::OpenDatabase(const std::string& file_name, const Password& password,
                                   bool* read_only, bool* repair_needed, bool exclusive,
                                   bool multi_user) {
  if (IsOpened()) {
    throw Exception(10462, "Error - database file %s is in use.", {database_file_.FileName()});
  }
  DiscardAllPages();
  InitHeaders();
  password_ = password;
  lock_db_header_count_ = 0;
  *repair_needed = false;
  // An existing file that the caller did not ask to open read-only is probed first. A read-only
  // attribute, a failed read-write open or a failed write-back of its first byte makes it
  // read-only. An empty file has no first byte to read, so it is not write-tested and read_only
  // stays false.
  if (!*read_only && vov::File::Exists(file_name)) {
    *read_only = vov::File::IsReadOnly(file_name);
    if (!*read_only) {
      vov::File probe;
      if (!probe.Open(file_name, FileAccess::ReadWrite, FileShare::DenyNone)) {
        *read_only = true;
      } else {
        uint8_t first = 0;
        size_t done = 0;
        if (probe.Read(&first, 1, 0, &done) && done == 1 && !probe.Write(&first, 1, 0)) {
          *read_only = true;
        }
      }
    }
  }
  multi_user_ = multi_user;
  exclusive_ = exclusive;
  // A read-only open shares with everyone. A writable exclusive open bars all other opens and
  // turns multi-user off. Any other open is read-write and shares with all.
  AccessMode access = AccessMode::ReadWrite;
  ShareMode share = ShareMode::ShareDenyNone;
  if (*read_only) {
    access = AccessMode::ReadOnly;
  } else if (exclusive) {
    share = ShareMode::Exclusive;
    multi_user_ = false;
  }
  database_file_.OpenFile(file_name, access, share);
  try {
    // The header must be found before its lock byte, whose place depends on it, is taken.
    offset_to_db_header_ = 0;
    int64_t found = 0;
    // When the signature is not found the header stays at offset 0, and validation then reports
    // the wrong signature.
    if (database_file_.FindSignature(&found)) offset_to_db_header_ = found;
    offset_to_crypto_header_ = offset_to_db_header_ + kDBHeaderSize;
    offset_to_locked_bytes_ = offset_to_crypto_header_ + kCryptoHeaderSize;
    // 4500 attempts 20 ms apart give another process about 90 s to release the header.
    if (!TryRepeatedly(kHeaderLockTries, kHeaderLockDelayMS, [this] { return LockDBHeader(); })) {
      throw Exception(20230, "Database is locked");
    }
    // The lock stays held until the header has been checked against the file's size: another
    // process that shrinks the file changes both under this lock, and a header read before its
    // change and a size read after it would make a sound file look cut short.
    try {
      // Repair is judged from the raw header: either a commit was left writing pages (state other
      // than 2) or the version is under 2.99. Validation follows and raises on any format error.
      ReadDBHeader();
      // A Version that is no number is damage, not a clean file.
      *repair_needed = db_header_.write_changes_state != kWriteChangesDone ||
                       !(db_header_.version >= kOldestCleanVersion);
      ValidateOpenedHeader();
    } catch (...) {
      UnlockDBHeader();
      throw;
    }
    UnlockDBHeader();
    // The free-space manager is built only after the header, the crypto header and the page count
    // have all passed.
    free_space_manager_ = std::make_unique<DatabaseFreeSpaceManager>(this);
  } catch (...) {
    CloseDatabase();
    throw;
  }
}

// The checks run in dependency order. The signature shows the bytes are a header, and the geometry
// makes the page size and counts usable. Only then are the crypto and lock areas located from the
// header's own size, read and checked.
void DiskPageManager::ValidateOpenedHeader() {
  std::string signature = db_header_.SignatureText();
  if (signature != kDatabaseSignature) {
    throw Exception(10470, "Invalid file format. Found signature: '%s', expected: '%s'",
                    {signature, std::string(kDatabaseSignature)});
  }
  ValidateGeometry();
  SetPageGeometry(db_header_.page_size, kDiskPageHeaderSize);
  offset_to_crypto_header_ = offset_to_db_header_ + db_header_.header_size;
  offset_to_locked_bytes_ = offset_to_crypto_header_ + kCryptoHeaderSize;
  ReadCryptoHeader();
  if (db_header_.encrypted) {
    password_.crypto_algorithm = static_cast<CryptoAlgorithm>(crypto_header_.crypto_algorithm);
    // A copy is decrypted so the stored block stays as it is on disk. A wrong password yields
    // bytes whose CRC differs from the one taken at create.
    std::array<uint8_t, kControlBlockSize> block = crypto_header_.control_block;
    bool decrypted = DecryptBuffer(password_.crypto_algorithm, block.data(), kControlBlockSize,
                                   password_.password);
    if (!decrypted || CRC32(0, block.data(), block.size()) != crypto_header_.control_block_crc) {
      throw Exception(30445, "Cannot open database - incorrect password");
    }
  }
  // With the header size fixed at 76 by ValidateGeometry, this holds only when the stored crypto
  // header size is 280.
  if (offset_to_crypto_header_ + crypto_header_.crypto_header_size != offset_to_locked_bytes_) {
    throw Exception(20237, "Invalid database format");
  }
  ReadLockedBytes();
  if (locked_bytes_.locked_byte_size != kLockedByteSize) {
    throw Exception(20237, "Invalid database format");
  }
  // The object ID slot and the first page follow the lock area. With the header at 0 they land at
  // 376 and 380, the same as in a create.
  offset_to_last_object_id_ = offset_to_locked_bytes_ + locked_bytes_.locked_byte_size;
  offset_to_first_page_ = offset_to_last_object_id_ + kLastObjectIDSize;
  CheckPagesInFile();
}

void DiskPageManager::ValidateGeometry() const {
  const DBHeader& h = db_header_;
  // The last used page must be -1 (none) or below the total. With 10 pages, -1 through 9 pass and
  // 10 fails.
  bool valid = h.header_size == kDBHeaderSize && h.page_size >= 512 &&
               h.page_size > kDiskPageHeaderSize && h.page_count_in_extent >= 1 &&
               h.total_page_count >= 0 && h.last_used_page_no >= -1 &&
               (h.last_used_page_no < h.total_page_count || h.last_used_page_no == -1);
  if (!valid) throw Exception(20237, "Invalid database format");
}

void DiskPageManager::CheckPagesInFile() {
  // Pages the header counts but the file does not hold mean a cut or damaged file; the maps
  // and the arithmetic on them rely on every counted page being there.
  int64_t needed =
      offset_to_first_page_ + int64_t{db_header_.total_page_count} * db_header_.page_size;
  // With the first page at 380, 10 pages of 4096 bytes need at least 41340 bytes; a larger file
  // passes.
  if (database_file_.GetSize() < needed) throw Exception(20237, "Invalid database format");
}

// Pending undo runs first, while the file and the pages are still there. Page releases need a
// writable file and a live free-space manager. The file is closed last, and its close errors are
// ignored so that a failed close still resets this object.
void DiskPageManager::CloseDatabase() {
  TryPendingUndo();
  undo_ = CommitUndo{};
  // Pages taken for work that never reached a commit would otherwise stay taken in the map.
  if (free_space_manager_ && database_file_.IsOpened() &&
      database_file_.GetAccessMode() == AccessMode::ReadWrite) {
    ReleaseUncommittedPages();
    ReleaseReserveAfterCommit();
  }
  free_space_manager_.reset();
  DiscardAllPages();
  commit_mark_known_ = false;
  lock_db_header_count_ = 0;
  next_state_ = 0;
  last_state_ = -1;
  if (database_file_.IsOpened()) {
    try {
      database_file_.CloseFile();
    } catch (const Exception&) {
      // The handle is gone whatever the system said; the file counts as closed.
    }
  }
}

void DiskPageManager::TruncateDatabase() {
  CheckFileOpened(10460);
  // Ends any pending changes before the free-space manager shrinks the file.
  ChangesEnded();
  free_space_manager_->TruncateDatabase();
}

// Grows the file first and then the in-memory page count. The header is not written here, so the
// caller must store the new count.
void DiskPageManager::ExtendFile(int32_t page_count) {
  if (page_count < 1) return;
  int64_t total = int64_t{db_header_.total_page_count} + page_count;
  // The sum is taken in 64 bits so a count past INT32_MAX is caught: 2147483640 pages plus 10
  // raises instead of wrapping.
  if (total > INT32_MAX) {
    throw Exception(30430, "Page: %d cannot be addressed. TotalPageCount=%d",
                    {total, int64_t{db_header_.total_page_count}});
  }
  database_file_.SetSize(offset_to_first_page_ + total * PageSize());
  db_header_.total_page_count = static_cast<int32_t>(total);
}

void DiskPageManager::TruncateFile(int32_t page_count) {
  if (page_count < 1) return;
  CheckFileOpened(10460);
  // The whole header is written back: a caller that does not hold its lock gets it read afresh
  // under the lock, or another process's growth or commit in between would be undone.
  const bool lock_held = lock_db_header_count_ > 0;
  // Whether the lock was already held is read before locking, because LockDBHeader raises the
  // count. A nested lock keeps the caller's header, which the caller may have changed.
  if (!TryRepeatedly(kHeaderLockTries, kHeaderLockDelayMS, [this] { return LockDBHeader(); })) {
    throw Exception(20232, "Database is locked");
  }
  HeaderLockGuard unlock(this);
  if (!lock_held) ReadDBHeader();
  // Asking to remove more pages than the header counts changes nothing and returns quietly.
  if (db_header_.total_page_count - page_count < 0) return;
  db_header_.total_page_count -= page_count;
  // The header first: a process that dies in between leaves pages beyond the count, which
  // nobody reads, rather than a count beyond the end of the file, which no open accepts.
  try {
    WriteDBHeader(true);
  } catch (...) {
    // Restores the in-memory count so it still matches the file after a failed write.
    db_header_.total_page_count += page_count;
    throw;
  }
  database_file_.SetSize(offset_to_first_page_ + int64_t{db_header_.total_page_count} * PageSize());
}

// Both arguments are ignored; one ID is taken from the shared counter in the file.
int32_t DiskPageManager::GetNextObjectID(int32_t, int32_t) { return TakeObjectIDs(1); }

// States come from the object ID counter in runs of 256, which spares a file lock and a write on
// each call. Example: a stored counter of 1000 takes 1001..1256. The call returns 1001 and keeps
// 1002..1256 for later calls. After a close, next 0 and last -1 make the first call take a new
// run.
int32_t DiskPageManager::GetNextTableState(int32_t, int32_t) {
  constexpr int32_t kStateRun = 256;
  if (next_state_ <= last_state_) return next_state_++;
  const int32_t last = TakeObjectIDs(kStateRun);
  // A read-only file stores nothing, so there is no run to keep.
  if (database_file_.GetAccessMode() != AccessMode::ReadWrite) return last;
  next_state_ = last - kStateRun + 2;
  last_state_ = last;
  return last - kStateRun + 1;
}

// Under the counter's lock byte, reads the stored last ID and returns the highest of count new
// ones. In a writable file, a stored 41 with count 256 gives 42 + 255 = 297, which is written back
// and returned, so the caller owns 42..297. Unsigned sums let the counter wrap instead of
// overflowing a signed int.
int32_t DiskPageManager::TakeObjectIDs(int32_t count) {
  CheckFileOpened(30399);
  if (!TryRepeatedly(kHeaderLockTries, kHeaderLockDelayMS, [this] { return LockLastObjectID(); })) {
    throw Exception(30401, "Cannot get NextObjectID. File area is Locked.");
  }
  int32_t value;
  try {
    uint8_t bytes[4];
    database_file_.ReadBuffer(bytes, 4, offset_to_last_object_id_, 30400);
    value = static_cast<int32_t>(static_cast<uint32_t>(LoadLE<int32_t>(bytes)) + 1u);
    if (database_file_.GetAccessMode() == AccessMode::ReadWrite) {
      value = static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(count - 1));
      StoreLE<int32_t>(bytes, value);
      database_file_.WriteBuffer(bytes, 4, offset_to_last_object_id_, 30404);
    } else {
      // Nothing can be stored: a random step keeps processes apart, the floor keeps this one
      // from repeating itself.
      int64_t next = int64_t{value} + DiskRandom(10000);
      // Example: a stored 41 gives 42 plus a random step. The result is raised to at least one
      // past the last value this object returned, then capped at INT32_MAX.
      next = std::max(next, int64_t{read_only_last_object_id_} + 1);
      value = static_cast<int32_t>(std::min<int64_t>(next, INT32_MAX));
      read_only_last_object_id_ = value;
    }
  } catch (...) {
    // The lock byte is released on every path, including when the read or write raises.
    UnlockLastObjectID();
    throw;
  }
  UnlockLastObjectID();
  return value;
}

// Reads the stored counter without taking its lock, so another taker may change it right after.
int32_t DiskPageManager::PeekLastObjectID() {
  CheckFileOpened(30399);
  uint8_t bytes[4];
  database_file_.ReadBuffer(bytes, 4, offset_to_last_object_id_, 30400);
  return LoadLE<int32_t>(bytes);
}

// Both arguments are ignored. The counter starts at zero, so the first ID taken is 1.
void DiskPageManager::InitObjectID(int32_t, int32_t) {
  if (!TryRepeatedly(kHeaderLockTries, kHeaderLockDelayMS, [this] { return LockLastObjectID(); })) {
    throw Exception(30401, "Cannot get NextObjectID. File area is Locked.");
  }
  try {
    uint8_t zero[4] = {0, 0, 0, 0};
    database_file_.WriteBuffer(zero, 4, offset_to_last_object_id_, 30406);
  } catch (...) {
    UnlockLastObjectID();
    throw;
  }
  UnlockLastObjectID();
}

void DiskPageManager::ReadDBHeader() {
  CheckFileOpened(10459);
  uint8_t bytes[DBHeader::kSize];
  // Reads the 76 bytes at wherever FindSignature or the create placed the header.
  database_file_.ReadBuffer(bytes, sizeof bytes, offset_to_db_header_, 10464);
  db_header_.Decode(bytes);
}

// The flag is ignored; the whole 76-byte record is written with its reserved bytes zeroed.
void DiskPageManager::WriteDBHeader(bool) {
  CheckFileOpened(10460);
  uint8_t bytes[DBHeader::kSize];
  db_header_.Encode(bytes);
  database_file_.WriteBuffer(bytes, sizeof bytes, offset_to_db_header_, 10462);
}

void DiskPageManager::ReadCryptoHeader() {
  CheckFileOpened(30436);
  uint8_t bytes[CryptoHeader::kSize];
  database_file_.ReadBuffer(bytes, sizeof bytes, offset_to_crypto_header_, 30439);
  crypto_header_.Decode(bytes);
}

void DiskPageManager::WriteCryptoHeader() {
  CheckFileOpened(30437);
  uint8_t bytes[CryptoHeader::kSize];
  crypto_header_.Encode(bytes);
  database_file_.WriteBuffer(bytes, sizeof bytes, offset_to_crypto_header_, 30438);
}

void DiskPageManager::ReadLockedBytes() {
  CheckFileOpened(30441);
  uint8_t bytes[2];
  // Only the 2-byte size is read, which keeps the read clear of the lock bytes at offsets 2 to 4
  // of the area.
  database_file_.ReadBuffer(bytes, sizeof bytes, offset_to_locked_bytes_, 30442);
  locked_bytes_.Decode(bytes);
}

void DiskPageManager::WriteLockedBytes() {
  CheckFileOpened(30443);
  uint8_t bytes[LockedBytes::kSize];
  locked_bytes_.Encode(bytes);
  database_file_.WriteBuffer(bytes, sizeof bytes, offset_to_locked_bytes_, 30444);
}

// Page 3 of 4096 bytes, with the first page at 380, starts at 380 + 3 * 4096 = 12668. A negative
// page number raises.
int64_t DiskPageManager::GetPageOffset(int32_t page_no) const {
  if (page_no < 0) throw Exception(10471, "Invalid PageNo = %d", {int64_t{page_no}});
  return offset_to_first_page_ + int64_t{page_no} * PageSize();
}

// Counts nested holds within this object. Only the first call takes the byte lock. Later calls
// just add one, after checking that a reopen has not dropped the lock. Returns false only when
// another holder has the byte.
bool DiskPageManager::LockDBHeader() {
  if (lock_db_header_count_ > 0) {
    database_file_.CheckLocksKept();
    ++lock_db_header_count_;
    return true;
  }
  if (!database_file_.LockByte(offset_to_locked_bytes_ + LockedBytes::kDBHeaderByte, 1)) {
    return false;
  }
  lock_db_header_count_ = 1;
  return true;
}

// Only the release that brings the count to zero frees the byte. When nothing is held it returns
// false.
bool DiskPageManager::UnlockDBHeader() {
  if (lock_db_header_count_ == 0) return false;
  if (--lock_db_header_count_ > 0) return true;
  return database_file_.UnlockByte(offset_to_locked_bytes_ + LockedBytes::kDBHeaderByte, 1);
}

// Unlike the header lock, these locks keep no nesting count here; each call goes straight to the
// file's byte lock.
bool DiskPageManager::LockFreeSpaceManager() {
  return database_file_.LockByte(offset_to_locked_bytes_ + LockedBytes::kFSMByte, 1);
}
bool DiskPageManager::UnlockFreeSpaceManager() {
  return database_file_.UnlockByte(offset_to_locked_bytes_ + LockedBytes::kFSMByte, 1);
}
bool DiskPageManager::LockTables() {
  return database_file_.LockByte(offset_to_locked_bytes_ + LockedBytes::kTablesByte, 1);
}
bool DiskPageManager::UnlockTables() {
  return database_file_.UnlockByte(offset_to_locked_bytes_ + LockedBytes::kTablesByte, 1);
}
// The counter's lock is the first byte of its own 4-byte value, not a byte in the lock area.
bool DiskPageManager::LockLastObjectID() {
  return database_file_.LockByte(offset_to_last_object_id_, 1);
}
bool DiskPageManager::UnlockLastObjectID() {
  return database_file_.UnlockByte(offset_to_last_object_id_, 1);
}
// A page lock sits at a byte offset inside the page, found through GetPageOffset, so a negative
// page number raises.
bool DiskPageManager::LockPageByte(int32_t page_no, uint16_t offset) {
  return database_file_.LockByte(GetPageOffset(page_no) + offset, 1);
}
bool DiskPageManager::UnlockPageByte(int32_t page_no, uint16_t offset) {
  return database_file_.UnlockByte(GetPageOffset(page_no) + offset, 1);
}
bool DiskPageManager::IsPageByteLocked(int32_t page_no, uint16_t offset) {
  return database_file_.IsByteLocked(GetPageOffset(page_no) + offset);
}
bool DiskPageManager::IsPageRegionLocked(int32_t page_no, uint16_t offset, uint16_t count) {
  // An empty range is never reported as locked and is not probed.
  if (count == 0) return false;
  return database_file_.IsRegionLocked(GetPageOffset(page_no) + offset, count);
}

}  // namespace vov
