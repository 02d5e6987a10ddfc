#pragma once
// Fixed sizes and markers of the database file.

#include <cstdint>

namespace vov {

inline constexpr char kDatabaseSignature[] = "DOD0OZURIVAVIZIR";  // 16 characters, digit zero
inline constexpr int16_t kDBHeaderSize = 76;
inline constexpr int16_t kCryptoHeaderSize = 280;
inline constexpr int16_t kLockedByteSize = 20;
inline constexpr int32_t kLastObjectIDSize = 4;
inline constexpr double kDatabaseVersion = 6.06;
inline constexpr double kOldestCleanVersion = 2.99;  // older files are reported for repair
inline constexpr int32_t kControlBlockSize = 256;

inline constexpr uint16_t kDiskPageHeaderSize = 40;
inline constexpr char kPageSignature[] = "VOVP";
inline constexpr int32_t kReleasedPageState = 0x7FFFFFFF;  // a page freed by a commit
inline constexpr int32_t kStateWrapAt = 0x7FFFFFFD;        // a write that reaches it restarts at 0

inline constexpr uint8_t kWriteChangesInProgress = 1;
inline constexpr uint8_t kWriteChangesDone = 2;

inline constexpr int32_t kSystemSessionID = -2;
inline constexpr int32_t kInvalidSessionID = -1;

// Every wait for a header-area lock: 4500 attempts 20 ms apart.
inline constexpr int32_t kHeaderLockTries = 4500;
inline constexpr int32_t kHeaderLockDelayMS = 20;

enum class PageType : uint16_t {
  Unknown = 0,
  Empty = 1,
  EAM = 2,
  PFS = 3,
  FileSystemDirectory = 4,
  ActiveSessionList = 5,
  TableList = 6,
  TableLocks = 7,
  TableMetaData = 8,
  TableMostUpdated = 9,
  TableRecord = 10,
  TableBlob = 11,
  TableIndex = 12,
};
inline constexpr uint16_t kAnyPageType = 255;

}  // namespace vov
