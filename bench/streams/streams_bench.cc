// Streams layer against its peers: the BLOB stream against raw zlib on the same blocks, page
// encryption against the library's own CBC with a prepared key, PPMd against bzip2.
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <crypto++/aes.h>
#include <crypto++/modes.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "db/streams/compressed_blob_stream.h"
#include "db/streams/compression.h"
#include "db/streams/encryption.h"
#include "db/streams/ppmd.h"

namespace {

namespace fs = std::filesystem;

// A few MiB of real text: licence texts and C headers of the build machine, in a fixed order.
const std::vector<uint8_t>& TextCorpus() {
  // Built once. Paths are sorted, so one machine reads the same files in the same order on every
  // run. Reading stops once 4 << 20 = 4 194 304 bytes are gathered and the excess is cut off. With
  // fewer readable files the corpus is simply shorter.
  static const std::vector<uint8_t> corpus = [] {
    constexpr size_t kSize = 4 << 20;
    std::vector<std::string> files;
    for (const char* root : {"/usr/share/common-licenses", "/usr/include"}) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::end(it);
           it.increment(ec)) {
        // On an error the rest of that tree is skipped instead of throwing.
        if (ec) break;
        if (it->is_regular_file(ec)) files.push_back(it->path().string());
      }
    }
    std::sort(files.begin(), files.end());
    std::vector<uint8_t> out;
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      out.insert(out.end(), std::istreambuf_iterator<char>(in), {});
      if (out.size() >= kSize) break;
    }
    out.resize(std::min(out.size(), kSize));
    return out;
  }();
  return corpus;
}

// The 1 MiB of BlobData splits into 10 full blocks and one of 1 048 576 - 10 * 102 400 = 24 576
// bytes.
constexpr int32_t kBlock = 102400;

std::vector<uint8_t> BlobData() {
  const auto& text = TextCorpus();
  // The first 1 MiB of the corpus, or all of it when shorter.
  return std::vector<uint8_t>(text.begin(), text.begin() + std::min<size_t>(text.size(), 1 << 20));
}

