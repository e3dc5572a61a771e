// The heightmap formats: 16-bit quantisation, format names, and every writer
// against an in-memory sink (PNGs decoded again with libpng).

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfThreading.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <morvane/byte_sink.hpp>
#include <morvane/envi_header.hpp>
#include <morvane/heightmap_format.hpp>
#include <morvane/heightmap_writer.hpp>
#include <morvane/normalise.hpp>
#include <morvane/preview.hpp>
#include <morvane/raw_writers.hpp>

#include "export/formats.hpp"
#include "export/literal_deflate.hpp"
#include "export/png_writer.hpp"
#include "export/tiff_writer.hpp"
#include "export/quantise.hpp"
#include "field/initial_field.hpp"
#include "field/random_source.hpp"
#include "png_reader.hpp"
#include "raw8.hpp"

namespace morvane {
namespace {

// Non-finite inputs for the tests: a float cannot be cast to an integer when it is NaN, infinite
// or too large, so the quantiser needs a defined answer for them, and the cases below pin it to 0.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Quantise16Case {
  float normalised;
  std::uint16_t sample;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to label the parameter
// in its output. Without it the struct would be shown as raw bytes.
void PrintTo(const Quantise16Case& c, std::ostream* os) { *os << c.normalised; }

class Quantisation16 : public ::testing::TestWithParam<Quantise16Case> {};

// The product is cut, not rounded: 0.5 x 65535 = 32767.5 gives 32767. A change to rounding would
// break the 0.5 case and the one just below 1.
TEST_P(Quantisation16, TruncatesTheProductBy65535) {
  EXPECT_EQ(quantiseSample16(GetParam().normalised), GetParam().sample);
}

// Two cases traced: 2.0 x 65535 = 131070 = 0x1FFFE, whose low 16 bits are 0xFFFE = 65534; and the
// largest float below 1 is 1 - 2^-24, whose product is about 65534.996 and so truncates to 65534.
// Out-of-range input thus wraps and is not clamped to 65535.
INSTANTIATE_TEST_SUITE_P(
    Cases, Quantisation16,
    ::testing::Values(Quantise16Case{0.0f, 0}, Quantise16Case{1.0f, 65535},
                      Quantise16Case{0.5f, 32767},  // 32767.5 truncated
                      // The float nearest 1/3 is just above it: 21845.0000007.
                      Quantise16Case{1.0f / 3.0f, 21845},
                      Quantise16Case{0x1.fffffep-1f, 65534},  // just below 1
                      // Beyond 0..1 the low 16 bits of the integer are kept.
                      Quantise16Case{2.0f, 65534},
                      Quantise16Case{-0x1p-14f, 65533},  // -3.99994 truncates to -3
                      Quantise16Case{kNaN, 0}, Quantise16Case{kInf, 0}, Quantise16Case{-kInf, 0},
                      Quantise16Case{1e30f, 0}));  // beyond the 64-bit range

struct PathCase {
  const char* path;
  std::optional<HeightmapFormat> format;  // nothing: the extension names no format
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.path; }

class FormatFromExtension : public ::testing::TestWithParam<PathCase> {};

// Both sides are optionals, so a case holding nothing passes when the function also returns
// nothing, and fails when it picks some format as a fallback.
TEST_P(FormatFromExtension, FollowsTheExtension) {
  EXPECT_EQ(formatFromExtension(GetParam().path), GetParam().format);
}

// Case is ignored, and the last extension decides: "map.png.raw" is raw8. A bare .png means 16
// bits, so 8-bit PNG has to be asked for by its format name. A leading dot starts a hidden name,
// not an extension.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatFromExtension,
    ::testing::Values(PathCase{"map.png", HeightmapFormat::png16},
                      PathCase{"MAP.PNG", HeightmapFormat::png16},
                      PathCase{"dir/map.r16", HeightmapFormat::r16},
                      PathCase{"map.pgm", HeightmapFormat::pgm16},
                      PathCase{"map.raw", HeightmapFormat::raw8},
                      PathCase{"map.r8", HeightmapFormat::raw8},
                      PathCase{"map.BIN", HeightmapFormat::raw8},
                      PathCase{"map.png.raw", HeightmapFormat::raw8},
                      PathCase{"map.R32", HeightmapFormat::r32},
                      PathCase{"map", std::nullopt},
                      PathCase{"T.tif", HeightmapFormat::tiff32},
                      PathCase{"T.TIFF", HeightmapFormat::tiff32},
                      PathCase{".exr", std::nullopt},  // a hidden file named "exr"
                      PathCase{"m.exr", HeightmapFormat::exr},
                      PathCase{"map.jpg", std::nullopt},
                      PathCase{".png", std::nullopt},  // a hidden file named "png"
                      // The dot belongs to a directory, not to the file.
                      PathCase{"maps.png/terrain", std::nullopt}));

// Names are matched exactly, unlike extensions: upper case and a trailing space are both refused.
TEST(FormatNames, RoundTripAndRejectOthers) {
  for (const auto f : {HeightmapFormat::raw8, HeightmapFormat::r16, HeightmapFormat::png8,
                       HeightmapFormat::png16, HeightmapFormat::pgm16, HeightmapFormat::r32}) {
    EXPECT_EQ(formatFromName(formatName(f)), f);
  }
  // "png" is a valid extension but not a name, because it leaves the bit depth open.
  for (const char* other : {"", "png", "PNG16", "raw16", "r16 "}) {
    EXPECT_FALSE(formatFromName(other).has_value()) << other;
  }
}

using testing::bytesOf;

// Values are given row by row. The loop runs over the grid's size, so the caller must pass at
// least width x height of them; the vector is indexed without a check.
HeightGrid gridOf(std::int32_t width, std::int32_t height, const std::vector<float>& values) {
  HeightGrid grid(width, height);
  for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = values[i];
  return grid;
}

// Normalised values with every case of the byte rule: both ends, a fraction,
// a not-a-number and an infinity.
HeightGrid smallNormalisedField() {
  // Three columns by two rows. As 16-bit samples these are 0, 65535, 16383 (0.25 x 65535 =
  // 16383.75), 0, 21845 and 0, which are the numbers behind the byte lists in the R16 and PGM
  // tests.
  return gridOf(3, 2, {0.0f, 1.0f, 0.25f, kNaN, 1.0f / 3.0f, kInf});
}

// An initial field larger than one slice of the streaming writers.
HeightGrid largeNormalisedField() {
  RandomSource random;
  GridPair pair = makeInitialField({1100, 1000, -500.0f, 500.0f}, random, 4);
  normaliseField(pair[0], 4);
  // An element of a local is not moved implicitly on return, so without std::move the 1.1 million
  // samples would be copied.
  return std::move(pair[0]);
}

// The expected bytes come from quantising one sample after another, with no slices or threads.
// Matching them on one thread and on three shows that splitting the work neither reorders nor
// drops samples.
TEST(SampleWriters, Raw8IsMorvanesRawFile) {
  RandomSource random;
  GridPair pair = makeInitialField({1100, 1000, -500.0f, 500.0f}, random, 4);
  normaliseField(pair[0], 3);
  std::vector<std::uint8_t> expected;  // sample by sample, in order
  for (const float v : pair[0].samples()) expected.push_back(quantiseSample(v));
  for (const int threads : {1, 3}) {
    MemorySink sink;
    ASSERT_TRUE(writeRaw8(sink, pair[0], threads));
    EXPECT_EQ(bytesOf(sink), expected) << threads;
  }
}

TEST(SampleWriters, R16IsLittleEndian) {
  MemorySink small;
  ASSERT_TRUE(writeR16(small, smallNormalisedField()));
  // Low byte first: 16383 is 0x3fff and is stored as ff 3f. The not-a-number and the infinity are
  // both stored as 00 00.
  EXPECT_EQ(bytesOf(small), (std::vector<std::uint8_t>{0x00, 0x00, 0xff, 0xff, 0xff, 0x3f,  //
                                                       0x00, 0x00, 0x55, 0x55, 0x00, 0x00}));
  const HeightGrid large = largeNormalisedField();
  MemorySink sink;
  ASSERT_TRUE(writeR16(sink, large, 4));
  const std::vector<std::uint8_t> bytes = bytesOf(sink);
  // The size is asserted before the loop, since the loop indexes two bytes per sample and would
  // run off the end of a short file.
  ASSERT_EQ(bytes.size(), 2 * large.size());
  for (std::size_t i = 0; i < large.size(); ++i) {
    // The shift binds tighter than the or, so this is low byte plus high byte times 256. ASSERT
    // stops at the first wrong sample; EXPECT could report over a million.
    ASSERT_EQ(bytes[2 * i] | bytes[2 * i + 1] << 8, quantiseSample16(large[i])) << i;
  }
}

// PGM stores two-byte samples with the high byte first, so 0.25 is 3f ff here where r16 has ff 3f.
// The header takes 13 bytes, and the 12 bytes of samples follow it directly.
TEST(SampleWriters, Pgm16HasItsHeaderThenBigEndianSamples) {
  MemorySink sink;
  ASSERT_TRUE(writePgm16(sink, smallNormalisedField()));
  const std::vector<std::uint8_t> bytes = bytesOf(sink);
  const std::string header = "P5\n3 2\n65535\n";
  ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(header.size())),
            header);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(header.size()),
                                      bytes.end()),
            (std::vector<std::uint8_t>{0x00, 0x00, 0xff, 0xff, 0x3f, 0xff,  //
                                       0x00, 0x00, 0x55, 0x55, 0x00, 0x00}));
}

