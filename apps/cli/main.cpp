// photonmill: the command line. Runs engine commands on a library folder or an
// in-memory session, one at a time or as a script.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "apps/cli/file_tools.h"
#include "apps/cli/render_tool.h"
#include "apps/cli/session.h"
#include "base/json_read.h"
#include "engine/commands/command.h"
#include "engine/demo/demo.h"

namespace {

// Shown whole on `--help` and after every usage error of the engine actions; the file tools use
// their own shorter text.
const char* kUsage =
    "usage: photonmill [--library DIR | --memory] [--demo] run COMMAND_ID [JSON]\n"
    "       photonmill [--library DIR | --memory] [--demo] script FILE|-\n"
    "       photonmill commands\n"
    "       photonmill info FILE\n"
    "       photonmill decode FILE -o OUT.png|OUT.pfm\n"
    "       photonmill raw FILE [--dump OUT.pgm]\n"
    "       photonmill render FILE|--demo-scene N -o OUT.png|OUT.tiff|OUT.psd|OUT.webp|OUT.pfm|OUT.jpg [--quality N] "
    "[--settings JSON] [--long-edge N] [--draft]\n";

int usage_error(const std::string& text) {
  std::fprintf(stderr, "error: %s\n%s", text.c_str(), kUsage);
  return 2;
}

// Runs one command; prints the result or "error: " and the text on `err`.
bool run_one(pm::Engine& engine, const std::string& id, const std::string& json_text, std::FILE* out,
             std::FILE* err) {
  // An absent JSON argument means an empty parameter object, so commands without parameters need
  // no `{}`.
  auto params = json_text.empty() ? pm::Result<pm::Json>(pm::Json::object()) : pm::parse_json(json_text);
  if (!params) {
    std::fprintf(err, "error: %s: %s\n", id.c_str(), params.error().text.c_str());
    std::fflush(err);
    return false;
  }
  auto result = pm::execute(engine, id, params.value());
  if (result) std::fprintf(out, "%s\n", pm::dump_compact(result.value()).c_str());
  else std::fprintf(err, "error: %s\n", result.error().text().c_str());
  // Flushing both streams after each command keeps results and errors in order when they share a
  // stream, as they do in a script.
  std::fflush(out);
  std::fflush(err);
  return result.ok();
}

int run_script(pm::Engine& engine, std::istream& in) {
  std::string line;
  while (std::getline(in, line)) {
    // Drops a trailing carriage return, so scripts with CRLF line endings parse the same as LF
    // ones.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    // Blank lines and lines whose first non-blank character is '#' are skipped.
    if (start == std::string::npos || line[start] == '#') continue;
    line = line.substr(start);
    // The command id runs to the first space or tab, and the rest of the line, possibly empty, is
    // its JSON. For example, `cmd {"a":1}` gives id `cmd` and params `{"a":1}`.
    size_t space = line.find_first_of(" \t");
    std::string id = line.substr(0, space);
    std::string json = space == std::string::npos ? std::string() : line.substr(space + 1);
    // Errors go to stdout as well, interleaved with results. A failing command neither stops the
    // script nor changes its status, which is always 0.
    run_one(engine, id, json, stdout, stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string library;
  bool memory = false, demo = false;
  int i = 1;
  // Options are read only before the action: the first argument that is not one of them ends the
  // loop and is taken as the action.
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--library") {
      if (++i >= argc) return usage_error("`--library` needs a folder");
      library = argv[i];
    } else if (a == "--memory") {
      memory = true;
    } else if (a == "--demo") {
      demo = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      break;
    }
  }
  if (i >= argc) return usage_error("missing action");
  if (!library.empty() && memory) return usage_error("give `--library` or `--memory`, not both");
  std::string action = argv[i++];
  // The render and file tools get every argument after the action and never create an engine or
  // session, so `--library`, `--memory` and `--demo` have no effect on them.
  if (pm::cli::is_render_tool(action))
    return pm::cli::run_render_tool(std::vector<std::string>(argv + i, argv + argc));
  if (pm::cli::is_file_tool(action))
    return pm::cli::run_file_tool(action, std::vector<std::string>(argv + i, argv + argc));

  pm::Engine engine;
  if (action == "commands") {
    std::printf("%s\n", pm::command_list(engine).dump(2).c_str());
    return 0;
  }
  if (action != "run" && action != "script") return usage_error("unknown action `" + action + "`");

  // The session opens before the command runs and is closed after it; a close failure exits 1 even
  // when every command succeeded.
  auto session = pm::cli::open_session(engine, library, demo);
  if (!session) {
    std::fprintf(stderr, "error: %s\n", session.error().text.c_str());
    return 1;
  }
  int status = 0;
  if (action == "run") {
    if (i >= argc) return usage_error("missing COMMAND_ID");
    std::string id = argv[i++];
    // The JSON argument is optional, and anything after it is rejected.
    std::string json = i < argc ? argv[i++] : "";
    if (i < argc) return usage_error("too many arguments");
    status = run_one(engine, id, json, stdout, stderr) ? 0 : 1;
  } else {
    if (i >= argc) return usage_error("missing FILE");
    std::string file = argv[i++];
    if (file == "-") {
      status = run_script(engine, std::cin);
    } else {
      std::ifstream in(file);
      if (!in) {
        std::fprintf(stderr, "error: can't read %s: %s\n", file.c_str(), std::strerror(errno));
        return 1;
      }
      status = run_script(engine, in);
    }
  }
  if (auto closed = session.value()->close(engine); !closed) {
    std::fprintf(stderr, "error: %s\n", closed.error().text.c_str());
    return 1;
  }
  return status;
}