void BM_BlobStreamZlibWriteRead(benchmark::State& state) {
  auto data = BlobData();
  // back is allocated once outside the loop and overwritten by each read.
  std::vector<uint8_t> back(data.size());
  for (auto _ : state) {
    vov::MemoryStream store;
    vov::BLOBDescriptor d;
    d.compression_algorithm = vov::CompressionAlgorithm::ZLIB;
    // state.range(0) is 1 or 6 from the Arg calls below, the same arguments BM_RawZlibBlocks
    // receives.
    d.compression_mode = static_cast<uint8_t>(state.range(0));
    d.block_size = kBlock;
    // A fresh MemoryStream per iteration, so each pass writes into an empty store.
    vov::CompressedBLOBStream blob(store, d, true);
    blob.Write(data.data(), static_cast<int64_t>(data.size()));
    // Rewinding to 0 makes the read decompress the blocks just written.
    blob.SetPosition(0);
    blob.Read(back.data(), static_cast<int64_t>(back.size()));
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_BlobStreamZlibWriteRead)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

// Appends of 16 KiB: every one refills the partial last block, the path that stages the
// rewritten block so a failure cannot damage the value.
void BM_BlobStreamZlibSmallAppends(benchmark::State& state) {
  auto data = BlobData();
  // 256 KiB in 16 KiB writes is 16 calls. With 100 KiB blocks, block ends fall at 102 400 and 204
  // 800 bytes, inside the seventh and thirteenth writes.
  data.resize(std::min<size_t>(data.size(), 256 << 10));
  constexpr int64_t kChunk = 16 << 10;
  for (auto _ : state) {
    vov::MemoryStream store;
    vov::BLOBDescriptor d;
    d.compression_algorithm = vov::CompressionAlgorithm::ZLIB;
    d.compression_mode = 1;
    d.block_size = kBlock;
    vov::CompressedBLOBStream blob(store, d, true);
    for (int64_t at = 0; at < static_cast<int64_t>(data.size()); at += kChunk) {
      // min trims the last chunk when the data is not a multiple of 16 KiB.
      blob.Write(data.data() + at,
                 std::min<int64_t>(kChunk, static_cast<int64_t>(data.size()) - at));
    }
    // Passing the store's memory keeps the writes from being dropped as unused.
    benchmark::DoNotOptimize(store.Memory());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_BlobStreamZlibSmallAppends)->Unit(benchmark::kMillisecond);

// Short values with the largest model, each its own open and close: the model's memory is
// taken and given back for every value.
void BM_BlobStreamPpmShortValues(benchmark::State& state) {
  auto data = BlobData();
  // Cut to 2048 bytes. resize pads with zeros if BlobData were shorter.
  data.resize(2048);
  for (auto _ : state) {
    vov::MemoryStream store;
    vov::BLOBDescriptor d;
    d.compression_algorithm = vov::CompressionAlgorithm::PPM;
    d.compression_mode = 9;
    d.block_size = kBlock;
    vov::CompressedBLOBStream blob(store, d, true);
    blob.Write(data.data(), static_cast<int64_t>(data.size()));
    benchmark::DoNotOptimize(store.Memory());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_BlobStreamPpmShortValues)->Unit(benchmark::kMillisecond);

// Peer: compress2 / uncompress of the same blocks into plain buffers.
void BM_RawZlibBlocks(benchmark::State& state) {
  auto data = BlobData();
  std::vector<uint8_t> back(data.size());
  int level = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<std::vector<uint8_t>> blocks;
    // Blocks are cut at the same 102 400-byte boundaries as the BLOB stream uses, so both sides
    // compress the same pieces.
    for (size_t at = 0; at < data.size(); at += kBlock) {
      uLong n = static_cast<uLong>(std::min<size_t>(kBlock, data.size() - at));
      // compressBound gives room for the worst case. compress2 then lowers size to the real
      // output, and resize trims to it.
      uLongf size = compressBound(n);
      std::vector<uint8_t> packed(size);
      compress2(packed.data(), &size, data.data() + at, n, level);
      packed.resize(size);
      blocks.push_back(std::move(packed));
    }
    size_t at = 0;
    for (const auto& b : blocks) {
      // n starts as the block's original length and uncompress sets it to the bytes written, which
      // advances at.
      uLongf n = static_cast<uLongf>(std::min<size_t>(kBlock, data.size() - at));
      uncompress(back.data() + at, &n, b.data(), static_cast<uLong>(b.size()));
      at += n;
    }
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_RawZlibBlocks)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

std::vector<uint8_t> Page() {
  // 4056 = 253 * 16 + 8, so the page is not a whole number of 16-byte cipher blocks.
  std::vector<uint8_t> v(4056);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 37 + 11);
  return v;
}

void BM_EncryptDecryptPageRijndael128(benchmark::State& state) {
  auto page = Page();
  for (auto _ : state) {
    // Each iteration encrypts and then decrypts the page in place with the same algorithm and
    // password, so both directions are timed.
    vov::EncryptBuffer(vov::CryptoAlgorithm::Rijndael_128, page.data(), 4056, "bell ringer");
    vov::DecryptBuffer(vov::CryptoAlgorithm::Rijndael_128, page.data(), 4056, "bell ringer");
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(state.iterations() * 4056);
}
BENCHMARK(BM_EncryptDecryptPageRijndael128);

// Peer: the library's CBC with ciphertext stealing over the same 4056 bytes, keys prepared once.
void BM_CryptoppCbcPageAes128(benchmark::State& state) {
  auto page = Page();
  std::vector<uint8_t> out(4056);
  uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  uint8_t iv[16] = {};
  // 4032 bytes, 252 whole blocks, go through plain CBC. The last 24 bytes, one block and 8 more,
  // need ciphertext stealing.
  constexpr size_t kWhole = 4056 - 24;
  // Both objects keep their key schedules for the whole run. Only the chaining state is reset per
  // pass.
  CryptoPP::CBC_CTS_Mode<CryptoPP::AES>::Encryption enc(key, 16, iv);
  CryptoPP::CBC_CTS_Mode<CryptoPP::AES>::Decryption dec(key, 16, iv);
  for (auto _ : state) {
    // Whole blocks first, then the stolen tail of one and a half blocks.
    enc.Resynchronize(iv);
    enc.ProcessData(out.data(), page.data(), kWhole);
    enc.ProcessLastBlock(out.data() + kWhole, 24, page.data() + kWhole, 24);
    dec.Resynchronize(iv);
    // Decryption writes back into page, which is what the next pass encrypts.
    dec.ProcessData(page.data(), out.data(), kWhole);
    dec.ProcessLastBlock(page.data() + kWhole, 24, out.data() + kWhole, 24);
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(state.iterations() * 4056);
}
BENCHMARK(BM_CryptoppCbcPageAes128);

void BM_PpmMode5Compress(benchmark::State& state) {
  const auto& text = TextCorpus();
  // out is reused, so the final counter shows the size of the last compression.
  std::vector<uint8_t> out;
  vov::PpmdCoderUse use;  // the model stays between calls, as while a BLOB value is open
  for (auto _ : state) {
    vov::CompressedStreamBlockHeader h;
    // h receives each call's block header and is then discarded.
    vov::CompressBuffer(vov::CompressionAlgorithm::PPM, 5, text.data(),
                        static_cast<int64_t>(text.size()), h, out);
  }
  state.counters["output_bytes"] = static_cast<double>(out.size());
  state.counters["input_bytes"] = static_cast<double>(text.size());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PpmMode5Compress)->Unit(benchmark::kMillisecond);

void BM_PpmMode5Decompress(benchmark::State& state) {
  const auto& text = TextCorpus();
  std::vector<uint8_t> packed, out;
  vov::PpmdCoderUse use;
  vov::CompressedStreamBlockHeader h;
  // Compressed once before the loop, so only decompression is timed.
  vov::CompressBuffer(vov::CompressionAlgorithm::PPM, 5, text.data(),
                      static_cast<int64_t>(text.size()), h, packed);
  for (auto _ : state) {
    // The expected decompressed length is set anew from the original text on every pass.
    int64_t size = static_cast<int64_t>(text.size());
    vov::DecompressBuffer(vov::CompressionAlgorithm::PPM, packed.data(),
                          static_cast<int64_t>(packed.size()), size, out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PpmMode5Decompress)->Unit(benchmark::kMillisecond);

// Peer: bzip2 with 900k blocks on the same text.
void BM_Bzip2Block9Compress(benchmark::State& state) {
  const auto& text = TextCorpus();
  // Room for the input plus one percent plus 601 bytes. For the 4 MiB corpus that is 4 194 304 +
  // 41 943 + 601 = 4 236 848.
  std::vector<char> out(text.size() + text.size() / 100 + 601);
  unsigned int size = 0;
  for (auto _ : state) {
    // Reset each time because the call overwrites size with the compressed length.
    size = static_cast<unsigned int>(out.size());
    BZ2_bzBuffToBuffCompress(out.data(), &size,
                             const_cast<char*>(reinterpret_cast<const char*>(text.data())),
                             static_cast<unsigned int>(text.size()), 9, 0, 0);
  }
  // Compressed length from the last pass.
  state.counters["output_bytes"] = size;
  state.counters["input_bytes"] = static_cast<double>(text.size());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Bzip2Block9Compress)->Unit(benchmark::kMillisecond);

void BM_Bzip2Block9Decompress(benchmark::State& state) {
  const auto& text = TextCorpus();
  std::vector<char> packed(text.size() + text.size() / 100 + 601);
  unsigned int size = static_cast<unsigned int>(packed.size());
  BZ2_bzBuffToBuffCompress(packed.data(), &size,
                           const_cast<char*>(reinterpret_cast<const char*>(text.data())),
                           static_cast<unsigned int>(text.size()), 9, 0, 0);
  std::vector<char> out(text.size());
  for (auto _ : state) {
    unsigned int n = static_cast<unsigned int>(out.size());
    // small is 0, the faster mode that uses more memory. n is reset each pass because the call
    // sets it to the decompressed length.
    BZ2_bzBuffToBuffDecompress(out.data(), &n, packed.data(), size, 0, 0);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Bzip2Block9Decompress)->Unit(benchmark::kMillisecond);

}  // namespace