// A width of 0 leaves no samples even with 7 rows. The writers still report success, in contrast
// to the PNG writer, which refuses an empty field.
TEST(SampleWriters, EmptyFieldWritesNothingButTheHeader) {
  const HeightGrid empty(0, 7);
  MemorySink raw, r16, pgm;
  EXPECT_TRUE(writeRaw8(raw, empty));
  EXPECT_TRUE(writeR16(r16, empty));
  EXPECT_TRUE(writePgm16(pgm, empty));
  EXPECT_TRUE(raw.bytes().empty());
  EXPECT_TRUE(r16.bytes().empty());
  EXPECT_EQ(bytesOf(pgm).size(), std::string("P5\n0 7\n65535\n").size());
}

// Turns the header text into a map. The first line has no key and is kept under "magic"; other
// lines are split at the first " = ", so "samples = 1025" gives the key "samples" and the value
// "1025". Lines without that separator are dropped.
std::map<std::string, std::string> enviFields(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  fields["magic"] = line;
  while (std::getline(in, line)) {
    const std::size_t eq = line.find(" = ");
    // The 3 skips the separator itself, a space, an equals sign and a space, so a value compares
    // without leading blanks.
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 3);
  }
  return fields;
}

TEST(EnviHeader, DescribesTheRawFile) {
  struct Case {
    HeightmapFormat format;
    const char* dataType;
  };
  // Width and height differ so that swapping samples and lines would be noticed. The data type is
  // what tells a reader how wide a sample is: 8-bit, unsigned 16-bit and 32-bit float in turn.
  for (const Case c : {Case{HeightmapFormat::raw8, "1"}, Case{HeightmapFormat::r16, "12"},
                       Case{HeightmapFormat::r32, "4"}}) {
    const auto fields = enviFields(enviHeader(1025, 513, c.format));
    // at() throws when a key is missing, so an absent line fails the test instead of comparing as
    // an empty string.
    EXPECT_EQ(fields.at("magic"), "ENVI");
    EXPECT_EQ(fields.at("samples"), "1025");  // width
    EXPECT_EQ(fields.at("lines"), "513");     // height
    EXPECT_EQ(fields.at("bands"), "1");
    EXPECT_EQ(fields.at("header offset"), "0");
    EXPECT_EQ(fields.at("data type"), c.dataType);
    EXPECT_EQ(fields.at("interleave"), "bsq");
    EXPECT_EQ(fields.at("byte order"), "0");  // little-endian
  }
  // The suffix is appended and the extension kept, so headers for terrain.raw and terrain.r16 in
  // one directory do not collide.
  EXPECT_EQ(enviHeaderPath("out/terrain.raw"), "out/terrain.raw.hdr");
}

