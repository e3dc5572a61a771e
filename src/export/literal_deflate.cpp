// One dynamic Huffman block (RFC 1951, 3.2.7) of literals, its code built
// from the bytes' counts.

#include "export/literal_deflate.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <queue>
#include <utility>

namespace morvane {
namespace {

constexpr int kMaxCodeBits = 15;        // literal/length codes
constexpr int kMaxLengthCodeBits = 7;   // the code that sends the code lengths
constexpr std::size_t kLiteralCodes = 257;  // 0..255 and the end of block
constexpr std::size_t kEndOfBlock = 256;
constexpr std::size_t kDistanceCodes = 2;   // sent though unused, see below
constexpr std::array<std::uint8_t, 19> kLengthCodeOrder{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                        11, 4,  12, 3, 13, 2, 14, 1, 15};

// Huffman code lengths for the counts, none longer than maxBits, 0 for a
// symbol that never occurs. A code needs two symbols, so while fewer occur,
// the first absent ones are given a count of 1. Too deep a tree is rebuilt
// from halved counts (rounded up, so no symbol drops out) until it fits:
// at worst every count is 1 and the tree is balanced.
std::vector<std::uint8_t> codeLengths(std::vector<std::uint64_t> counts, int maxBits) {
  const std::size_t n = counts.size();
  std::size_t present = static_cast<std::size_t>(std::count_if(counts.begin(), counts.end(), [](auto c) { return c > 0; }));
  for (std::size_t s = 0; s < n && present < 2; ++s) {
    if (counts[s] == 0) {
      counts[s] = 1;
      ++present;
    }
  }
  std::vector<std::uint8_t> lengths(n, 0);
  std::vector<std::size_t> parent(2 * n);
  std::vector<int> depth(2 * n);
  for (;;) {
    using Entry = std::pair<std::uint64_t, std::size_t>;  // (weight, node); ties by node
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    for (std::size_t s = 0; s < n; ++s) {
      if (counts[s] > 0) queue.emplace(counts[s], s);
    }
    std::size_t next = n;  // internal nodes follow the leaves, parents after children
    while (queue.size() > 1) {
      const Entry a = queue.top();
      queue.pop();
      const Entry b = queue.top();
      queue.pop();
      parent[a.second] = next;
      parent[b.second] = next;
      queue.emplace(a.first + b.first, next++);
    }
    const std::size_t root = next - 1;
    depth[root] = 0;
    for (std::size_t node = root; node-- > 0;) {
      if (node >= n || counts[node] > 0) depth[node] = depth[parent[node]] + 1;
    }
    int deepest = 0;
    for (std::size_t s = 0; s < n; ++s) {
      lengths[s] = static_cast<std::uint8_t>(counts[s] > 0 ? depth[s] : 0);
      deepest = std::max(deepest, static_cast<int>(lengths[s]));
    }
    if (deepest <= maxBits) return lengths;
    for (auto& c : counts) c = (c + 1) / 2;
  }
}

// The canonical codes of RFC 1951, 3.2.2, bit-reversed because deflate
// sends a Huffman code from its first bit while the writer fills bytes from
// their least significant bit.
std::vector<std::uint16_t> canonicalCodes(const std::vector<std::uint8_t>& lengths) {
  std::array<std::uint16_t, kMaxCodeBits + 2> perLength{};
  for (auto l : lengths) ++perLength[l];
  perLength[0] = 0;
  std::array<std::uint16_t, kMaxCodeBits + 2> next{};
  std::uint16_t code = 0;
  for (int bits = 1; bits <= kMaxCodeBits; ++bits) {
    code = static_cast<std::uint16_t>((code + perLength[bits - 1]) << 1);
    next[bits] = code;
  }
  std::vector<std::uint16_t> codes(lengths.size(), 0);
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    const int bits = lengths[s];
    if (bits == 0) continue;
    std::uint16_t c = next[bits]++;
    std::uint16_t reversed = 0;
    for (int i = 0; i < bits; ++i, c >>= 1) reversed = static_cast<std::uint16_t>((reversed << 1) | (c & 1));
    codes[s] = reversed;
  }
  return codes;
}

// Writes bits from the least significant end; `out` must keep 8 bytes of
// room past the last byte written, for the whole-word stores.
class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* out) : out_(out) {}
  void put(std::uint32_t bits, int count) {
    buffer_ |= std::uint64_t{bits} << filled_;
    filled_ += count;
    if (filled_ >= 32) spill();
  }
  // Two codes of at most 15 bits each fit before the buffer must spill.
  void putTwo(std::uint32_t a, int aBits, std::uint32_t b, int bBits) {
    buffer_ |= std::uint64_t{a} << filled_;
    filled_ += aBits;
    buffer_ |= std::uint64_t{b} << filled_;
    filled_ += bBits;
    if (filled_ >= 32) spill();
  }
  void alignToByte() {
    std::memcpy(out_, &buffer_, sizeof buffer_);
    out_ += (filled_ + 7) / 8;
    buffer_ = 0;
    filled_ = 0;
  }
  std::uint8_t* position() const { return out_; }

 private:
  void spill() {
    std::memcpy(out_, &buffer_, sizeof buffer_);
    out_ += 4;
    buffer_ >>= 32;
    filled_ -= 32;
  }
  std::uint8_t* out_;
  std::uint64_t buffer_ = 0;
  int filled_ = 0;
};

// One code-length symbol (0..18) with its extra bits.
struct LengthSymbol {
  std::uint8_t symbol;
  std::uint8_t extra;
};

