// Regenerates libs/rawcolor/spectral_table_data.inc from the camera-ssf data
// set: spectral_table_gen <camera-ssf folder> <output file>. Prints the fit
// residuals of every camera.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "rawcolor/spectral_inputs.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: spectral_table_gen CAMERA_SSF_FOLDER OUTPUT\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  std::vector<std::string> files;
  std::error_code ec;
  // The error-code overload sets `ec` for a missing folder instead of throwing.
  for (const auto& e : std::filesystem::directory_iterator(root / "cameras", ec))
    if (e.path().extension() == ".json") files.push_back("cameras/" + e.path().filename().string());
  if (ec || files.empty()) {
    std::fprintf(stderr, "no camera files in %s\n", (root / "cameras").c_str());
    return 1;
  }
  // Sorting makes the output order independent of the order the directory is listed in.
  std::sort(files.begin(), files.end());
  // A file that cannot be opened gives nothing; the loader decides what that means.
  const auto read = [&](const std::string& rel) -> std::optional<std::string> {
    std::ifstream f(root / rel, std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  };
  auto inputs = pm::load_spectral_inputs(read, files);
  if (!inputs) {
    std::fprintf(stderr, "%s\n", inputs.error().text.c_str());
    return 1;
  }
  std::vector<pm::SpectralRecordFit> records;
  std::printf("%-14s %-20s %18s %18s\n", "make", "model", "A mean/max dE00", "D65 mean/max dE00");
  for (const auto& cam : inputs->cameras) {
    // One fit per camera, in the order of inputs->cameras, and each is printed as it is made.
    records.push_back(pm::fit_spectral_record(cam, *inputs));
    const auto& r = records.back();
    std::printf("%-14s %-20s %9.2f / %5.2f %9.2f / %5.2f\n", r.make.c_str(), r.model.c_str(), r.under_a.mean_delta_e,
                r.under_a.max_delta_e, r.under_d65.mean_delta_e, r.under_d65.max_delta_e);
  }
  std::ofstream out(argv[2], std::ios::binary);
  out << pm::format_spectral_table(records);
  // The stream's failure state is sticky, so a failed open or write gives exit status 1.
  return out ? 0 : 1;
}