// With a height range, metres = offset + gain x sample, as GDAL reads it.
TEST(EnviHeader, CarriesTheScaleOfIntegerSamples) {
  // The range is 32667.5 - (-100) = 32767.5 m, chosen so that the gains come out exact: 0.5 over
  // 65535 levels, and 128.5 over 255.
  const HeightScale scale{-100.0, 32667.5};
  const auto r16 = enviFields(enviHeader(9, 9, HeightmapFormat::r16, scale));
  EXPECT_EQ(r16.at("data gain values"), "{0.5}");  // 32767.5 m over 65535 levels
  EXPECT_EQ(r16.at("data offset values"), "{-100}");
  const auto raw8 = enviFields(enviHeader(9, 9, HeightmapFormat::raw8, scale));
  // The value is wrapped in braces. substr(1) drops the opening one, and stod stops by itself at
  // the closing one.
  EXPECT_EQ(std::stod(raw8.at("data gain values").substr(1)), 32767.5 / 255.0);
  // r32 holds metres already; without a range nothing is said.
  EXPECT_EQ(enviFields(enviHeader(9, 9, HeightmapFormat::r32, scale)).count("data gain values"), 0u);
  EXPECT_EQ(enviFields(enviHeader(9, 9, HeightmapFormat::r16)).count("data gain values"), 0u);
}

// r32 read back as little-endian floats: the normalised values themselves,
// or low + v x (high - low) in metres; what is not finite is stored as v = 0.
TEST(R32, StoresTheHeightsAsFloats) {
  const HeightGrid field = smallNormalisedField();  // 0, 1, 0.25, NaN, 1/3, inf
  // The default scale has to give the normalised values back unchanged. With the second, 0.25
  // becomes -100 + 0.25 x 2621 = 555.25 m, and the not-a-number and the infinity become the low
  // end, -100 m.
  for (const HeightScale scale : {HeightScale{}, HeightScale{-100.0, 2521.0}}) {
    for (const int threads : {1, 3}) {
      MemorySink sink;
      HeightmapOptions options;
      options.heights = scale;
      ASSERT_TRUE(writeHeightmap(sink, field, HeightmapFormat::r32, threads, options));
      const std::vector<std::uint8_t> bytes = bytesOf(sink);
      ASSERT_EQ(bytes.size(), 4 * field.size());
      for (std::size_t i = 0; i < field.size(); ++i) {
        // Each byte is widened to 32 bits unsigned before its shift. Left as a byte it would be
        // promoted to int, and a high byte of 0x80 or more shifted by 24 would reach the sign bit.
        const std::uint32_t bits = std::uint32_t{bytes[4 * i]} | std::uint32_t{bytes[4 * i + 1]} << 8 |
                                   std::uint32_t{bytes[4 * i + 2]} << 16 | std::uint32_t{bytes[4 * i + 3]} << 24;
        const double v = std::isfinite(field[i]) ? field[i] : 0.0;
        // The height is worked out in double and narrowed to float once at the end. The comparison
        // is exact, so a writer that did the sum in float could differ in the last bit.
        EXPECT_EQ(std::bit_cast<float>(bits), static_cast<float>(scale.low + v * (scale.high - scale.low)))
            << "node " << i;
      }
    }
  }
  MemorySink large;
  ASSERT_TRUE(writeR32(large, largeNormalisedField(), 4));  // several slices
  // Just the size is checked here, 4,400,000 bytes, which shows that the slices together cover the
  // whole field. The values are checked on the small field above.
  EXPECT_EQ(large.bytes().size(), 4u * 1100u * 1000u);
}

class GrayPng : public ::testing::TestWithParam<int> {};

