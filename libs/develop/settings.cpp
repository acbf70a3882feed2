/*
 * Maps each enumeration of the develop record to and from its stored text through fixed name
 * tables, where an enumerator's numeric value is its index in the table. It also tells whether a
 * record is unedited by comparing it with a default one. Each table must list its names in the
 * same order as its enum declares its enumerators.
 */
#include "develop/settings.h"

#include <iterator>

namespace pm::develop {
namespace {

template <class E, size_t N>
const char* text_of(const char* const (&names)[N], E v) {
  // An out-of-range value gives the empty string rather than reading past the table. For example,
  // Orientation cast from 9 against eight names gives "".
  auto i = static_cast<size_t>(v);
  return i < N ? names[i] : "";
}

template <class E, size_t N>
std::optional<E> from_text(const char* const (&names)[N], std::string_view s) {
  // This is a linear, case-sensitive search, so "normal" does not map to Orientation::Normal.
  // Unknown or empty text gives nullopt.
  for (size_t i = 0; i < N; ++i)
    if (s == names[i]) return static_cast<E>(i);
  return std::nullopt;
}

constexpr const char* kTreatments[] = {"color", "bw"};
constexpr const char* kVignetteStyles[] = {"highlightPriority", "colorPriority", "paintOverlay"};
// The stored text "auto" maps to Upright::auto_, since auto is a C++ keyword and cannot name an
// enumerator.
constexpr const char* kUprights[] = {"off", "auto", "guided", "level", "vertical", "full"};
constexpr const char* kOrientations[] = {"Normal",    "FlipH",    "Rotate180",  "FlipV",
                                         "Transpose", "Rotate90", "Transverse", "Rotate270"};
constexpr const char* kSectionNames[] = {"light",   "curve",    "color",   "mixer",   "bwMix",       "grading",
                                         "effects", "vignette", "grain",   "detail",  "optics",      "geometry",
                                         "profile", "calibration", "pointColor", "redEye"};
// This checks only that the table has kSections entries. It cannot check that the names are in
// Section order.
static_assert(std::size(kSectionNames) == kSections);

}  // namespace

// Every member counts, including version, process and the kept mask and spot JSON. A record read
// without `process` gets 1, which differs from the default kCurrentProcess, so it is never
// untouched.
bool is_untouched(const DevelopSettings& s) { return s == DevelopSettings{}; }

const char* to_text(Treatment v) { return text_of(kTreatments, v); }
const char* to_text(VignetteStyle v) { return text_of(kVignetteStyles, v); }
const char* to_text(Upright v) { return text_of(kUprights, v); }
const char* to_text(Orientation v) { return text_of(kOrientations, v); }
const char* to_text(Section v) { return text_of(kSectionNames, v); }
std::optional<Treatment> treatment_from_text(std::string_view s) { return from_text<Treatment>(kTreatments, s); }
std::optional<VignetteStyle> vignette_style_from_text(std::string_view s) {
  return from_text<VignetteStyle>(kVignetteStyles, s);
}
std::optional<Upright> upright_from_text(std::string_view s) { return from_text<Upright>(kUprights, s); }
std::optional<Orientation> orientation_from_text(std::string_view s) {
  return from_text<Orientation>(kOrientations, s);
}
std::optional<Section> section_from_text(std::string_view s) { return from_text<Section>(kSectionNames, s); }

}  // namespace pm::develop
