// Reading test inputs from ../shared/testdata.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// A relative path, so tests only find the data when run from the expected working directory.
inline const std::string kTestData = "../shared/testdata/";

inline std::vector<uint8_t> read_test_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // If the file cannot be opened, the iterator starts at end and the result is empty.
  return {std::istreambuf_iterator<char>(f), {}};
}

inline bool have_test_data() { return std::filesystem::is_directory(kTestData); }

// A binary PPM/PGM: width, height, channels, max value and samples.
struct Pnm {
  uint32_t width = 0, height = 0;
  int channels = 0;
  uint32_t max = 0;
  std::vector<uint16_t> samples;
};

inline Pnm read_pnm(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  Pnm p;
  // Header fields, skipping "#" comments.
  auto field = [&f]() {
    std::string token;
    while (f >> token && token[0] == '#') std::getline(f, token);
    return token;
  };
  std::string magic = field();
  p.width = static_cast<uint32_t>(std::stoul(field()));
  p.height = static_cast<uint32_t>(std::stoul(field()));
  p.max = static_cast<uint32_t>(std::stoul(field()));
  // Consumes the single whitespace byte between the header and the binary samples.
  f.get();
  // Only P6 counts as three-channel; any other magic is read as greyscale.
  p.channels = magic == "P6" ? 3 : 1;
  size_t n = size_t{p.width} * p.height * static_cast<size_t>(p.channels);
  p.samples.resize(n);
  for (size_t i = 0; i < n; ++i) {
    uint16_t v = static_cast<uint8_t>(f.get());
    // Values above 255 take two bytes per sample, high byte first: 0x01 0x02 reads as 258.
    if (p.max > 255) v = static_cast<uint16_t>((v << 8) | static_cast<uint8_t>(f.get()));
    p.samples[i] = v;
  }
  return p;
}
