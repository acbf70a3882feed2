// The file tools of the command line: `info`, `decode` and `raw`.
#pragma once

#include <string>
#include <vector>

namespace pm::cli {

bool is_file_tool(const std::string& verb);

// Runs the tool on its arguments (those after the verb); prints the result or
// "error: " and the text on stderr. Returns the process exit code: 0, 1 for a
// file that could not be read or written, 2 for a usage error.
int run_file_tool(const std::string& verb, const std::vector<std::string>& args);

}  // namespace pm::cli
