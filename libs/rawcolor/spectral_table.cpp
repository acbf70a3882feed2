/*
 * Finds built-in spectral matrices by camera make and model. Records come from the included
 * generated table, and aliases redirect other model names to a record's model. Every comparison
 * goes through make_key and model_key, so table spellings and file metadata are normalised the
 * same way. The file also decides whether a raw file's camera is on the Kelvin-preset list.
 */
#include "rawcolor/spectral_table.h"

#include <string>

#include "rawcolor/camera_names.h"

namespace pm {
namespace {

constexpr SpectralRecord kRecords[] = {
#include "rawcolor/spectral_table_data.inc"
};

struct Alias {
  const char* make;
  const char* model;
  const char* uses;
};

constexpr Alias kAliases[] = {
    {"Canon", "EOS 400D", "Digital Rebel XTi"},     {"Canon", "Kiss Digital X", "Digital Rebel XTi"},
    {"Canon", "EOS Rebel SL1", "EOS 100D"},         {"Canon", "Kiss X7", "EOS 100D"},
    {"Canon", "EOS Rebel SL2", "EOS 200D"},         {"Canon", "Kiss X9", "EOS 200D"},
    {"Canon", "EOS 250D", "EOS 200D II"},           {"Canon", "EOS Rebel SL3", "EOS 200D II"},
    {"Canon", "Kiss X10", "EOS 200D II"},           {"Canon", "EOS Rebel T3i", "EOS 600D"},
    {"Canon", "Kiss X5", "EOS 600D"},               {"Canon", "EOS R5 Mark II", "EOS R5m2"},
    {"Canon", "EOS R6 Mark II", "EOS R6m2"},        {"Canon", "EOS R8", "EOS R6m2"},
    {"Canon", "EOS 5DS R", "EOS 5DS"},              {"Canon", "EOS 6D Mark II", "EOS RP"},
    {"Canon", "EOS R5 C", "EOS R5"},                {"Canon", "EOS R50", "EOS R10"},
    {"Nikon", "D800", "D800E"},                     {"Nikon", "Z 6_2", "Z f"},
    {"Sony", "ILCE-7RM5", "ILCE-7RM4"},             {"Sony", "ILCE-7RM4A", "ILCE-7RM4"},
    {"Sony", "ILCE-7RM3A", "ILCE-7RM3"},            {"Fujifilm", "GFX100S", "GFX 100"},
    {"Fujifilm", "X-T30", "X-T3"},                  {"Fujifilm", "X-T30 II", "X-T3"},
    {"Fujifilm", "X-Pro3", "X-T3"},                 {"Fujifilm", "X100V", "X-T3"},
    {"Fujifilm", "X-S10", "X-T3"},                  {"Fujifilm", "X-E4", "X-T3"},
};

struct KelvinCamera {
  const char* make;
  const char* model;
};

constexpr KelvinCamera kKelvinCameras[] = {
    {"SONY", "DSC-RX10"}, {"SONY", "ILCA-77M2"}, {"SONY", "ILCA-99M2"},
    {"SONY", "ILCE-3500"}, {"SONY", "ILCE-7S"}, {"SONY", "SLT-A33"},
    {"CANON", "PowerShot G1 X Mark III"}, {"Nikon", "Z 6_2"},
};

constexpr const char* kRawExtensions[] = {"arw", "nef", "nrw", "rw2", "rwl", "raw", "raf",
                                          "cr3", "cr2", "pef", "srw", "orf", "erf", "mrw"};

// make and model arrive already normalised; the table's spellings are normalised here on every
// call.
bool same_camera(const char* table_make, const char* table_model, const std::string& make, const std::string& model) {
  return make_key(table_make) == make && model_key(table_make, table_model) == model;
}

// Linear scan; the first matching record wins.
std::optional<SpectralRecord> find_record(const std::string& make, const std::string& model) {
  for (const auto& r : kRecords)
    if (same_camera(r.make, r.model, make, model)) return r;
  return std::nullopt;
}

std::optional<SpectralRecord> lookup(const std::string& mk, const std::string& md) {
  for (const auto& a : kAliases)
    if (same_camera(a.make, a.model, mk, md)) return find_record(mk, model_key(a.make, a.uses));
  return find_record(mk, md);
}

}  // namespace

std::span<const SpectralRecord> spectral_records() { return kRecords; }

std::optional<SpectralRecord> spectral_matrices(std::string_view make, std::string_view model) {
  const std::string mk = make_key(make), md = model_key(make, model);
  // A make or model that normalises to empty matches nothing.
  if (mk.empty() || md.empty()) return std::nullopt;
  if (auto r = lookup(mk, md)) return r;
  // Canon files spell the Kiss names "EOS Kiss X7"; the alias names omit "EOS".
  constexpr std::string_view kEosKiss = "eos kiss ";
  // Dropping the four characters "eos " turns "eos kiss x7" into "kiss x7", which is then looked
  // up again; this applies only when the make key is "canon".
  if (mk == "canon" && md.starts_with(kEosKiss)) return lookup(mk, md.substr(4));
  return std::nullopt;
}

ColorSource color_source_of(const SpectralRecord& r) {
  ColorSource s;
  s.color_matrix1 = r.color_matrix1;
  s.color_matrix2 = r.color_matrix2;
  s.forward_matrix1 = r.forward_matrix1;
  s.forward_matrix2 = r.forward_matrix2;
  // The calibration illuminants are the fixed codes for A and D65, matching how the records were
  // fitted.
  s.calibration_illuminant1 = kSpectralIlluminant1;
  s.calibration_illuminant2 = kSpectralIlluminant2;
  return s;
}

bool has_kelvin_presets(std::string_view make, std::string_view model, std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  // A name without a dot has no extension and gets no presets.
  if (dot == std::string_view::npos) return false;
  std::string ext;
  // Lowercases ASCII letters only, e.g. "IMG.NEF" gives "nef", which must then equal a listed
  // extension exactly.
  for (char ch : file_name.substr(dot + 1)) ext += (ch >= 'A' && ch <= 'Z') ? char(ch - 'A' + 'a') : ch;
  bool raw = false;
  for (const char* e : kRawExtensions) raw = raw || ext == e;
  if (!raw) return false;
  const std::string mk = make_key(make), md = model_key(make, model);
  for (const auto& k : kKelvinCameras)
    if (same_camera(k.make, k.model, mk, md)) return true;
  return false;
}

}  // namespace pm
