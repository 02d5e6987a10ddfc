// Field and record comparison, value conversions and arithmetic, and the metadata stream, each
// beside a peer over the same bytes (memcmp, to_chars/from_chars). Every benchmark reports the
// heap allocations it made per iteration: comparing fixed-size values and records must make none.

#include <benchmark/benchmark.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "db/engine/compare.h"
#include "db/engine/field_manager.h"
#include "db/engine/key_compare.h"
#include "db/engine/record_layout.h"
#include "db/engine/table_metadata.h"
#include "db/engine/variant.h"
#include "db/platform/byte_io.h"

namespace {
// Counts every call of the replaced global operator new in this binary. AllocationCounter reads it
// before and after a run, and relaxed ordering is enough because only the running total is read.
std::atomic<int64_t> g_allocations{0};
}  // namespace

// Counting replacements of the global allocation functions of this binary. GCC cannot see that
// the replaced new and delete are a pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// Each allocation bumps the counter before allocating. A zero-byte request is passed to malloc as
// one byte so that success still yields a usable pointer, and a failed malloc throws bad_alloc as
// operator new must.
void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both delete forms release through free, the partner of the malloc above, and the sized form
// ignores its size. Deletes are not counted, so allocs_per_iter reports allocations only.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace vov {
namespace {

// Snapshots g_allocations at construction and, when destroyed at the end of the benchmark
// function, reports the difference as allocs_per_iter. kAvgIterations divides by the iteration
// count, so 10 allocations over 5 iterations reports 2. Constructing it after setup keeps fixture
// allocations out of the figure.
class AllocationCounter {
 public:
  explicit AllocationCounter(benchmark::State& state)
      : state_(state), start_(g_allocations.load()) {}
  ~AllocationCounter() {
    state_.counters["allocs_per_iter"] = benchmark::Counter(
        static_cast<double>(g_allocations.load() - start_), benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  int64_t start_;
};

struct Pair {
  std::vector<uint8_t> a, b;
};

// Builds two buffers of the stored width of the given base type, holding values that differ so the
// comparison never ends in a tie. Any type not listed falls to the String(20) layout of the
// default case.
Pair MakePair(BaseFieldType type) {
  Pair p;
  switch (type) {
    case BaseFieldType::SignedInt32:
      p.a.resize(4), p.b.resize(4);
      // Writes 123456 and 123457 little-endian, so a sorts before b.
      StoreLE<int32_t>(p.a.data(), 123456), StoreLE<int32_t>(p.b.data(), 123457);
      break;
    case BaseFieldType::Double:
      p.a.resize(8), p.b.resize(8);
      StoreDoubleLE(p.a.data(), 1.25), StoreDoubleLE(p.b.data(), 1.5);
      break;
    case BaseFieldType::WideVarchar: {
      // Two WideString(20) slots that differ in their last character, with an accented letter.
      const std::u16string x = u"schedule \u00e9ntry 0001", y = u"schedule \u00e9ntry 0002";
      // Each slot is 42 zeroed bytes, 21 two-byte units. The 19-unit text fills the first 38 bytes
      // and the rest stays zero.
      p.a.assign(42, 0), p.b.assign(42, 0);
      for (size_t i = 0; i < x.size(); ++i) {
        StoreLE<uint16_t>(&p.a[2 * i], x[i]);
        StoreLE<uint16_t>(&p.b[2 * i], y[i]);
      }
      break;
    }
    default: {
      // Two String(20) slots that differ in their last character.
      const std::string x = "schedule entry 0001", y = "schedule entry 0002";
      // Copies the 19 characters, then resize zero-fills each buffer out to 21 bytes.
      p.a.assign(x.begin(), x.end()), p.b.assign(y.begin(), y.end());
      p.a.resize(21, 0), p.b.resize(21, 0);
      break;
    }
  }
  return p;
}

void BM_CompareField(benchmark::State& state) {
  // range(0) carries a BaseFieldType cast to int, and range(1) selects the case-insensitive flag.
  const auto type = static_cast<BaseFieldType>(state.range(0));
  const bool ci = state.range(1) != 0;
  Pair p = MakePair(type);
  AllocationCounter count(state);
  for (auto _ : state) {
    // The last two arguments are the null flags of the two values, as BM_CompareRecordFields
    // passes them. Both are false here, so the bytes themselves are compared.
    CompareResult r = CompareFieldValues(p.a.data(), p.b.data(), type, type, ci, -1, false, false);
    benchmark::DoNotOptimize(r);
  }
}
// ArgsProduct runs each of the four types with both case flags, eight runs in all.
BENCHMARK(BM_CompareField)
    ->ArgsProduct(
        {{static_cast<int>(BaseFieldType::SignedInt32), static_cast<int>(BaseFieldType::Double),
          static_cast<int>(BaseFieldType::Varchar), static_cast<int>(BaseFieldType::WideVarchar)},
         {0, 1}});

// Values of two different types, compared without converting either.
void BM_CompareMixedFields(benchmark::State& state) {
  using B = BaseFieldType;
  // Ten zeroed bytes covers the widest write below, the eight bytes of the DATETIME case.
  std::vector<uint8_t> a(10, 0), b(10, 0);
  B ta, tb;
  switch (state.range(0)) {
    case 0:  // DATE against DATETIME
      ta = B::Date, tb = B::DateTime;
      // a and b hold the same first four bytes; only b has a second four-byte word (1000). The
      // types therefore differ while their shared part agrees.
      StoreLE<int32_t>(a.data(), 738950), StoreLE<int32_t>(b.data(), 738950),
          StoreLE<int32_t>(b.data() + 4, 1000);
      break;
    case 1:  // CURRENCY against SINGLE
      ta = B::Currency, tb = B::Single;
      // The float 0.1f widened to double is not equal to the double 0.1, so this pair is not an
      // exact match.
      StoreDoubleLE(a.data(), 0.1), StoreFloatLE(b.data(), 0.1f);
      break;
    case 2:  // LARGEINT against DOUBLE
      ta = B::SignedInt64, tb = B::Double;
      // 2^53+1 has no double representation. Converting it to double would round it to 2^53, which
      // equals b, while keeping it as an integer leaves it one greater.
      StoreLE<int64_t>(a.data(), (int64_t{1} << 53) + 1),
          StoreDoubleLE(b.data(), 9007199254740992.0);
      break;
    default:  // WIDECHAR against WIDEVARCHAR
      ta = B::WideChar, tb = B::WideVarchar;
      // Each value is a single two-byte code unit, and the two units differ.
      StoreLE<uint16_t>(a.data(), 0x151), StoreLE<uint16_t>(b.data(), 0x171);
      break;
  }
  AllocationCounter count(state);
  for (auto _ : state) {
    CompareResult r = CompareFieldValues(a.data(), b.data(), ta, tb, false, -1, false, false);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CompareMixedFields)->DenseRange(0, 3);

// Short keys of an index on a String(40) column keeping 20 bytes: keys that differ within the
// kept bytes (decided), and keys whose kept bytes agree (undecided: the caller would fetch the
// records).
void BM_CompareShortKeys(benchmark::State& state) {
  KeyPart part;
  part.short_size = 23;
  part.full_size = 42;
  part.added_size = 2;
  part.data_type = BaseFieldType::Varchar;
  const bool decided = state.range(0) != 0;
  // v1 and v2 are 41-byte String(40) slots, zero after their 27-character text. k1 and k2 are
  // short_size bytes long.
  std::vector<uint8_t> v1(41, 0), v2(41, 0), k1(23), k2(23);
  // In the decided case the texts differ at index 18 ("0001" against "0002"), inside the first 20
  // bytes. In the undecided case the first 20 bytes ("schedule entry 0001 ") agree and the texts
  // differ only from index 20 ("morning" against "evening").
  const std::string x = "schedule entry 0001 morning",
                    y = decided ? "schedule entry 0002 morning" : "schedule entry 0001 evening";
  std::memcpy(v1.data(), x.data(), x.size());
  std::memcpy(v2.data(), y.data(), y.size());
  // Keys are built once, outside the timed loop, so only CompareShortKeyParts is measured.
  StoreShortKeyPart(part, v1.data(), false, k1.data());
  StoreShortKeyPart(part, v2.data(), false, k2.data());
  const std::span<const KeyPart> parts(&part, 1);
  AllocationCounter count(state);
  for (auto _ : state) {
    KeyOrder r = CompareShortKeyParts(k1.data(), k2.data(), parts);
    benchmark::DoNotOptimize(r);
  }
}
// Runs the decided pair first, then the undecided one.
BENCHMARK(BM_CompareShortKeys)->Arg(1)->Arg(0);

// A raw memcmp over the same buffers as BM_CompareField, giving a floor for byte comparison.
void BM_MemcmpField(benchmark::State& state) {
  Pair p = MakePair(static_cast<BaseFieldType>(state.range(0)));
  AllocationCounter count(state);
  for (auto _ : state) {
    // Hiding the pointers keeps the compiler from hoisting the memcmp of unchanging data out of
    // the loop.
    benchmark::DoNotOptimize(p.a.data());
    benchmark::DoNotOptimize(p.b.data());
    int r = std::memcmp(p.a.data(), p.b.data(), p.a.size());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_MemcmpField)
    ->Arg(static_cast<int>(BaseFieldType::SignedInt32))
    ->Arg(static_cast<int>(BaseFieldType::Double))
    ->Arg(static_cast<int>(BaseFieldType::Varchar))
    ->Arg(static_cast<int>(BaseFieldType::WideVarchar));

// A record of an integer, a double and a String(20), as the schedule table's keys would be.
struct RecordFixture {
  BaseFieldManager manager;
  std::vector<uint8_t> r1, r2;
  // Adds the fields in order with ids 1 to 3 and names f1 to f3. RecalcFieldOffsets must run after
  // all are added and before MemoryRecordSize or MemoryOffset is read.
  RecordFixture() {
    const std::pair<AdvancedFieldType, int32_t> types[] = {{AdvancedFieldType::Integer, 0},
                                                           {AdvancedFieldType::Double, 0},
                                                           {AdvancedFieldType::String, 20}};
    int id = 1;
    for (const auto& [t, size] : types) {
      FieldDef* f = manager.GetFieldDefs().AddCreated();
      std::string name = "f";
      name += std::to_string(id);
      f->SetName(name);
      f->SetObjectID(id++);
      f->SetFieldDefDataType(t, size);
    }
    manager.RecalcFieldOffsets();
    r1.resize(static_cast<size_t>(manager.MemoryRecordSize()));
    manager.InitRecordBuffer(r1.data());
    // Clears the null flag of each of the three fields so that comparisons read their values.
    for (int i = 0; i < 3; ++i) SetFieldNull(false, i, r1.data());
    const FieldDefs& d = manager.GetFieldDefs();
    StoreLE<int32_t>(r1.data() + d.Field(0)->MemoryOffset(), 42);
    StoreDoubleLE(r1.data() + d.Field(1)->MemoryOffset(), 2.5);
    // Copies 20 bytes: the 19 characters plus the literal's terminating zero.
    std::memcpy(r1.data() + d.Field(2)->MemoryOffset(), "schedule entry 0001", 20);
    r2 = r1;
    // r2 copies r1 and changes byte 18 of the string field, turning "0001" into "0002". The
    // integer and double fields stay equal, so a field-by-field comparison reaches the third field
    // before deciding.
    r2[d.Field(2)->MemoryOffset() + 18] = '2';
  }
};

void BM_CompareRecordFields(benchmark::State& state) {
  RecordFixture f;
  const FieldDefs& defs = f.manager.GetFieldDefs();
  AllocationCounter count(state);
  for (auto _ : state) {
    int sign = 0;
    // Stops at the first field whose sign is nonzero. With this fixture, all three fields are
    // compared on every iteration.
    for (int i = 0; i < defs.DefCount() && sign == 0; ++i) {
      const FieldDef* d = defs.Field(i);
      sign = CompareFieldValuesSign(CompareFieldValues(
          f.r1.data() + d->MemoryOffset(), f.r2.data() + d->MemoryOffset(), d->BaseType(),
          d->BaseType(), false, -1, IsFieldNull(i, f.r1.data()), IsFieldNull(i, f.r2.data())));
    }
    benchmark::DoNotOptimize(sign);
  }
}
BENCHMARK(BM_CompareRecordFields);

void BM_CompareRecordBuffers(benchmark::State& state) {
  RecordFixture f;
  AllocationCounter count(state);
  for (auto _ : state) {
    // Produces only a yes/no result, not the ordering sign computed field by field above.
    bool same = f.manager.CompareRecordBuffers(f.r1.data(), f.r2.data());
    benchmark::DoNotOptimize(same);
  }
}
BENCHMARK(BM_CompareRecordBuffers);

void BM_MemcmpRecord(benchmark::State& state) {
  RecordFixture f;
  AllocationCounter count(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.r1.data());
    // Compares the whole record buffer, null flags included, in one call.
    int r = std::memcmp(f.r1.data(), f.r2.data(), f.r1.size());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_MemcmpRecord);

void BM_VariantIntToText(benchmark::State& state) {
  Variant v;
  v.SetAsInteger(1234567);
  AllocationCounter count(state);
  // AsAnsiString returns a new string on each iteration. allocs_per_iter shows whether that
  // conversion allocates.
  for (auto _ : state) benchmark::DoNotOptimize(v.AsAnsiString());
}
BENCHMARK(BM_VariantIntToText);

void BM_ToCharsInt(benchmark::State& state) {
  int32_t x = 1234567;
  AllocationCounter count(state);
  for (auto _ : state) {
    char buf[16];
    benchmark::DoNotOptimize(x);
    // Sixteen bytes holds any int32 in decimal, at most 11 characters. The std::string is built so
    // that the result matches the string that AsAnsiString returns.
    auto r = std::to_chars(buf, buf + sizeof buf, x);
    benchmark::DoNotOptimize(std::string(buf, r.ptr));
  }
}
BENCHMARK(BM_ToCharsInt);

void BM_VariantTextToDouble(benchmark::State& state) {
  Variant v;
  v.SetAsAnsiString("12345.625");
  AllocationCounter count(state);
  for (auto _ : state) benchmark::DoNotOptimize(v.AsDouble());
}
BENCHMARK(BM_VariantTextToDouble);

void BM_FromCharsDouble(benchmark::State& state) {
  const std::string text = "12345.625";
  AllocationCounter count(state);
  for (auto _ : state) {
    double d = 0;
    benchmark::DoNotOptimize(text.data());
    // from_chars with the default general format parses "12345.625" exactly, since .625 is 5/8.
    std::from_chars(text.data(), text.data() + text.size(), d);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_FromCharsDouble);

void BM_VariantAdd(benchmark::State& state) {
  const bool floating = state.range(0) != 0;
  Variant one;
  if (floating)
    one.SetAsDouble(0.5);
  else
    one.SetAsInteger(1);
  Variant sum;
  if (floating)
    sum.SetAsDouble(0);
  else
    sum.SetAsInteger(0);
  AllocationCounter count(state);
  // Adds one (1, or 0.5 when floating) to sum on each iteration, so sum grows with the iteration
  // count. DoNotOptimize after the loop keeps the result live.
  for (auto _ : state) sum.Add(one);
  benchmark::DoNotOptimize(sum.pData());
}
BENCHMARK(BM_VariantAdd)->Arg(0)->Arg(1);

// Defines four fields with ids 1 to 4 and one index on "ido". The default value of field 3 is set
// before RecalcFieldOffsets, and the three lists passed to AssignByNames hold one entry each for
// the single indexed column.
void BuildLista(FieldDefs* fields, IndexDefs* indexes) {
  const std::tuple<const char*, AdvancedFieldType, int32_t> defs[] = {
      {"kod", AdvancedFieldType::AutoInc, 0},
      {"ido", AdvancedFieldType::String, 20},
      {"utvonal", AdvancedFieldType::String, 200},
      {"vege", AdvancedFieldType::String, 1}};
  int id = 1;
  for (const auto& [name, type, size] : defs) {
    FieldDef* f = fields->AddCreated();
    f->SetName(name);
    f->SetObjectID(id++);
    f->SetFieldDefDataType(type, size);
  }
  Variant n;
  n.SetAsAnsiString("N");
  fields->Field(3)->SetDefaultValue(n);
  fields->RecalcFieldOffsets();
  IndexDef* index = indexes->AddCreated();
  index->SetName("ido");
  index->SetObjectID(5);
  index->AssignByNames({"ido"}, {"ASC"}, {"CASE"});
}

void BM_MetadataWrite(benchmark::State& state) {
  FieldDefs fields;
  IndexDefs indexes;
  ConstraintDefs constraints;
  BuildLista(&fields, &indexes);
  for (auto _ : state) {
    // A new 512-byte stream on each iteration, so a save never appends to earlier output. This
    // benchmark has no AllocationCounter.
    MemoryStream s(512);
    SaveTableMetadata(s, fields, indexes, constraints);
    benchmark::DoNotOptimize(s.Memory());
  }
}
BENCHMARK(BM_MetadataWrite);

void BM_MetadataRead(benchmark::State& state) {
  FieldDefs fields;
  IndexDefs indexes;
  ConstraintDefs constraints;
  BuildLista(&fields, &indexes);
  MemoryStream s;
  SaveTableMetadata(s, fields, indexes, constraints);
  // The stream is saved once, outside the loop. Each iteration loads into fresh definitions, so no
  // state carries over between reads.
  const std::vector<uint8_t> bytes = s.TakeBuffer();
  for (auto _ : state) {
    MemoryStream in(bytes);
    FieldDefs f;
    IndexDefs i;
    ConstraintDefs c;
    LoadTableMetadata(in, f, i, c);
    benchmark::DoNotOptimize(f.GetMemoryRecordBufferSize());
  }
  // Reports iterations times the stream size, e.g. 1000 iterations of a 300-byte stream is 300000
  // bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_MetadataRead);

void BM_MemcpyMetadata(benchmark::State& state) {
  // A plain memcpy of a fixed buffer, as a floor beside BM_MetadataRead.
  std::vector<uint8_t> src(248, 7), dst(248);
  for (auto _ : state) {
    benchmark::DoNotOptimize(src.data());
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_MemcpyMetadata);

}  // namespace
}  // namespace vov
