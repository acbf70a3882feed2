// The one face compiled into the program (DejaVu Sans from Debian): Latin,
// Greek, Cyrillic and Georgian text for the page's interface and the export's
// text watermark, so that the module carries a single copy.
#pragma once

#include <span>

namespace pm::fonts {

// The TrueType file's bytes, alive for the whole program.
std::span<const unsigned char> sans_font();

}  // namespace pm::fonts
