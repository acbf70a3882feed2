// Every file of the shared test data through every reader of outside bytes:
// sniffing, image_info, decoding, the metadata walk and, for raws, the raw
// decoders and the preview path. Each gives a result or an error text; none
// may crash, hang or trip the sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "codecs/decode.h"
#include "codecs/image_kind.h"
#include "meta/metadata.h"
#include "raw/preview.h"
#include "raw/raw_decode.h"
#include "test_files.h"

namespace {

// Larger files add time under the sanitizers without adding readers.
constexpr uintmax_t kSizeCap = 4u << 20;

std::vector<std::filesystem::path> sweep_files() {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(kTestData))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

TEST(TestDataSweep, EveryFileGivesAResultOrAnErrorText) {
  if (!have_test_data()) GTEST_SKIP() << "../shared/testdata is not present";
  size_t swept = 0, decoded = 0, raws = 0;
  for (const auto& path : sweep_files()) {
    const uintmax_t size = std::filesystem::file_size(path);
    if (size > kSizeCap) {
      std::printf("skipped %s: %ju bytes, over the %ju-byte cap\n", path.c_str(), size, kSizeCap);
      continue;
    }
    SCOPED_TRACE(path.string());
    const std::vector<uint8_t> bytes = read_test_file(path.string());
    ++swept;
    const pm::codecs::ImageKind kind = pm::codecs::sniff(bytes);
    if (auto info = pm::codecs::image_info(bytes); !info) {
      EXPECT_FALSE(pm::codecs::message(info.error()).empty());
    }
    // A bounded target keeps large JPEGs on the reduced-size path, as previews use it.
    pm::codecs::DecodeOptions options;
    options.target_width = options.target_height = 512;
    if (auto image = pm::codecs::decode(bytes, options)) {
      ++decoded;
      EXPECT_EQ(image->rgb.size(), size_t(image->width) * image->height * 3);
    } else {
      const std::string text = pm::codecs::message(image.error());
      EXPECT_FALSE(text.empty());
      // Listed so a reader of the log sees which images are refused and why.
      if (kind != pm::codecs::ImageKind::None) std::printf("not decoded: %s: %s\n", path.c_str(), text.c_str());
    }
    (void)pm::meta::read_metadata(bytes);
    if (pm::detect_raw(bytes) == pm::RawKind::NotRaw) continue;
    ++raws;
    for (bool info_only : {true, false})
      if (auto raw = pm::decode_raw(bytes, info_only); !raw) {
        EXPECT_FALSE(raw.error().text().empty());
      }
    (void)pm::embedded_preview(bytes, pm::PreviewMode::largest, 0);
  }
  std::printf("swept %zu files: %zu decoded as images, %zu raws\n", swept, decoded, raws);
  EXPECT_GT(swept, 100u);
}