// Read back by libpng; the large field spans several bands of rows, each
// deflated on its own, and every thread count writes the same bytes.
TEST_P(GrayPng, EverySampleReadsBack) {
  // The parameter is the bit depth, 8 or 16. It chooses both how the decoded bytes are read and
  // which quantiser gives the expected sample.
  const int bitDepth = GetParam();
  for (const HeightGrid& field : {smallNormalisedField(), largeNormalisedField()}) {
    MemorySink sink;
    ASSERT_TRUE(writeGrayPng(sink, field, bitDepth, 3));
    MemorySink oneThread;
    ASSERT_TRUE(writeGrayPng(oneThread, field, bitDepth, 1));
    // Bands are cut by the field and not by the thread count, so one thread and three must agree
    // byte for byte. Cutting by threads would still decode correctly but would fail here.
    EXPECT_EQ(oneThread.bytes(), sink.bytes());
    const auto png = testing::decodePng(sink.bytes());
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->width, static_cast<std::uint32_t>(field.width()));
    EXPECT_EQ(png->height, static_cast<std::uint32_t>(field.height()));
    EXPECT_EQ(png->bitDepth, bitDepth);
    EXPECT_EQ(png->colourType, PNG_COLOR_TYPE_GRAY);
    // The samples are heights, not light. A gamma or colour space entry could lead a reader to
    // remap them, so neither may be present.
    EXPECT_FALSE(png->hasGamma);
    EXPECT_FALSE(png->hasColourSpace);
    for (std::size_t i = 0; i < field.size(); ++i) {
      // PNG holds 16-bit samples with the high byte first, the reverse of r16.
      const unsigned sample = bitDepth == 8 ? png->samples[i]
                                            : (png->samples[2 * i] << 8 | png->samples[2 * i + 1]);
      const unsigned expected = bitDepth == 8 ? quantiseSample(field[i]) : quantiseSample16(field[i]);
      ASSERT_EQ(sample, expected) << "node " << i;
    }
  }
}

// Cut into bands of rows at multiples of the rows deflated together, as
// processes that each hold some rows write it: the pieces joined are the
// whole file, also with a band of no rows.
TEST_P(GrayPng, PiecesJoinedAreTheWholeFile) {
  const int bitDepth = GetParam();
  const HeightGrid field = largeNormalisedField();
  MemorySink whole;
  ASSERT_TRUE(writeGrayPng(whole, field, bitDepth, 2));
  // The band height is asked of the writer, not fixed here. Cuts at other rows would change what
  // is deflated together, and the joined bytes would no longer equal those of the whole file.
  const auto unit = static_cast<std::int32_t>(grayPngRowsPerBand(field.width(), field.height(), bitDepth));
  ASSERT_GT(field.height(), 3 * unit) << "the field should span several bands";
  // The repeated cut makes a piece of no rows. The pieces hold unit, 0, 2 x unit and the remaining
  // rows; the assertion above makes sure that the last is not empty.
  const std::vector<std::int32_t> cuts{0, unit, unit, 3 * unit, field.height()};

  MemorySink pieces;
  ASSERT_TRUE(writeGrayPngHead(pieces, field.width(), field.height(), bitDepth));
  // An Adler-32 checksum starts at 1, its value for no data. Starting at 0 would give a wrong sum
  // in the tail.
  std::uint32_t adler = 1;
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    // A grid of its own for the band, as a process holding just these rows would have. The copy
    // starts at row cuts[k], which is cuts[k] x width samples into the field.
    HeightGrid rows(field.width(), cuts[k + 1] - cuts[k]);
    std::copy_n(field.data() + static_cast<std::size_t>(cuts[k]) * static_cast<std::size_t>(field.width()),
                rows.size(), rows.data());
    // Besides its rows the writer is told the whole image's height and the row the band starts at,
    // since the band alone does not show where it sits in the image.
    const PngRowsWritten written = writeGrayPngRows(pieces, rows, field.height(), cuts[k], bitDepth, 3);
    ASSERT_TRUE(written.ok);
    // Adler-32 depends on order, and joining two sums needs the length of the second piece. The
    // bands must therefore be folded in from top to bottom, and the empty band must leave the sum
    // unchanged.
    adler = combineAdler(adler, written.adler, written.bytes);
  }
  // The tail comes last because it needs the checksum of all the rows, which is known once the
  // final band has been written.
  ASSERT_TRUE(writePngTail(pieces, adler));
  EXPECT_TRUE(pieces.bytes() == whole.bytes());
}

INSTANTIATE_TEST_SUITE_P(BitDepths, GrayPng, ::testing::Values(8, 16));

// Inflated by zlib, as one stream of two pieces: the first not final, so
// it must end in the sync flush's empty stored block on a byte boundary.
struct LiteralCase {
  // Becomes part of the test's name through the generator at the instantiation, so it must be
  // unique and made of letters, digits or underscores.
  const char* name;
  std::vector<std::uint8_t> bytes;
};

std::vector<std::uint8_t> fibonacciCounts() {
  // Symbol k occurs fib(k) times: an unlimited Huffman code would give the
  // rarest symbols codes of over 15 bits, so the length limit must act.
  std::vector<std::uint8_t> bytes;
  // The pair steps through the Fibonacci numbers: exchange hands the old b to a while b takes the
  // sum. The counts run 1, 1, 2, 3, 5 up to 121393 for symbol 25, 317810 bytes in all.
  std::uint64_t a = 1, b = 1;
  // The bytes are sorted by symbol, so when the test halves them the first 158905 hold symbols 0
  // to 23 and part of 24. The long skew therefore falls in the first piece.
  for (int k = 0; k < 26; ++k, a = std::exchange(b, a + b)) bytes.insert(bytes.end(), a, static_cast<std::uint8_t>(k));
  return bytes;
}

