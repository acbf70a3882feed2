// Whole-file reads and writes for the command line's file tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace pm::cli {

Result<std::vector<uint8_t>> read_file(const std::string& path);
Status write_file(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace pm::cli
