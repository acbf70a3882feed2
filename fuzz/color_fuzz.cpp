// Fuzzes the readers of spectral data files (JSON and CIE CSV) and the
// interpretation of DNG colour tag values: profile tables, colour matrices and
// the camera model built from them must never crash or hang.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "rawcolor/camera_model.h"
#include "rawcolor/profile_table.h"
#include "rawcolor/spectral_data.h"

namespace {

// This copies up to count doubles in native byte order, 8 bytes each, and stops before a partial
// one. Size 20 with count 3 yields 2 values. Any bit pattern passes through, including NaN and
// infinities.
std::vector<double> doubles(const uint8_t* data, size_t size, size_t count) {
  std::vector<double> out;
  for (size_t i = 0; i < count && (i + 1) * 8 <= size; ++i) {
    double v;
    std::memcpy(&v, data + i * 8, 8);
    out.push_back(v);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  // The first byte only selects the case, and the text after it is what gets parsed.
  switch (data[0] % 4) {
    case 0: {
      (void)pm::parse_camera_sensitivity(text);
      (void)pm::parse_spectral_columns(text);
      break;
    }
    case 1: {
      (void)pm::parse_cie_csv_column(text, 1);
      break;
    }
    case 2: {
      // 13 bytes means the selector plus 12 header bytes. The dimensions come from bytes 1, 5 and
      // 9, each reduced to 0..39, and the low bit of byte 12 is the flag.
      if (size < 13) return 0;
      std::vector<uint32_t> dims(3);
      for (int i = 0; i < 3; ++i) dims[i] = uint32_t(data[1 + i * 4]) % 40;
      // At most 3 × 39³ = 177,957 values are asked for, and a short input supplies fewer than the
      // dimensions imply.
      const auto values = doubles(data + 13, size - 13, 3u * dims[0] * dims[1] * dims[2]);
      if (const auto table = pm::profile_table_from_dng(dims, values, data[12] & 1)) {
        (void)pm::apply_profile_table(*table, {0.3, 0.5, 0.2});
        (void)pm::apply_profile_table(*table, {2.0, 0.1, 0.0});
      }
      break;
    }
    default: {
      // Up to 30 doubles are read and split 9, 9, 9, 3. A shorter input leaves the later tags
      // empty.
      const auto v = doubles(data + 1, size - 1, 9 * 3 + 3);
      pm::DngColorTags tags;
      if (v.size() >= 9) tags.color_matrix1.assign(v.begin(), v.begin() + 9);
      if (v.size() >= 18) tags.forward_matrix1.assign(v.begin() + 9, v.begin() + 18);
      if (v.size() >= 27) tags.camera_calibration1.assign(v.begin() + 18, v.begin() + 27);
      if (v.size() >= 30) tags.as_shot_neutral.assign(v.begin() + 27, v.begin() + 30);
      // The input size, truncated to 16 bits, varies the illuminant.
      tags.calibration_illuminant1 = uint16_t(size);
      const pm::ColorSource source = pm::color_source_from_dng(tags);
      (void)pm::model_at(source, pm::as_shot_white(source));
      break;
    }
  }
  return 0;
}
