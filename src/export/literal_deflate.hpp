// Deflate without matches: one dynamic Huffman block of literals per call.
//
// The 16-bit PNG writer compresses with it because matching finds nothing
// in 16-bit heights, whose low bytes are noise: zlib's matching packs the
// filtered rows no smaller than their bytes' order-0 entropy, which coding
// the literals alone reaches several times as fast. 8-bit rows do repeat,
// so they stay with zlib.

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace morvane {

// The room deflateLiterals needs for `size` bytes: 15 bits a byte at the
// very worst, the block's header and the whole-word stores of its writer.
constexpr std::size_t literalDeflateBound(std::size_t size) { return size / 8 * 15 + size % 8 * 2 + 656; }

// Writes `bytes` into `out` (at least literalDeflateBound(bytes.size())
// long) as raw deflate data that ends on a byte boundary, and returns its
// size. With `last`, the block is the stream's final one; otherwise an
// empty stored block follows it, as zlib's sync flush writes, so that the
// deflate data of the next piece may follow and the whole read as one
// stream.
std::size_t deflateLiterals(std::span<const std::uint8_t> bytes, bool last, std::span<std::uint8_t> out);

}  // namespace morvane
