// The working-space picture: linear float RGB with Rec.2020 primaries and a
// D65 white, and turning a stored picture upright.
#pragma once

#include <cstdint>
#include <vector>

namespace pm {

struct WorkingPicture {
  uint32_t width = 0, height = 0;
  std::vector<float> rgb;    // width × height RGB triples, top row first
  std::vector<float> alpha;  // empty, or one value per pixel
};

// Turns a stored-orientation picture upright (EXIF orientation 1–8; others
// read as 1).
WorkingPicture upright(const WorkingPicture& stored, uint16_t orientation);

}  // namespace pm
