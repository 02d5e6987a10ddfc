#include "db/platform/memory_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "db/platform/exception.h"
#include "tests/support/exception_code.h"

namespace vov {
namespace {

TEST(MemoryManagerTest, BlockLayoutAndTotals) {
  MemoryManager mm;
  auto* p = static_cast<uint8_t*>(mm.AllocMem(10));
  const uint8_t* header = p - 9;
  EXPECT_EQ(header[0], 10);  // little-endian size
  EXPECT_EQ(header[4], 1);   // zero-filling allocation
  EXPECT_EQ(header[5], 0xAC);
  EXPECT_EQ(header[8], 0xAC);
  EXPECT_EQ(p[10], 0xCE);  // trailer 0xACCEACCE, little-endian
  EXPECT_EQ(p[13], 0xAC);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(mm.GetMemSize(p), 10);
  EXPECT_EQ(mm.TotalMemAllocated(), 10);
  mm.FreeMem(p);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManagerTest, ReallocKeepsSmallerSizeAndZeroesTail) {
  MemoryManager mm;
  auto* p = static_cast<uint8_t*>(mm.GetMem(4));
  std::memcpy(p, "abcd", 4);
  p = static_cast<uint8_t*>(mm.ReallocMem(p, 8, true));
  EXPECT_EQ(std::memcmp(p, "abcd\0\0\0\0", 8), 0);
  p = static_cast<uint8_t*>(mm.ReallocMem(p, 2, false));
  EXPECT_EQ(std::memcmp(p, "ab", 2), 0);
  EXPECT_EQ(mm.TotalMemAllocated(), 2);
  void* q = p;
  mm.FreeAndNillMem(q);
  EXPECT_EQ(q, nullptr);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

// The limit applies to what is held after the call: a block that grows within the limit is
// not counted twice while it moves.
TEST(MemoryManagerTest, ReallocWithinTheLimitSucceeds) {
  MemoryManager mm;
  mm.SetMaxMemorySize(100);
  void* p = mm.GetMem(60);
  p = mm.ReallocMem(p, 90, true);
  EXPECT_EQ(mm.TotalMemAllocated(), 90);
  EXPECT_EQ(CodeOf([&] { mm.ReallocMem(p, 101, false); }), 30004);
  EXPECT_EQ(mm.GetMemSize(p), 90);  // a refused growth keeps the block as it was
  EXPECT_EQ(mm.TotalMemAllocated(), 90);
  mm.FreeMem(p);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManagerTest, ErrorsCarryTheirCodes) {
  MemoryManager mm;
  EXPECT_EQ(CodeOf([&] { mm.GetMem(0); }), 30286);
  mm.SetMaxMemorySize(100);
  void* a = mm.GetMem(60);
  EXPECT_EQ(CodeOf([&] { mm.GetMem(41); }), 30004);
  try {
    mm.GetMem(41);
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("Memory limit exceeded (Limit = 100 bytes)"), std::string::npos);
  }
  mm.FreeMem(a);
  mm.SetMaxMemorySize(0);

  // A block of another allocator: 13 bytes of zeroes with the "caller's" pointer after 9.
  uint8_t foreign[32] = {};
  EXPECT_EQ(CodeOf([&] { mm.FreeMem(foreign + 9); }), 30001);
  EXPECT_EQ(CodeOf([&] { mm.ReallocMem(foreign + 9, 4, false); }), 30002);
  EXPECT_EQ(CodeOf([&] { mm.GetMemSize(foreign + 9); }), 30005);

  auto* p = static_cast<uint8_t*>(mm.GetMem(8));
  p[8] = 0;  // one byte beyond the caller's bytes
  EXPECT_EQ(CodeOf([&] { mm.FreeMem(p); }), 30137);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);  // freed even though it reported the overrun
}

TEST(MemoryManagerTest, OwningBlockReturnsItsBytes) {
  int64_t before = MemoryManager::Instance().TotalMemAllocated();
  {
    MemoryBlock block = AllocateBlock(64);
    EXPECT_EQ(MemoryManager::Instance().TotalMemAllocated(), before + 64);
  }
  EXPECT_EQ(MemoryManager::Instance().TotalMemAllocated(), before);
}

}  // namespace
}  // namespace vov