// The code lengths run-length coded with symbols 16 (repeat the previous
// length 3..6 times), 17 (3..10 zeros) and 18 (11..138 zeros).
std::vector<LengthSymbol> runLengthCoded(const std::vector<std::uint8_t>& lengths) {
  std::vector<LengthSymbol> symbols;
  for (std::size_t i = 0; i < lengths.size();) {
    const std::uint8_t value = lengths[i];
    std::size_t run = 1;
    while (i + run < lengths.size() && lengths[i + run] == value) ++run;
    i += run;
    if (value == 0) {
      for (; run >= 11; run -= std::min<std::size_t>(run, 138)) {
        symbols.push_back({18, static_cast<std::uint8_t>(std::min<std::size_t>(run, 138) - 11)});
      }
      if (run >= 3) {
        symbols.push_back({17, static_cast<std::uint8_t>(run - 3)});
        run = 0;
      }
    } else {
      symbols.push_back({value, 0});
      --run;
      for (; run >= 3; run -= std::min<std::size_t>(run, 6)) {
        symbols.push_back({16, static_cast<std::uint8_t>(std::min<std::size_t>(run, 6) - 3)});
      }
    }
    for (; run > 0; --run) symbols.push_back({value, 0});
  }
  return symbols;
}

constexpr int extraBitsOf(std::uint8_t symbol) { return symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0; }

}  // namespace

std::size_t deflateLiterals(std::span<const std::uint8_t> bytes, bool last, std::span<std::uint8_t> out) {
  // Four tables, so that a run of one value does not wait on its own count.
  std::array<std::array<std::uint64_t, 256>, 4> byteCounts{};
  std::size_t i = 0;
  for (; i + 4 <= bytes.size(); i += 4) {
    ++byteCounts[0][bytes[i]];
    ++byteCounts[1][bytes[i + 1]];
    ++byteCounts[2][bytes[i + 2]];
    ++byteCounts[3][bytes[i + 3]];
  }
  for (; i < bytes.size(); ++i) ++byteCounts[0][bytes[i]];
  std::vector<std::uint64_t> counts(256);
  for (std::size_t b = 0; b < 256; ++b) counts[b] = byteCounts[0][b] + byteCounts[1][b] + byteCounts[2][b] + byteCounts[3][b];
  counts.push_back(1);  // the end of block
  const std::vector<std::uint8_t> lengths = codeLengths(std::move(counts), kMaxCodeBits);
  const std::vector<std::uint16_t> codes = canonicalCodes(lengths);

  // No distance is ever sent, yet two distance codes of one bit are
  // described: a complete code that every inflater takes, where zlib's own
  // encoder does the same rather than rely on the "no distances" case.
  std::vector<std::uint8_t> allLengths = lengths;
  allLengths.insert(allLengths.end(), kDistanceCodes, 1);
  const std::vector<LengthSymbol> header = runLengthCoded(allLengths);
  std::vector<std::uint64_t> headerCounts(19, 0);
  for (const auto& s : header) ++headerCounts[s.symbol];
  const std::vector<std::uint8_t> headerLengths = codeLengths(std::move(headerCounts), kMaxLengthCodeBits);
  const std::vector<std::uint16_t> headerCodes = canonicalCodes(headerLengths);
  std::size_t sentLengthCodes = kLengthCodeOrder.size();
  while (sentLengthCodes > 4 && headerLengths[kLengthCodeOrder[sentLengthCodes - 1]] == 0) --sentLengthCodes;

  // The header takes at most 3 + 14 + 19 * 3 + 259 * 14 bits, under 460
  // bytes; literalDeflateBound leaves room for that, the closing stored
  // block and the writer's whole-word stores.
  BitWriter bits(out.data());
  bits.put(last ? 1 : 0, 1);
  bits.put(2, 2);  // dynamic Huffman codes
  bits.put(static_cast<std::uint32_t>(kLiteralCodes - 257), 5);
  bits.put(static_cast<std::uint32_t>(kDistanceCodes - 1), 5);
  bits.put(static_cast<std::uint32_t>(sentLengthCodes - 4), 4);
  for (std::size_t k = 0; k < sentLengthCodes; ++k) bits.put(headerLengths[kLengthCodeOrder[k]], 3);
  for (const auto& s : header) {
    bits.put(headerCodes[s.symbol], headerLengths[s.symbol]);
    if (const int extra = extraBitsOf(s.symbol)) bits.put(s.extra, extra);
  }

  std::array<std::uint32_t, 256> table{};  // code, then its length above bit 16
  for (std::size_t b = 0; b < 256; ++b) table[b] = codes[b] | (std::uint32_t{lengths[b]} << 16);
  i = 0;
  for (; i + 2 <= bytes.size(); i += 2) {
    const std::uint32_t a = table[bytes[i]];
    const std::uint32_t b = table[bytes[i + 1]];
    bits.putTwo(a & 0xFFFF, static_cast<int>(a >> 16), b & 0xFFFF, static_cast<int>(b >> 16));
  }
  if (i < bytes.size()) bits.put(table[bytes[i]] & 0xFFFF, static_cast<int>(table[bytes[i]] >> 16));
  bits.put(codes[kEndOfBlock], lengths[kEndOfBlock]);

  if (!last) {
    bits.put(0, 3);  // not final, stored
    bits.alignToByte();
    for (std::uint32_t b : {0x00u, 0x00u, 0xFFu, 0xFFu}) bits.put(b, 8);
  }
  bits.alignToByte();
  return static_cast<std::size_t>(bits.position() - out.data());
}

}  // namespace morvane
