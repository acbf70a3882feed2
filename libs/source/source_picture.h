// The photo source's one road: a file's bytes to its working-space picture,
// with how its values relate to the scene, its orientation and its metadata.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"
#include "codecs/image_kind.h"
#include "meta/metadata.h"
#include "raw/embedded_lens.h"
#include "rawcolor/white_balance.h"
#include "source/working_picture.h"

namespace pm {

struct SourcePicture {
  codecs::ImageKind kind = codecs::ImageKind::None;
  WorkingPicture picture;   // as stored: not yet turned upright
  uint16_t orientation = 1;  // EXIF orientation of the stored picture, 1 … 8
  // Raw sensor data is linear scene light at its as-shot white; other
  // pictures are display-referred and have no kelvin scale.
  bool scene_referred = false;
  WhiteBalanceSource white_balance;
  meta::PhotoMetadata metadata;
  // The camera's own lens corrections of a raw, in the frame of the picture
  // turned upright by `orientation`; null when the file carries none.
  std::shared_ptr<const EmbeddedLens> lens;
};

struct SourceOptions {
  bool draft = false;  // a raw is demosaiced with the fast method
};

// Any supported image or raw file to its working-space picture. Raws go through
// demosaicing and the raw colour stage at the as-shot white; `file_name` only
// serves the camera lookups that depend on the extension.
Result<SourcePicture> load_source(std::span<const uint8_t> bytes, const std::string& file_name,
                                  const SourceOptions& options = {});

// The source's picture turned upright.
WorkingPicture upright_picture(SourcePicture&& source);

// load_source at full quality, upright.
Result<WorkingPicture> decode_picture(std::span<const uint8_t> bytes, const std::string& file_name);

}  // namespace pm
