// Text from files: valid UTF-8 is kept, invalid sequences become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace pm::tiff {

bool is_valid_utf8(std::string_view text);
std::string utf8_replacing_invalid(std::string_view text);
// Each byte as a Latin-1 character.
std::string latin1_to_utf8(std::string_view text);

}  // namespace pm::tiff
