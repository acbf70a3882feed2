/*
 * Reads spectral tables from JSON and CSV text into vectors on the fixed 380–780 nm, 5 nm grid.
 * For JSON, parse_json requires an object, main_data finds the column names and the row object,
 * and grid_columns reads one row per grid wavelength. grid_columns then regroups those rows into
 * one vector per column. parse_camera_sensitivity adds the header fields and requires exactly
 * three columns. The CSV reader is separate: it maps whole wavelengths to one column's values and
 * then picks the grid points. Each failure returns an error, never partial data.
 */
#include "rawcolor/spectral_data.h"

#include <cmath>
#include <cstdlib>
#include <map>

#include "base/json.h"

namespace pm {
namespace {

// columns is an out-parameter written only on success; the number of names in index.main fixes
// every row's width.
Result<const Json*> main_data(const Json& doc, size_t& columns) {
  const Json* sd = member(doc, "spectral_data");
  const Json* index = sd ? member(*sd, "index") : nullptr;
  const Json* names = index ? member(*index, "main") : nullptr;
  const Json* data = sd ? member(*sd, "data") : nullptr;
  const Json* rows = data ? member(*data, "main") : nullptr;
  if (!names || !names->is_array() || names->empty() || !rows || !rows->is_object())
    return fail("spectral data: missing `spectral_data.index.main` or `spectral_data.data.main`");
  columns = names->size();
  return rows;
}

Result<std::vector<std::vector<double>>> grid_columns(const Json& doc) {
  size_t columns = 0;
  auto rows = main_data(doc, columns);
  if (!rows) return rows.error();
  std::vector<std::vector<double>> out(columns, std::vector<double>(kSpectralSamples));
  for (size_t i = 0; i < kSpectralSamples; ++i) {
    // Rows are keyed by the integer wavelength as text, e.g. i = 0 gives "380" and i = 2 gives
    // "390"; rows off the grid are ignored, and a missing grid row fails.
    const std::string key = std::to_string(kSpectralFirstNm + int(i) * kSpectralStepNm);
    const Json* row = member(**rows, key.c_str());
    if (!row || !row->is_array() || row->size() != columns)
      return fail("spectral data: row " + key + " nm is missing or has the wrong length");
    // The output is column-major: out[c][i] is column c at sample i.
    for (size_t c = 0; c < columns; ++c) {
      const auto v = as_number((*row)[c]);
      if (!v) return fail("spectral data: row " + key + " nm holds a value that is not a finite number");
      out[c][i] = *v;
    }
  }
  return out;
}

Result<Json> parse_json(std::string_view text) {
  // The exception-free parse leaves a discarded value on malformed text instead of throwing.
  Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("spectral data: not a JSON object");
  return doc;
}

}  // namespace

Result<CameraSensitivity> parse_camera_sensitivity(std::string_view json_text) {
  auto doc = parse_json(json_text);
  if (!doc) return doc.error();
  const Json* header = member(*doc, "header");
  const Json* make = header ? member(*header, "manufacturer") : nullptr;
  const Json* model = header ? member(*header, "model") : nullptr;
  if (!make || !make->is_string() || !model || !model->is_string())
    return fail("spectral data: missing `header.manufacturer` or `header.model`");
  auto cols = grid_columns(*doc);
  if (!cols) return cols.error();
  // The three columns are taken as R, G and B in that order.
  if (cols->size() != 3) return fail("spectral data: a camera file needs the three columns R, G, B");
  CameraSensitivity cam{make->get<std::string>(), model->get<std::string>(), {}};
  for (size_t i = 0; i < kSpectralSamples; ++i) cam.rgb.push_back({(*cols)[0][i], (*cols)[1][i], (*cols)[2][i]});
  return cam;
}

Result<std::vector<std::vector<double>>> parse_spectral_columns(std::string_view json_text) {
  auto doc = parse_json(json_text);
  if (!doc) return doc.error();
  return grid_columns(*doc);
}

Result<std::vector<double>> parse_cie_csv_column(std::string_view csv_text, size_t column) {
  std::map<int, double> by_nm;
  size_t pos = 0;
  // Lines split on '\n'; a trailing '\r' is removed so CRLF text parses, and blank lines are
  // skipped.
  while (pos < csv_text.size()) {
    size_t end = csv_text.find('\n', pos);
    if (end == std::string_view::npos) end = csv_text.size();
    std::string_view line = csv_text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    std::vector<double> fields;
    size_t f = 0;
    // The <= visits the empty field after a trailing comma, so "380,1," fails rather than being
    // read as two fields.
    while (f <= line.size()) {
      size_t comma = line.find(',', f);
      if (comma == std::string_view::npos) comma = line.size();
      // libc++ of the page's toolchain has no floating-point from_chars.
      const std::string field(line.substr(f, comma - f));
      char* end = nullptr;
      const double v = std::strtod(field.c_str(), &end);
      // The whole field must parse, so "1.5x" fails, and so does a row of heading words, which
      // fails the whole table.
      if (field.empty() || end != field.c_str() + field.size() || !std::isfinite(v))
        return fail("CIE table: a field is not a number");
      fields.push_back(v);
      f = comma + 1;
    }
    if (fields.size() <= column) return fail("CIE table: a row has too few columns");
    // Only whole-number wavelengths are kept (380.5 is skipped), and a repeated wavelength
    // overwrites the earlier row.
    if (fields[0] == std::floor(fields[0])) by_nm[int(fields[0])] = fields[column];
  }
  std::vector<double> out(kSpectralSamples);
  for (size_t i = 0; i < kSpectralSamples; ++i) {
    const auto it = by_nm.find(kSpectralFirstNm + int(i) * kSpectralStepNm);
    if (it == by_nm.end()) return fail("CIE table: no value at " + std::to_string(kSpectralFirstNm + int(i) * kSpectralStepNm) + " nm");
    out[i] = it->second;
  }
  return out;
}

}  // namespace pm
