// Matching camera makes and models as files spell them against our tables.
#pragma once

#include <string>
#include <string_view>

namespace pm {

// The make's first word, lower case ("NIKON CORPORATION" → "nikon").
std::string make_key(std::string_view make);
// The model in lower case with single spaces, without the words that repeat
// the make ("NIKON D800" of make "NIKON CORPORATION" → "d800").
std::string model_key(std::string_view make, std::string_view model);

}  // namespace pm
