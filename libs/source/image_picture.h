// A picture the image codecs decoded, brought to the working space.
#pragma once

#include "codecs/decoded_image.h"
#include "source/source_picture.h"

namespace pm {

// The decoded samples through their transfer curves and the description's
// matrix (D50), adapted to D65 and expressed in Rec.2020 primaries. Converted
// in place: the decoded planes become the picture's, no second copy. Metadata
// is left to the caller, which holds the file's bytes.
SourcePicture image_picture(codecs::DecodedImage&& image, codecs::ImageKind kind);

}  // namespace pm
