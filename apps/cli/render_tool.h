// The command line's `render`: a file or a demonstration scene through the
// rendering pipeline with a develop settings record, to PNG, TIFF or PFM.
#pragma once

#include <string>
#include <vector>

namespace pm::cli {

bool is_render_tool(const std::string& verb);

// Arguments after the verb. Returns the exit code: 0, 1 when a file could not
// be read, rendered or written, 2 for a usage error.
int run_render_tool(const std::vector<std::string>& args);

}  // namespace pm::cli
