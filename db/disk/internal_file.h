#pragma once
// Byte sequences stored inside the database file as chains of pages of one type: the system
// directory, the table list, table metadata (transacted, through the page cache) and the sessions
// and lock files (direct access, so their bytes can carry byte-range locks).
//
// The first 10 data bytes of the first page are the file header: header size 10, stored size,
// decompressed size, compression algorithm. Content byte i lies at chain data offset i + 10.

#include <cstdint>
#include <vector>

#include "db/disk/page_manager.h"
#include "db/streams/compression.h"

namespace vov {

class DiskPageManager;
class Page;

inline constexpr int32_t kInternalFileHeaderSize = 10;

// Pages a file of `size` stored bytes needs with `data_size` data bytes per page.
int64_t InternalFilePagesNeeded(int64_t size, int64_t data_size);

class InternalDBTransactedAccessFile {
 public:
  // `page_manager` must outlive this object.
  InternalDBTransactedAccessFile(DiskPageManager* page_manager, uint16_t page_type_id);

  void CreateFile(int32_t session_id);
  void OpenFile(int32_t start_page_no);
  void DeleteFile(int32_t session_id, int32_t start_page_no);
  void InitFileHeader(int32_t session_id);
  void SetFileSize(int32_t session_id, int32_t new_size, int32_t decompressed_size,
                   CompressionAlgorithm compression_algorithm);
  void GetFileSize(int32_t session_id, int32_t* size, int32_t* decompressed_size,
                   CompressionAlgorithm* compression_algorithm, bool* file_was_changed,
                   bool synchronize_allowed);
  // The content size, for sizing a buffer to read it all: 20189 when the header claims what no
  // chain of this database holds or the stored bytes cannot decode to.
  int32_t GetSize(int32_t session_id, bool synchronize_allowed = true);
  void ReadFile(int32_t session_id, void* buffer, int32_t count, bool synchronize_allowed);
  // The whole content (its decompressed size), getting the first page once for size and data.
  std::vector<uint8_t> ReadWholeFile(int32_t session_id, bool synchronize_allowed);
  // The whole content; its buffer grows with what the stored bytes really give, never straight
  // to the size the header claims.
  std::vector<uint8_t> ReadAll(int32_t session_id, bool synchronize_allowed = true);
  // The same into `whole`, whose buffer is reused: for contents read again and again.
  void ReadAll(int32_t session_id, bool synchronize_allowed, std::vector<uint8_t>* whole);
  void WriteFile(int32_t session_id, const void* buffer, int32_t count,
                 CompressionAlgorithm algorithm, uint8_t compression_mode);
  bool LockFile();
  bool UnlockFile();

  int32_t StartPageNo() const { return start_page_no_; }

 private:
  void CheckOpened(const char* operation) const;
  PageUse GetStartPage(int32_t session_id, bool synchronize_allowed);
  // ReadFile with the first page already in use: into `buffer`, or when it is null appended to
  // `whole`, which then grows only as far as the chain holds bytes.
  void ReadFrom(PageUse& start, int32_t session_id, int32_t count, bool synchronize_allowed,
                uint8_t* buffer, std::vector<uint8_t>* whole);
  // The content size the header claims, refused (20189) when no chain of this database holds
  // `size` stored bytes or they cannot decode to `decompressed`.
  int32_t CheckClaimedSizes(int32_t size, int32_t decompressed, CompressionAlgorithm algorithm);

  DiskPageManager* page_manager_;
  int32_t start_page_no_ = -1;
  uint16_t page_type_id_;
};

class InternalDBDirectAccessFile {
 public:
  // `page_manager` must outlive this object.
  InternalDBDirectAccessFile(DiskPageManager* page_manager, uint16_t page_type_id);

  // The pages reach the file with the system session's next ApplyChanges.
  void CreateFile(int32_t size);
  void OpenFile(int32_t start_page_no);
  void DeleteFile(int32_t start_page_no);
  int32_t GetSize();
  void ReadBuffer(void* buffer, int32_t count, int32_t position);
  void WriteBuffer(const void* buffer, int32_t count, int32_t position);
  bool LockFile();
  bool UnlockFile();
  bool LockByte(int32_t byte_no);
  bool UnlockByte(int32_t byte_no);
  bool IsByteLocked(int32_t byte_no);
  bool IsRegionLocked(int32_t byte_no, int32_t byte_count);

  int32_t StartPageNo() const { return start_page_no_; }
  int32_t FileSize() const { return file_size_; }
  const std::vector<int32_t>& FilePages() const { return file_pages_; }

 private:
  void CheckOpened(const char* operation) const;
  // The chain page and in-page byte of content position `position`.
  void Locate(int64_t position, int32_t* page_no, uint16_t* offset) const;
  // Runs `op(page_no, offset)` on the page byte that holds file byte `byte_no`.
  template <typename Op>
  bool AtByte(const char* operation, int32_t byte_no, Op op);
  // Reads a chain page's header straight from the file and checks its type.
  int32_t ReadChainHeader(int32_t page_no, bool with_first_byte);

  DiskPageManager* page_manager_;
  int32_t start_page_no_ = -1;
  uint16_t page_type_id_;
  int32_t file_size_ = 0;
  std::vector<int32_t> file_pages_;  // the chain in order
};

}  // namespace vov