std::vector<std::uint8_t> noise(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  std::uint32_t x = 12345;
  // The fixed seed gives the same bytes on each run. Unsigned arithmetic wraps at 32 bits by
  // definition, and the top byte is taken because the low bits of such a generator repeat after
  // short periods.
  for (auto& b : bytes) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  return bytes;
}

std::vector<std::uint8_t> everyValue() {
  std::vector<std::uint8_t> bytes(256);
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
  for (int v = 0; v < 256; ++v) bytes[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(v);
  return bytes;
}

class LiteralDeflate : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(LiteralDeflate, InflatesToTheBytes) {
  const std::vector<std::uint8_t>& bytes = GetParam().bytes;
  // An input of 0 or 1 bytes gives a half of 0, so those cases also cover an empty piece that is
  // not final.
  const std::size_t half = bytes.size() / 2;
  // Room for the worst case of both pieces. The second is written straight after the bytes the
  // first really used, so the sum of the two bounds is enough.
  std::vector<std::uint8_t> stream(literalDeflateBound(half) + literalDeflateBound(bytes.size() - half));
  const std::size_t firstSize = deflateLiterals(std::span(bytes).first(half), false, stream);
  const std::size_t secondSize =
      deflateLiterals(std::span(bytes).subspan(half), true, std::span(stream).subspan(firstSize));
  stream.resize(firstSize + secondSize);

  // One byte more than expected, so that a stream inflating to too much shows up as a longer
  // result and is not cut to the right length. It also keeps the buffer from being empty for the
  // empty input.
  std::vector<std::uint8_t> inflated(bytes.size() + 1);
  z_stream z{};
  // Negative window bits mean raw deflate with a 32 KB window: no zlib header in front and no
  // checksum behind, which matches what the two calls produce.
  ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = inflated.data();
  z.avail_out = static_cast<uInt>(inflated.size());
  // With all input and output given at once, Z_FINISH returns Z_STREAM_END when the final block
  // has been reached. A first piece wrongly marked final would also end here, but with input left
  // over.
  const int result = inflate(&z, Z_FINISH);
  const std::size_t left = z.avail_in;
  inflated.resize(inflated.size() - z.avail_out);
  inflateEnd(&z);
  EXPECT_EQ(result, Z_STREAM_END) << (z.msg ? z.msg : "");
  EXPECT_EQ(left, 0u) << "bytes after the final block";
  EXPECT_EQ(inflated, bytes);
}

// The inputs cover the shapes a Huffman code can take: no literals, a single symbol, all 256
// equally often, a strong skew, and noise that hardly compresses and so presses on the size bound.
INSTANTIATE_TEST_SUITE_P(
    Inputs, LiteralDeflate,
    ::testing::Values(LiteralCase{"Empty", {}}, LiteralCase{"OneByte", {7}},
                      LiteralCase{"OneValueRepeated", std::vector<std::uint8_t>(5000, 200)},
                      LiteralCase{"EveryValueOnce", everyValue()},
                      LiteralCase{"SkewedPastFifteenBits", fibonacciCounts()},
                      LiteralCase{"Noise", noise(300000)}),
    [](const ::testing::TestParamInfo<LiteralCase>& test) { return std::string(test.param.name); });

TEST(HeightmapWriter, WritesEachFormatItsWay) {
  const HeightGrid field = smallNormalisedField();
  // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
  // returns the bytes.
  const auto encoded = [&](HeightmapFormat format) {
    MemorySink sink;
    EXPECT_TRUE(writeHeightmap(sink, field, format));
    return bytesOf(sink);
  };
  MemorySink raw, r16, pgm;
  writeRaw8(raw, field);
  writeR16(r16, field);
  writePgm16(pgm, field);
  // The general entry point must give the same bytes as the direct writers. The PNG formats are
  // told apart by the decoded bit depth, as that is the one thing in which the two requests
  // differ.
  EXPECT_EQ(encoded(HeightmapFormat::raw8), bytesOf(raw));
  EXPECT_EQ(encoded(HeightmapFormat::r16), bytesOf(r16));
  EXPECT_EQ(encoded(HeightmapFormat::pgm16), bytesOf(pgm));
  MemorySink png8;
  ASSERT_TRUE(writeHeightmap(png8, field, HeightmapFormat::png8));
  EXPECT_EQ(testing::decodePng(png8.bytes())->bitDepth, 8);
  MemorySink png16;
  ASSERT_TRUE(writeHeightmap(png16, field, HeightmapFormat::png16));
  EXPECT_EQ(testing::decodePng(png16.bytes())->bitDepth, 16);
}

// Accepts `budget` bytes, then fails every write.
class FailingSink final : public ByteSink {
 public:
  explicit FailingSink(std::size_t budget) : budget_(budget) {}
  // A write is taken whole or refused whole, and a refusal leaves the budget as it was. With 5
  // bytes left a write of 8 fails, yet a later one of 3 would pass, so a writer has to remember a
  // failure and not rely on its last write.
  bool write(std::span<const std::byte> bytes) override {
    if (bytes.size() > budget_) return false;
    budget_ -= bytes.size();
    return true;
  }

 private:
  std::size_t budget_;
};

TEST(HeightmapWriter, ReportsAFailingSink) {
  const HeightGrid field = largeNormalisedField();
  for (const auto format : {HeightmapFormat::raw8, HeightmapFormat::r16, HeightmapFormat::png8,
                            HeightmapFormat::png16, HeightmapFormat::pgm16}) {
    // Failure at the first byte, within the first few, and further into the file. The raw8 file
    // alone is 1,100,000 bytes, so the largest budget still runs out.
    for (const std::size_t budget : {std::size_t{0}, std::size_t{5}, std::size_t{100000}}) {
      FailingSink sink(budget);
      EXPECT_FALSE(writeHeightmap(sink, field, format, 2)) << formatName(format) << " " << budget;
    }
  }
  FailingSink sink(10);
  EXPECT_FALSE(writeRgbPng(sink, renderPreview(field)));
}

// PNG does not allow an image with a side of 0. The refusal has to come before the first write, or
// the sink would be left holding the start of a file.
TEST(HeightmapWriter, PngRefusesAnEmptyField) {
  MemorySink sink;
  EXPECT_FALSE(writeGrayPng(sink, HeightGrid(0, 5), 16));
  EXPECT_FALSE(writeRgbPng(sink, RgbImage{}));
  EXPECT_TRUE(sink.bytes().empty());
}

TEST(Preview, FitsInItsLongestSide) {
  struct Case {
    std::int32_t width, height, previewWidth, previewHeight;
  };
  // Fractional footprints: any map scales to fit, 1025 nodes to 1024 pixels.
  for (const Case c : {Case{1000, 700, 1000, 700}, Case{1024, 1024, 1024, 1024},
                       Case{2048, 2048, 1024, 1024}, Case{1025, 1025, 1024, 1024},
                       Case{1025, 3, 1024, 3}, Case{1500, 600, 1024, 410},
                       Case{3000, 10, 1024, 3}, Case{10, 5000, 2, 1024}, Case{1, 1, 1, 1}}) {
    // The longer side is capped at 1024 and the other follows, rounded to the nearest: 600 x 1024
    // / 1500 = 409.6 gives 410, and 10 x 1024 / 3000 = 3.41 gives 3. Smaller maps are not
    // enlarged.
    HeightGrid field(c.width, c.height);
    for (float& v : field.samples()) v = 0.5f;
    const RgbImage image = renderPreview(field);
    EXPECT_EQ(image.width, c.previewWidth) << c.width << " x " << c.height;
    EXPECT_EQ(image.height, c.previewHeight) << c.width << " x " << c.height;
    EXPECT_EQ(image.pixels.size(), 3u * static_cast<std::size_t>(c.previewWidth) *
                                       static_cast<std::size_t>(c.previewHeight));
    // A flat field stays one colour: the footprints' weights sum to 1.
    for (std::size_t i = 3; i < image.pixels.size(); ++i) {
      // i % 3 picks the same channel of the first pixel, so red is compared with red. Weights
      // summing to slightly less or more than 1 could tint some pixels.
      ASSERT_EQ(image.pixels[i], image.pixels[i % 3]) << c.width << " x " << c.height;
    }
  }
  EXPECT_EQ(renderPreview(HeightGrid(0, 9)).width, 0);
}

// Sums the three channels, giving 0 to 765, so that two pixels can be compared by light alone.
int brightness(const RgbImage& image, std::int32_t x, std::int32_t y) {
  const std::size_t i = 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                             static_cast<std::size_t>(x));
  return image.pixels[i] + image.pixels[i + 1] + image.pixels[i + 2];
}

