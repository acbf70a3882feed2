// Whole-file reads and writes for the command line's file tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace pm::cli {

Result<std::vector<uint8_t>> read_file(const std::string& path);
Status write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// The file name without its folders: what the camera lookups by extension read.
std::string base_name(const std::string& path);

// Prints "error: TEXT" (and the usage, when given) to standard error; returns the
// exit status: 2 for a usage error, 1 for a failure.
int usage_error(const std::string& text, const char* usage);
int failure(const std::string& text);

}  // namespace pm::cli
