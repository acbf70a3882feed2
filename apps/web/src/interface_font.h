// The interface's face for Latin, Greek, Cyrillic and Georgian text (DejaVu
// Sans from Debian), compiled into the module; the Simplified Chinese face is
// the page's separate file.
#pragma once

#include <cstddef>

namespace pm::web {

extern const unsigned char kInterfaceFont[];
extern const size_t kInterfaceFontSize;

}  // namespace pm::web
