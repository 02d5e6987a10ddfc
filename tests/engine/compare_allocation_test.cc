// Index searches compare values millions of times: comparing fixed-size values, and texts of the
// same width, must not touch the heap. The allocation functions of this test binary are replaced
// by counting ones that count only while a probe is armed on the calling thread.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "db/engine/compare.h"
#include "db/platform/byte_io.h"

namespace {
// These are thread_local, so allocations on other threads are neither counted nor able to arm the
// probe.
thread_local bool g_counting = false;
thread_local long g_allocations = 0;

// Every replaced new form funnels here. A zero-byte request still asks malloc for one byte,
// because operator new must return a distinct non-null pointer, and a null from malloc(0) would be
// taken as failure.
void* CountedAllocation(std::size_t size) {
  if (g_counting) ++g_allocations;
  return std::malloc(size ? size : 1);
}
}  // namespace

// GCC cannot see that the replaced new and delete are a pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// The throwing forms turn a null from malloc into std::bad_alloc, while the nothrow forms below
// return the null.
void* operator new(std::size_t size) {
  if (void* p = CountedAllocation(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = CountedAllocation(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return CountedAllocation(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return CountedAllocation(size);
}
// Every delete form, sized and nothrow included, hands the pointer to free, matching the malloc
// behind every new.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace vov {
namespace {

using B = BaseFieldType;

// Heap allocations made by `f` on this thread.
template <typename F>
long AllocationsOf(F f) {
  // The counter is reset before arming and disarmed right after f, so only allocations made inside
  // f are counted.
  g_allocations = 0;
  g_counting = true;
  f();
  g_counting = false;
  return g_allocations;
}

std::vector<uint8_t> Narrow(const std::string& s) {
  // The text bytes are followed by one zero terminator.
  std::vector<uint8_t> b(s.begin(), s.end());
  b.resize(s.size() + 1, 0);
  return b;
}
std::vector<uint8_t> Wide(const std::u16string& s) {
  // UTF-16 code units are stored little-endian, two bytes each, plus a two-byte zero terminator;
  // u"ab" gives 6 bytes.
  std::vector<uint8_t> b(2 * (s.size() + 1), 0);
  for (size_t i = 0; i < s.size(); ++i) StoreLE<uint16_t>(&b[2 * i], s[i]);
  return b;
}
std::vector<uint8_t> I32(int32_t v) {
  std::vector<uint8_t> b(4);
  StoreLE<int32_t>(b.data(), v);
  return b;
}
std::vector<uint8_t> F64(double v) {
  std::vector<uint8_t> b(8);
  StoreDoubleLE(b.data(), v);
  return b;
}
std::vector<uint8_t> DateTimeValue(int32_t date, int32_t time) {
  // The date goes in the first four bytes and the time in the next four.
  std::vector<uint8_t> b(8);
  StoreLE<int32_t>(b.data(), date);
  StoreLE<int32_t>(b.data() + 4, time);
  return b;
}
std::vector<uint8_t> Logical(bool v) {
  std::vector<uint8_t> b(2);
  // True is stored with all bits set, false as zero.
  StoreLE<uint16_t>(b.data(), v ? 0xFFFF : 0);
  return b;
}

TEST(CompareAllocationTest, ProbeCountsAllocations) {
  // Proves the probe sees the one allocation, so a zero count below means no allocation rather
  // than a counter that never armed.
  EXPECT_EQ(AllocationsOf([] { delete new int(1); }), 1);
}

TEST(CompareAllocationTest, ComparingValuesMakesNoHeapAllocation) {
  struct Case {
    const char* label;
    B ta, tb;
    std::vector<uint8_t> a, b;
    bool ci = false;
  };
  const Case cases[] = {
      {"WIDEVARCHAR", B::WideVarchar, B::WideVarchar, Wide(u"schedule \u00e9 0001"),
       Wide(u"schedule \u00e9 0002")},
      {"WIDECHAR nocase", B::WideChar, B::WideChar, Wide(u"\u00c1LMA"), Wide(u"\u00e1lmb"), true},
      {"WIDECHAR against WIDEVARCHAR", B::WideChar, B::WideVarchar, Wide(u"\u0151r"),
       Wide(u"\u0171r")},
      {"CHAR against VARCHAR", B::Char, B::Varchar, Narrow("abc"), Narrow("abd")},
      {"VARCHAR accented", B::Varchar, B::Varchar, Narrow("\xC3\xA1lom"), Narrow("alma")},
      {"DATE against DATETIME", B::Date, B::DateTime, I32(738950), DateTimeValue(738950, 1000)},
      {"TIME against DATETIME", B::Time, B::DateTime, I32(5000), DateTimeValue(738950, 1000)},
      {"DATE against TIME", B::Date, B::Time, I32(738950), I32(5000)},
      {"INTEGER against DOUBLE", B::SignedInt32, B::Double, I32(3), F64(2.5)},
      {"BOOLEAN against INTEGER", B::Logical, B::SignedInt32, Logical(true), I32(2)},
  };
  for (const Case& c : cases) {
    // r lives outside the probed lambda, so only the comparison itself runs while counting is
    // armed.
    CompareResult r{};
    const long n = AllocationsOf([&] {
      // The case-insensitive flag comes from the case; the length is -1 and both null flags are
      // false, so each value is read in full by its type.
      r = CompareFieldValues(c.a.data(), c.b.data(), c.ta, c.tb, c.ci, -1, false, false);
    });
    EXPECT_EQ(n, 0) << c.label;
    // Each pair is built to differ, so a result other than Equal shows that the values were really
    // compared.
    EXPECT_NE(r, CompareResult::Equal) << c.label;
  }
}

}  // namespace
}  // namespace vov
