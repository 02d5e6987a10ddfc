#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "db/disk/disk_page_manager.h"
#include "db/disk/internal_file.h"
#include "db/platform/byte_io.h"
#include "db/platform/exception.h"

namespace vov {
namespace {

[[noreturn]] void RaiseBrokenChain(int64_t pages_followed) {
  throw Exception(20300,
                  "Error getting %d-th table file page. Probably database is corrupted and needs "
                  "repair.",
                  {pages_followed});
}

// The most bytes `stored_size` bytes of `algorithm`'s output can decode to. Each coder must spend
// a least amount of input on every output byte: deflate 2 bits on a 258-byte match (1032 bytes
// per input byte); a bzip2 block takes at least 21 bytes and gives back at most 900,000 run
// groups of 5 bytes, each up to 259 bytes; the PPMd model never gives a symbol more than
// 16352/16384 of the range, so a symbol costs at least 1/355 of a bit (under 2840 symbols a byte).
int64_t MostDecodableBytes(CompressionAlgorithm algorithm, int64_t stored_size) {
  switch (algorithm) {
    case CompressionAlgorithm::ZLIB:
      return stored_size * 1032;
    case CompressionAlgorithm::BZIP:
      return (stored_size + 20) / 21 * (900000 / 5 * 259);
    case CompressionAlgorithm::PPM:
      return stored_size * 2840;
    default:
      return stored_size;
  }
}

void PutFileHeader(uint8_t* data, int32_t size, int32_t decompressed_size, uint8_t algorithm) {
  data[0] = kInternalFileHeaderSize;
  StoreLE<int32_t>(data + 1, size);
  StoreLE<int32_t>(data + 5, decompressed_size);
  data[9] = algorithm;
}

}  // namespace

int64_t InternalFilePagesNeeded(int64_t size, int64_t data_size) {
  return (size + kInternalFileHeaderSize + data_size - 1) / data_size;
}

InternalDBTransactedAccessFile::InternalDBTransactedAccessFile(DiskPageManager* page_manager,
                                                               uint16_t page_type_id)
    : page_manager_(page_manager), page_type_id_(page_type_id) {}

void InternalDBTransactedAccessFile::CheckOpened(const char* operation) const {
  if (start_page_no_ == -1) {
    throw Exception(30389, "Cannot perform this operation (%s) on closed internal file",
                    {std::string(operation)});
  }
}

void InternalDBTransactedAccessFile::CreateFile(int32_t session_id) {
  if (start_page_no_ != -1) {
    throw Exception(30383, "Cannot create Internal file. File already exists. StartPageNo=%d",
                    {int64_t{start_page_no_}});
  }
  PageUse page(page_manager_, page_manager_->AddPage(session_id, page_type_id_));
  PutFileHeader(page->Data(), 0, 0, 0);
  start_page_no_ = page->PageNo();
}

void InternalDBTransactedAccessFile::OpenFile(int32_t start_page_no) {
  if (start_page_no != -1) start_page_no_ = start_page_no;
}

void InternalDBTransactedAccessFile::DeleteFile(int32_t session_id, int32_t start_page_no) {
  if (start_page_no != -1) start_page_no_ = start_page_no;
  std::unordered_set<int32_t> seen;
  int32_t page_no = start_page_no_;
  while (page_no != -1) {
    if (!seen.insert(page_no).second) RaiseBrokenChain(static_cast<int64_t>(seen.size()));
    int32_t next;
    {
      PageUse page(page_manager_, page_manager_->GetPage(session_id, page_no, page_type_id_, true));
      next = page->GetNextPageNo();
    }
    page_manager_->RemovePage(session_id, page_no);
    page_no = next;
  }
  start_page_no_ = -1;
}

void InternalDBTransactedAccessFile::InitFileHeader(int32_t session_id) {
  if (start_page_no_ == -1) throw Exception(20301, "Invalid page number");
  PageUse page(page_manager_,
               page_manager_->GetPage(session_id, start_page_no_, page_type_id_, true));
  PutFileHeader(page->Data(), 0, 0, 0);
  page->SetDirty(true);
}

void InternalDBTransactedAccessFile::SetFileSize(int32_t session_id, int32_t new_size,
                                                 int32_t decompressed_size,
                                                 CompressionAlgorithm compression_algorithm) {
  CheckOpened("SetSize");
  if (new_size < 0) throw Exception(20187, "Table file compression error");
  const int64_t data_size = page_manager_->PageDataSize();
  const int64_t needed = InternalFilePagesNeeded(new_size, data_size);
  PageUse start(page_manager_,
                page_manager_->GetPage(session_id, start_page_no_, page_type_id_, true));
  // Walk the whole existing chain: a file that shrank kept its pages, and growing again must
  // reuse them before linking new ones.
  int64_t have = 1;
  int32_t last_no = start->PageNo();
  int32_t next = start->GetNextPageNo();
  std::unordered_set<int32_t> seen{last_no};
  while (next != -1) {
    if (!seen.insert(next).second) RaiseBrokenChain(have);
    PageUse page(page_manager_, page_manager_->GetPage(session_id, next, page_type_id_, true));
    last_no = next;
    next = page->GetNextPageNo();
    ++have;
  }
  if (needed > have) {
    Page* previous = last_no == start->PageNo()
                         ? nullptr
                         : page_manager_->GetPage(session_id, last_no, page_type_id_, true);
    PageUse previous_use(page_manager_, previous);
    Page* link_from = previous ? previous : start.get();
    std::vector<Page*> added;
    try {
      for (int64_t i = have; i < needed; ++i) {
        Page* fresh = page_manager_->AddPage(session_id, page_type_id_);
        added.push_back(fresh);
        link_from->SetNextPageNo(fresh->PageNo());
        link_from->SetDirty(true);
        link_from = fresh;
      }
    } catch (...) {
      for (Page* p : added) page_manager_->PutPage(p);
      throw;
    }
    for (Page* p : added) page_manager_->PutPage(p);
  }
  PutFileHeader(start->Data(), new_size, decompressed_size,
                static_cast<uint8_t>(compression_algorithm));
  start->SetDirty(true);
}

void InternalDBTransactedAccessFile::GetFileSize(int32_t session_id, int32_t* size,
                                                 int32_t* decompressed_size,
                                                 CompressionAlgorithm* compression_algorithm,
                                                 bool* file_was_changed, bool synchronize_allowed) {
  CheckOpened("GetSize");
  PageUse start = GetStartPage(session_id, synchronize_allowed);
  const uint8_t* data = start->Data();
  *size = LoadLE<int32_t>(data + 1);
  *decompressed_size = LoadLE<int32_t>(data + 5);
  *compression_algorithm = static_cast<CompressionAlgorithm>(data[9]);
  *file_was_changed = start->Reloaded();
}

int32_t InternalDBTransactedAccessFile::GetSize(int32_t session_id, bool synchronize_allowed) {
  int32_t size, decompressed;
  CompressionAlgorithm algorithm;
  bool changed;
  GetFileSize(session_id, &size, &decompressed, &algorithm, &changed, synchronize_allowed);
  return CheckClaimedSizes(size, decompressed, algorithm);
}

int32_t InternalDBTransactedAccessFile::CheckClaimedSizes(int32_t size, int32_t decompressed,
                                                          CompressionAlgorithm algorithm) {
  // Readers size their buffer by this answer: a size that no chain of this database could hold,
  // or that the stored bytes cannot give, is damage, found before it costs an allocation. The
  // page count last read is enough for sound files; another process may have grown the file
  // since, so only a size beyond it costs a look at the file itself.
  const int64_t data_size = page_manager_->PageDataSize();
  int64_t storable =
      int64_t{std::max(page_manager_->GetDBHeader().total_page_count, 0)} * data_size;
  if (size > storable) {
    const int64_t pages =
        (page_manager_->GetDatabaseFile().GetSize() - page_manager_->OffsetToFirstPage()) /
        std::max<int64_t>(page_manager_->PageSize(), 1);
    storable = std::max<int64_t>(pages, 0) * data_size;
  }
  const bool plain = algorithm == CompressionAlgorithm::None;
  if (size < 0 || decompressed < 0 || size > storable ||
      decompressed > (plain ? size : MostDecodableBytes(algorithm, size))) {
    throw Exception(20189, "Table file decompression error. Possible table corruption");
  }
  return decompressed;
}

PageUse InternalDBTransactedAccessFile::GetStartPage(int32_t session_id, bool synchronize_allowed) {
  return PageUse(page_manager_, page_manager_->GetPage(session_id, start_page_no_, page_type_id_,
                                                       synchronize_allowed));
}

void InternalDBTransactedAccessFile::ReadFile(int32_t session_id, void* buffer, int32_t count,
                                              bool synchronize_allowed) {
  CheckOpened("ReadFile");
  PageUse start = GetStartPage(session_id, synchronize_allowed);
  ReadFrom(start, session_id, count, synchronize_allowed, static_cast<uint8_t*>(buffer), nullptr);
}

std::vector<uint8_t> InternalDBTransactedAccessFile::ReadAll(int32_t session_id,
                                                             bool synchronize_allowed) {
  std::vector<uint8_t> whole;
  ReadAll(session_id, synchronize_allowed, &whole);
  return whole;
}

void InternalDBTransactedAccessFile::ReadAll(int32_t session_id, bool synchronize_allowed,
                                             std::vector<uint8_t>* whole) {
  whole->clear();
  CheckOpened("ReadFile");
  // One use of the first page serves the sizes and the first piece of the content.
  PageUse start = GetStartPage(session_id, synchronize_allowed);
  const uint8_t* header = start->Data();
  const int32_t content =
      CheckClaimedSizes(LoadLE<int32_t>(header + 1), LoadLE<int32_t>(header + 5),
                        static_cast<CompressionAlgorithm>(header[9]));
  if (content > 0) ReadFrom(start, session_id, content, synchronize_allowed, nullptr, whole);
}

std::vector<uint8_t> InternalDBTransactedAccessFile::ReadWholeFile(int32_t session_id,
                                                                   bool synchronize_allowed) {
  CheckOpened("ReadFile");
  PageUse start = GetStartPage(session_id, synchronize_allowed);
  std::vector<uint8_t> content;
  ReadFrom(start, session_id, LoadLE<int32_t>(start->Data() + 5), synchronize_allowed, nullptr,
           &content);
  return content;
}

// The first page holds the size fields and, after them, the first piece of the content: one
// use of it serves both.
void InternalDBTransactedAccessFile::ReadFrom(PageUse& start, int32_t session_id, int32_t count,
                                              bool synchronize_allowed, uint8_t* buffer,
                                              std::vector<uint8_t>* whole) {
  const uint8_t* header = start->Data();
  const int32_t size = LoadLE<int32_t>(header + 1);
  const int32_t decompressed = LoadLE<int32_t>(header + 5);
  const auto algorithm = static_cast<CompressionAlgorithm>(header[9]);
  const bool compressed = algorithm != CompressionAlgorithm::None;
  // Plain content is only what the chain stores: bytes past it are left over from a larger
  // content and must not be handed out, whatever a damaged header claims.
  const int64_t readable = compressed ? decompressed : std::min(size, decompressed);
  if (count < 0 || readable < count) {
    throw Exception(30387, "Cannot Read internal file. FileSize=%d. ReadSize=%d",
                    {readable, int64_t{count}});
  }
  const int64_t wanted = compressed ? size : count;
  // A decompressed size the stored bytes cannot decode to is damage, found before it costs an
  // allocation of that size.
  if (wanted < 0 || (compressed && decompressed > MostDecodableBytes(algorithm, size))) {
    throw Exception(20189, "Table file decompression error. Possible table corruption");
  }
  std::vector<uint8_t> stored;
  const int64_t data_size = page_manager_->PageDataSize();
  int64_t done = 0;
  int64_t offset = kInternalFileHeaderSize;
  int32_t page_no = start_page_no_;
  // A chain that comes back to a page it passed is damage. Most files are one page long, so the
  // pages after the first are only listed when there are any.
  std::vector<int32_t> passed;
  bool first = true;
  while (done < wanted && page_no != -1) {
    if (page_no == start_page_no_ ? !first
                                  : std::find(passed.begin(), passed.end(), page_no) != passed.end()) {
      break;
    }
    if (page_no != start_page_no_) passed.push_back(page_no);
    first = false;
    PageUse other;
    if (page_no != start_page_no_) {
      other = PageUse(page_manager_, page_manager_->GetPage(session_id, page_no, page_type_id_,
                                                            synchronize_allowed));
    }
    const PageUse& page = page_no == start_page_no_ ? start : other;
    int64_t piece = std::min(data_size - offset, wanted - done);
    const uint8_t* from = page->Data() + offset;
    if (compressed) {
      stored.insert(stored.end(), from, from + piece);
    } else if (buffer) {
      std::memcpy(buffer + done, from, static_cast<size_t>(piece));
    } else {
      whole->insert(whole->end(), from, from + piece);  // grows only with what the chain holds
    }
    done += piece;
    offset = 0;
    page_no = page->GetNextPageNo();
  }
  if (done < wanted) {
    throw Exception(30388, "Cannot Read internal file. Bytes wanted=%d. Bytes read=%d",
                    {wanted, done});
  }
  if (!compressed) return;
  int64_t produced = decompressed;
  std::vector<uint8_t> plain;
  if (!DecompressBuffer(algorithm, stored.data(), static_cast<int64_t>(stored.size()), produced,
                        plain) ||
      produced != decompressed) {
    throw Exception(20189, "Table file decompression error. Possible table corruption");
  }
  if (buffer) {
    std::memcpy(buffer, plain.data(), static_cast<size_t>(count));
  } else {
    plain.resize(static_cast<size_t>(count));
    *whole = std::move(plain);
  }
}

void InternalDBTransactedAccessFile::WriteFile(int32_t session_id, const void* buffer,
                                               int32_t count, CompressionAlgorithm algorithm,
                                               uint8_t compression_mode) {
  CheckOpened("WriteFile");
  const uint8_t* stored = static_cast<const uint8_t*>(buffer);
  int64_t stored_size = count;
  std::vector<uint8_t> compressed;
  if (count == 0) algorithm = CompressionAlgorithm::None;  // nothing for a coder to work on
  if (algorithm != CompressionAlgorithm::None) {
    CompressedStreamBlockHeader header;
    if (!CompressBuffer(algorithm, compression_mode, buffer, count, header, compressed)) {
      throw Exception(20187, "Table file compression error");
    }
    stored = compressed.data();
    stored_size = static_cast<int64_t>(compressed.size());
  }
  SetFileSize(session_id, static_cast<int32_t>(stored_size), count, algorithm);
  const int64_t data_size = page_manager_->PageDataSize();
  int64_t done = 0;
  int64_t offset = kInternalFileHeaderSize;
  int32_t page_no = start_page_no_;
  while (done < stored_size) {
    if (page_no == -1) RaiseBrokenChain(done);
    PageUse page(page_manager_, page_manager_->GetPage(session_id, page_no, page_type_id_, true));
    int64_t piece = std::min(data_size - offset, stored_size - done);
    std::memcpy(page->Data() + offset, stored + done, static_cast<size_t>(piece));
    page->SetDirty(true);
    done += piece;
    offset = 0;
    page_no = page->GetNextPageNo();
  }
}

bool InternalDBTransactedAccessFile::LockFile() {
  CheckOpened("LockFile");
  return page_manager_->LockPageByte(start_page_no_, 0);
}

bool InternalDBTransactedAccessFile::UnlockFile() {
  CheckOpened("UnlockFile");
  return page_manager_->UnlockPageByte(start_page_no_, 0);
}

}  // namespace vov