// A seamless preview shades across the edges: shifting a periodic map
// shifts its picture, pixel for pixel, which clamped edges would not do.
TEST(Preview, SeamlessMapsShadeAcrossTheirEdges) {
  // Both sides are below the preview's limit, so one node becomes one pixel and the shift can be
  // checked in whole pixels.
  constexpr std::int32_t kW = 40, kH = 30, kShift = 17;
  HeightGrid map(kW, kH);
  HeightGrid shifted(kW, kH);
  const auto height = [](std::int32_t x, std::int32_t y) {
    // One full wave across the width and two down the height, with values from 0.25 to 0.75, so
    // the map continues over its edges without a step.
    return static_cast<float>(0.5 + 0.25 * std::sin(2 * M_PI * x / kW) * std::cos(4 * M_PI * y / kH));
  };
  for (std::int32_t y = 0; y < kH; ++y) {
    for (std::int32_t x = 0; x < kW; ++x) {
      map[static_cast<std::size_t>(y * kW + x)] = height(x, y);
      // Column x of the shifted map holds column (x + 17) % 40 of the first: column 30 holds
      // column 7. Wrapping before the sine makes the two floats identical, which the exact
      // comparison of pixels needs.
      shifted[static_cast<std::size_t>(y * kW + x)] = height((x + kShift) % kW, y);
    }
  }
  for (const bool seamless : {true, false}) {
    const RgbImage a = renderPreview(map, 1, seamless);
    const RgbImage b = renderPreview(shifted, 1, seamless);
    // Differences are gathered into one flag because the clamped picture is expected to differ.
    // That second run shows that the comparison does notice an edge shaded in another way.
    bool same = true;
    for (std::int32_t y = 0; y < kH; ++y) {
      for (std::int32_t x = 0; x < kW; ++x) {
        for (std::size_t c = 0; c < 3; ++c) {
          same &= b.pixels[3 * static_cast<std::size_t>(y * kW + x) + c] ==
                  a.pixels[3 * static_cast<std::size_t>(y * kW + (x + kShift) % kW) + c];
        }
      }
    }
    EXPECT_EQ(same, seamless) << (seamless ? "seamless" : "clamped");
  }
}

