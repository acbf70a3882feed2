/*
 * Implements the info, decode and raw verbs. Each checks its arguments, reads the whole input
 * file, runs one decoder, and then either prints JSON or writes an output file. run_file_tool
 * dispatches by verb, and every failure prints through usage_error or failure, so a bad command
 * line exits 2 and a read, decode or write error exits 1.
 */
#include "apps/cli/file_tools.h"

#include <cstdio>

#include "apps/cli/file_info.h"
#include "apps/cli/file_io.h"
#include "apps/cli/picture_files.h"
#include "apps/cli/raw_report.h"
#include "base/result.h"
#include "base/text.h"
#include "raw/raw_decode.h"
#include "source/source_picture.h"

namespace pm::cli {
namespace {

const char* kFileUsage =
    "usage: photonmill info FILE\n"
    "       photonmill decode FILE -o OUT.png|OUT.pfm\n"
    "       photonmill raw FILE [--dump OUT.pgm]\n";

// Argument mistakes print the file tools' own usage text along with the error.
int usage(const std::string& text) { return cli::usage_error(text, kFileUsage); }

int failed(const std::string& text) { return cli::failure(text); }

int info(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage("`info` takes one FILE");
  auto bytes = read_file(args[0]);
  if (!bytes) return failed(bytes.error().text);
  auto j = file_info(bytes.value(), base_name(args[0]));
  if (!j) return failed(j.error().text);
  std::printf("%s\n", j.value().dump(2).c_str());
  return 0;
}

int decode(const std::vector<std::string>& args) {
  if (args.size() != 3 || args[1] != "-o") return usage("`decode` takes FILE -o OUT");
  const std::string& out = args[2];
  // The extension test ignores case, so OUT.PNG counts as PNG. It runs before the input is read,
  // so a wrong output name fails without any decoding.
  const std::string lower_out = to_lower(out);
  const bool png = ends_with(lower_out, ".png"), pfm = ends_with(lower_out, ".pfm");
  if (!png && !pfm) return usage("OUT must end in .png or .pfm");
  auto bytes = read_file(args[0]);
  if (!bytes) return failed(bytes.error().text);
  auto picture = decode_picture(bytes.value(), base_name(args[0]));
  if (!picture) return failed(picture.error().text);
  std::vector<uint8_t> encoded;
  if (png) {
    auto written = encode_png16_srgb(picture.value());
    if (!written) return failed(written.error().text);
    encoded = std::move(written.value());
  } else {
    encoded = encode_pfm(picture.value());
  }
  if (auto st = write_file(out, encoded); !st) return failed(st.error().text);
  return 0;
}

int raw(const std::vector<std::string>& args) {
  std::string dump;
  // The dump option is accepted only right after FILE; any argument count other than one or three
  // is a usage error.
  if (args.size() == 3 && args[1] == "--dump") dump = args[2];
  else if (args.size() != 1) return usage("`raw` takes FILE [--dump OUT.pgm]");
  auto bytes = read_file(args[0]);
  if (!bytes) return failed(bytes.error().text);
  auto record = decode_raw(bytes.value());
  if (!record) return failed(record.error().text());
  // Without a dump, the record's summary is printed as JSON instead of a file being written.
  if (dump.empty()) {
    std::printf("%s\n", raw_json(record.value()).dump(2).c_str());
    return 0;
  }
  auto pnm = raw_pnm(record.value());
  if (!pnm) return failed(pnm.error().text);
  if (auto st = write_file(dump, pnm.value()); !st) return failed(st.error().text);
  return 0;
}

}  // namespace

bool is_file_tool(const std::string& verb) { return verb == "info" || verb == "decode" || verb == "raw"; }

int run_file_tool(const std::string& verb, const std::vector<std::string>& args) {
  if (verb == "info") return info(args);
  if (verb == "decode") return decode(args);
  if (verb == "raw") return raw(args);
  // An unknown verb counts as a usage error and exits 2.
  return usage("unknown file tool `" + verb + "`");
}

}  // namespace pm::cli
