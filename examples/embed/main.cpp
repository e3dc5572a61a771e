// Generates a heightmap in memory through the public API, checks it against
// the bytes morvane writes for the same arguments, and encodes it as 16-bit
// PNG, all without touching a file.

#include <morvane/morvane.hpp>

#include <cstdio>
#include <cstdint>
#include <span>

int main() {
  // morvane out 6 4 3 7: every other parameter at its default.
  morvane::GenerationParameters parameters;
  parameters.width = 6;
  parameters.height = 4;
  parameters.iterations = 3;
  parameters.seed = 7;

  morvane::GeneratedField field = morvane::generateField(parameters);
  if (!field.ok()) {
    std::fprintf(stderr, "%s\n", field.message.c_str());
    return 1;
  }
  morvane::HeightGrid& map = field.finalGrid();
  morvane::normaliseField(map, 1);

  morvane::MemorySink raw;
  morvane::writeHeightmap(raw, map, morvane::HeightmapFormat::raw8);
  static constexpr std::uint8_t kExpected[24] = {
      0x93, 0x93, 0x93, 0x93, 0x93, 0x93, 0x93, 0x00, 0x81, 0x8c, 0x3a, 0x93,
      0x93, 0x71, 0x47, 0xff, 0x6e, 0x93, 0x93, 0x93, 0x93, 0x93, 0x93, 0x93};
  const auto bytes = raw.bytes();
  if (bytes.size() != sizeof kExpected) return 1;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (std::to_integer<std::uint8_t>(bytes[i]) != kExpected[i]) {
      std::fprintf(stderr, "byte %zu differs from morvane's file\n", i);
      return 1;
    }
  }

  morvane::MemorySink png;
  if (!morvane::writeHeightmap(png, map, morvane::HeightmapFormat::png16)) return 1;
  std::printf("%d x %d map: raw8 matches morvane, png16 is %zu bytes\n", map.width(), map.height(),
              png.bytes().size());
  return 0;
}