// The sea is where the map says: water (blue above red and green) at and
// below the sea level and nowhere above it; without a sea, no water.
TEST(Preview, PaintsTheSeaItIsGiven) {
  constexpr std::int32_t kW = 64;
  HeightGrid ramp(kW, 8);
  // Height rises from 0 in column 0 to 1 in column 63, alike in all 8 rows, so a sea level becomes
  // a column number.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % kW) / (kW - 1);
  const auto water = [](const RgbImage& image, std::int32_t x) {
    // Looks at row 4, inside the map and away from its top and bottom edges.
    const std::uint8_t* p = &image.pixels[3 * (4 * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x))];
    return p[2] > p[0] && p[2] > p[1];
  };
  // Column x is water when x / 63 is at most the level: 0.5 gives x up to 31.5, so 32 columns, and
  // 0.1 gives 6.3, so 7. Level 1.0 floods the map, its highest column included.
  const struct {
    std::optional<double> sea;
    std::int32_t wetUpTo;  // the columns [0, wetUpTo) are water
  } cases[] = {{std::nullopt, 0}, {0.5, 32}, {0.1, 7}, {1.0, kW}};
  for (const auto& c : cases) {
    const RgbImage image = renderPreview(ramp, 1, false, c.sea);
    // The first and last columns are left out; the check covers columns 1 to 62.
    for (std::int32_t x = 1; x + 1 < kW; ++x) {
      EXPECT_EQ(water(image, x), x < c.wetUpTo) << "column " << x << ", sea " << c.sea.value_or(-1.0);
    }
  }
}

TEST(Preview, SlopesFacingTheNorthWestAreLit) {
  // One plane falls towards the north-west (faces the light), the other
  // towards the south-east; their middles share a height rank and so a colour.
  HeightGrid facing(64, 64), away(64, 64);
  for (std::size_t i = 0; i < facing.size(); ++i) {
    // The divisor is 63 + 63, the largest sum of column and row, so t runs from 0 in the top left
    // corner to 1 in the bottom right.
    const float t = static_cast<float>(i % 64 + i / 64) / 126.0f;
    facing[i] = t;
    away[i] = 1.0f - t;
  }
  // At column 32, row 31 the sum is 63, so both planes stand at 0.5 there. The direction of the
  // slope is what is left to make one brighter.
  EXPECT_GT(brightness(renderPreview(facing), 32, 31), brightness(renderPreview(away), 32, 31));
}

TEST(Preview, NotANumberFieldStillRenders) {
  HeightGrid flat(5, 4);
  for (float& v : flat.samples()) v = kNaN;  // a flat map normalises to NaN
  const RgbImage image = renderPreview(flat);
  // 5 x 4 pixels of three bytes each.
  ASSERT_EQ(image.pixels.size(), 60u);
  MemorySink sink;
  EXPECT_TRUE(writeRgbPng(sink, image));
  const auto png = testing::decodePng(sink.bytes());
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->colourType, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(png->bitDepth, 8);
  EXPECT_EQ(png->samples, image.pixels);
}

// A GeoTIFF read back by libtiff, which undoes the predictor and the
// deflate itself: every sample as r32 or r16 would hold it, and the tags
// that place the map.
std::vector<float> readTiffFloats(const std::vector<std::byte>& file, std::uint32_t& width,
                                  std::uint32_t& height, std::uint16_t& bits, std::vector<double>& scale,
                                  std::vector<double>& tiepoint, std::vector<std::uint16_t>& keys) {
  const std::string name = ::testing::TempDir() + "morvane-read.tif";
  {
    // The stream is a temporary, closed and flushed at the end of this statement, so the file is
    // complete before libtiff opens it.
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
  }
  TIFF* tif = TIFFOpen(name.c_str(), "r");
  // A file that cannot be opened gives no samples, which the caller's size check turns into a
  // failure before it indexes anything.
  if (tif == nullptr) return {};
  std::uint32_t tileWidth = 0, tileHeight = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
  // TIFFGetField takes untyped variable arguments, so the count and pointer types must match the
  // tag's registration exactly. The array belongs to libtiff, hence the copy before the file is
  // closed.
  const auto doubles = [&](ttag_t tag, std::vector<double>& into) {
    std::uint32_t count = 0;  // libtiff knows these tags from the writer's registration
    double* values = nullptr;
    if (TIFFGetField(tif, tag, &count, &values) == 1) into.assign(values, values + count);
  };
  doubles(33550, scale);
  doubles(33922, tiepoint);
  std::uint32_t keyCount = 0;
  std::uint16_t* keyValues = nullptr;
  if (TIFFGetField(tif, 34735, &keyCount, &keyValues) == 1) keys.assign(keyValues, keyValues + keyCount);
  std::vector<float> samples(std::size_t{width} * height);
  // Holds one decoded tile, and is used again for the next.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(TIFFTileSize(tif)));
  for (std::uint32_t y0 = 0; y0 < height; y0 += tileHeight) {
    for (std::uint32_t x0 = 0; x0 < width; x0 += tileWidth) {
      TIFFReadTile(tif, buffer.data(), x0, y0, 0, 0);
      // Tiles at the right and bottom edges are stored at full size, reaching past the image. The
      // min bounds copy the part inside it and skip the padding.
      for (std::uint32_t y = y0; y < std::min(height, y0 + tileHeight); ++y) {
        for (std::uint32_t x = x0; x < std::min(width, x0 + tileWidth); ++x) {
          // The row step is the full tile width even in an edge tile; using the clipped width
          // would shear the samples.
          const std::size_t at = std::size_t{y - y0} * tileWidth + (x - x0);
          float v = 0;
          if (bits == 32) {
            // The buffer holds plain bytes, so memcpy reads the value without breaking the
            // aliasing rules. libtiff has already put it in the machine's byte order.
            std::memcpy(&v, buffer.data() + 4 * at, 4);
          } else {
            std::uint16_t q = 0;
            std::memcpy(&q, buffer.data() + 2 * at, 2);
            // A float represents all 16-bit integers exactly, so r16 levels can share the vector
            // with real heights.
            v = q;
          }
          samples[std::size_t{y} * width + x] = v;
        }
      }
    }
  }
  TIFFClose(tif);
  return samples;
}

