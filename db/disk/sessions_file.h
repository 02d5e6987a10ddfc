#pragma once
// The active sessions file: a direct-access internal file of one byte per connection slot. A
// connection holds its slot's byte locked for as long as it is connected, and the byte's number
// is its SessionID; a single-user connection holds them all. The bytes' contents are never used.
//
// Connects and disconnects of all processes are serialized by the file's guard (byte 0 of its
// first page). A connect that cannot have the guard fails without taking any slot, so a
// single-user and a multi-user connection can never both succeed.

#include <cstdint>
#include <vector>

#include "db/disk/internal_file.h"

namespace vov {

class DiskPageManager;

class ActiveSessionsFile {
 public:
  // `page_manager` must outlive this object.
  explicit ActiveSessionsFile(DiskPageManager* page_manager);

  // Creates the file under the system session and answers its start page.
  int32_t CreateFile(int32_t max_session_count);
  void OpenFile(int32_t start_page_no);
  void CloseFile();

  // A SessionID of its own for each session: the lowest free slot of the file. When the file is
  // not shared (an exclusive open) or this process holds it single-user, the file already says
  // what it must, and the number is the lowest one no session of this process has.
  int32_t MultiUserConnect();
  void MultiUserDisconnect(int32_t session_id);
  // Takes every slot when nobody holds any; false (and nothing taken) otherwise.
  bool SingleUserConnect();
  void SingleUserDisconnect();
  bool SingleUserConnected() const { return single_user_connected_; }
  // Slots that cannot be taken now, this process's own connections included.
  int32_t GetDBFileConnectionsCount() { return static_cast<int32_t>(HeldSlots().size()); }
  // Their numbers, in order. Each slot is probed by taking and at once giving back its byte,
  // under the guard, so that no connect meanwhile finds a slot busy that is free.
  std::vector<int32_t> HeldSlots();

  int32_t MaxSessionCount() const { return max_session_count_; }
  int32_t StartPageNo() const { return file_.StartPageNo(); }
  // How long a connect or disconnect waits for the guard (4500 attempts 20 ms apart unless set).
  void SetGuardWait(int32_t try_count, int32_t delay_ms) {
    guard_tries_ = try_count;
    guard_delay_ms_ = delay_ms;
  }

 private:
  bool WaitForGuard();
  // Releases the guard; raises `code` "Cannot unlock sessions file" when it cannot.
  void UnlockGuard(int32_t code);
  // Gives back slots [0, count) after a failure; what cannot be given back is gone with the
  // process anyway.
  void ReleaseSlots(int32_t count) noexcept;
  void ReleaseGuardQuietly() noexcept;
  bool LocalNumbers() const;

  DiskPageManager* page_manager_;
  InternalDBDirectAccessFile file_;
  int32_t max_session_count_ = 0;
  int32_t guard_tries_;
  int32_t guard_delay_ms_;
  bool single_user_connected_ = false;
  std::vector<bool> local_numbers_;  // numbers in use when sessions do not take slots of the file
};

}  // namespace vov
