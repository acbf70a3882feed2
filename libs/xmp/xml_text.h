// Text made safe for XML 1.0: characters the format cannot hold are dropped
// (control characters, surrogates, U+FFFE/U+FFFF, broken UTF-8), and the
// markup characters are escaped.
#pragma once

#include <string>
#include <string_view>

namespace pm::xmp {

// For element content.
std::string escape_text(std::string_view s);
// For a double-quoted attribute value; line breaks and tabs are kept as
// character references, which attribute normalisation would otherwise turn into spaces.
std::string escape_attribute(std::string_view s);
// A valid XML 1.0 name (ASCII letters, digits, '_', '-', '.', non-ASCII; no colon).
bool is_xml_name(std::string_view s);

}  // namespace pm::xmp