TEST(GeoTiff, SamplesAndPlaceReadBack) {
  const HeightGrid field = largeNormalisedField();  // 1100 x 1000: partial tiles at the edges
  HeightmapOptions options;
  options.heights = HeightScale{-20.0, 1480.0};
  options.cellSize = 30.0;
  options.originX = 500000.0;
  options.originY = 4100000.0;
  options.epsg = 32633;
  // The same options go to both formats, but the samples differ: a normalised 0.5 is -20 + 0.5 x
  // 1500 = 730 m in tiff32 and level 32767 in tiff16.
  for (const auto format : {HeightmapFormat::tiff32, HeightmapFormat::tiff16}) {
    MemorySink sink;
    ASSERT_TRUE(writeHeightmap(sink, field, format, 3, options));
    MemorySink oneThread;
    ASSERT_TRUE(writeHeightmap(oneThread, field, format, 1, options));
    EXPECT_EQ(sink.bytes(), oneThread.bytes()) << "the bytes do not depend on the threads";
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0;
    std::vector<double> scale, tiepoint;
    std::vector<std::uint16_t> keys;
    const std::vector<float> samples = readTiffFloats(sink.bytes(), width, height, bits, scale, tiepoint, keys);
    ASSERT_EQ(samples.size(), field.size());
    EXPECT_EQ(width, 1100u);
    EXPECT_EQ(height, 1000u);
    for (std::size_t i = 0; i < field.size(); ++i) {
      const float expected = format == HeightmapFormat::tiff32 ? metresOf(field[i], *options.heights)
                                                              : static_cast<float>(quantiseSample16(field[i]));
      ASSERT_EQ(samples[i], expected) << "node " << i;
    }
    EXPECT_EQ(scale, (std::vector<double>{30.0, 30.0, 0.0}));
    // Six numbers: a raster position, here the origin, then the map position it is tied to.
    EXPECT_EQ(tiepoint, (std::vector<double>{0, 0, 0, 500000.0, 4100000.0, 0}));
    // Projected, PixelIsPoint, EPSG 32633.
    EXPECT_EQ(keys, (std::vector<std::uint16_t>{1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 2, 3072, 0, 1, 32633}));
  }
}

// EXR read back by OpenEXR itself: one FLOAT channel Y, ZIP, every height
// as the float formats store it.
TEST(Exr, HeightsReadBackByOpenExr) {
  const HeightGrid field = largeNormalisedField();
  HeightmapOptions options;
  options.heights = HeightScale{-20.0, 1480.0};
  for (const int threads : {1, 4}) {
    MemorySink sink;
    ASSERT_TRUE(writeHeightmap(sink, field, HeightmapFormat::exr, threads, options));
    const std::string name = ::testing::TempDir() + "morvane-read.exr";
    // As with the TIFF, the temporary stream closes here, before OpenEXR opens the file by name.
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(sink.bytes().data()), static_cast<std::streamsize>(sink.bytes().size()));
    // Read on one thread: the writer's threads are what is under test.
    Imf::setGlobalThreadCount(0);
    Imf::InputFile file(name.c_str());
    const Imath::Box2i window = file.header().dataWindow();
    // The data window's max is the last pixel and not one past it, hence the + 1.
    const int width = window.max.x - window.min.x + 1;
    const int height = window.max.y - window.min.y + 1;
    // The size is asserted before reading, because readPixels writes straight into a vector sized
    // from the field.
    ASSERT_EQ(width, field.width());
    ASSERT_EQ(height, field.height());
    EXPECT_EQ(file.header().compression(), Imf::ZIP_COMPRESSION);
    const Imf::Channel* y = file.header().channels().findChannel("Y");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->type, Imf::FLOAT);
    std::vector<float> samples(field.size());
    Imf::FrameBuffer frame;
    // The slice gives the address of pixel (0, 0) and the byte steps between columns and rows, 4
    // and 4400 here. Passing the vector's start therefore suits a data window that begins at the
    // origin.
    frame.insert("Y", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(samples.data()), sizeof(float),
                                 sizeof(float) * static_cast<std::size_t>(width)));
    file.setFrameBuffer(frame);
    // Both row bounds are inclusive, so this reads the whole window.
    file.readPixels(window.min.y, window.max.y);
    for (std::size_t i = 0; i < field.size(); ++i) {
      ASSERT_EQ(samples[i], metresOf(field[i], *options.heights)) << "node " << i;
    }
  }
}

}  // namespace
}  // namespace morvane
