/*
 * Expands file-name templates for one photo. expand_tags finds brace groups, find_tag matches each
 * against the kTags rows by name or alias and by argument shape, and the chosen row's value
 * function reads a NamingFacts that naming_facts builds from a Photo. expand_file_name and
 * expand_folder_level pass the result through safe_name and fall back when it comes out blank or
 * as "." or "..". Dates use the capture time, else the import time, and format_date writes them.
 * The kTags, kDirectives and kRules tables also feed the tag help through the span getters.
 */
#include "engine/naming/file_name_template.h"

#include <algorithm>
#include <cctype>

#include "engine/naming/capture_clock.h"

namespace pm {
namespace {

std::string_view base_name(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  // A path without "/" is its own base name.
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string padded(uint64_t v, size_t width) {
  std::string digits = std::to_string(v);
  // Digits are never cut: padded(1234, 3) gives "1234".
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// Capture time, else import time; nothing when neither reads.
std::optional<ClockTime> photo_time(const NamingFacts& f) {
  // A capture time that is present but doesn't read still falls back to the import time.
  if (f.captured)
    if (auto t = read_clock_time(*f.captured)) return t;
  return read_clock_time(f.imported);
}

// Month names are English in every interface language so names don't change with it.
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

std::string format_date(const ClockTime& t, std::string_view format) {
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    // A "%" that ends the format is copied as it is.
    if (format[i] != '%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    switch (format[i + 1]) {
      case 'Y': out += padded(static_cast<uint64_t>(t.year), 4); break;
      // 2026 gives "26".
      case 'y': out += padded(static_cast<uint64_t>(t.year % 100), 2); break;
      case 'm': out += padded(static_cast<uint64_t>(t.month), 2); break;
      // The month is 1–12 here, because the ClockTime came from read_clock_time.
      case 'B': out += kMonths[t.month - 1]; break;
      case 'b': out += std::string_view(kMonths[t.month - 1]).substr(0, 3); break;
      case 'd': out += padded(static_cast<uint64_t>(t.day), 2); break;
      case 'H': out += padded(static_cast<uint64_t>(t.hour), 2); break;
      case 'M': out += padded(static_cast<uint64_t>(t.minute), 2); break;
      case 'S': out += padded(static_cast<uint64_t>(t.second), 2); break;
      case '%': out += '%'; break;
      // "%q" stays "%q": both characters are copied, and the ++i below skips the letter.
      default: out.append(format.substr(i, 2)); break;  // not a directive: copied
    }
    ++i;
  }
  return out;
}

std::string date_value(const NamingFacts& f, std::string_view format) {
  auto t = photo_time(f);
  // No readable time gives "", which expand_tags counts as missing.
  return t ? format_date(*t, format) : std::string();
}

std::string number_at_end(std::string_view stem) {
  size_t start = stem.size();
  while (start > 0 && std::isdigit(static_cast<unsigned char>(stem[start - 1]))) --start;
  return std::string(stem.substr(start));
}

using S = std::string_view;
// Row order matters: find_tag takes the first row whose name and argument shape fit, so "{seq}"
// picks the plain row and "{seq:3}" picks the padded one. That row's lambda reads w[0] as the
// width, which argument_fits has limited to one digit from 1 to 9.
constexpr TemplateTag kTags[] = {
    {"name", "filename", TagArgument::none, nullptr, "Original file name without its extension",
     [](const NamingFacts& f, uint32_t, S) { return std::string(name_stem(f.file_name)); }},
    {"num", nullptr, TagArgument::none, nullptr, "The number at the end of the original name (IMG_0042 → 0042)",
     [](const NamingFacts& f, uint32_t, S) { return number_at_end(name_stem(f.file_name)); }},
    {"seq", "n", TagArgument::none, nullptr, "Sequence number, counting from the start number",
     [](const NamingFacts&, uint32_t s, S) { return std::to_string(s); }},
    {"seq", "n", TagArgument::width, "3", "Sequence number zero-padded to N digits (1–9)",
     [](const NamingFacts&, uint32_t s, S w) { return padded(s, static_cast<size_t>(w[0] - '0')); }},
    {"date", nullptr, TagArgument::none, nullptr, "Capture date as YYYYMMDD",
     [](const NamingFacts& f, uint32_t, S) { return date_value(f, "%Y%m%d"); }},
    {"date", nullptr, TagArgument::date_format, "%Y%m%d_%H%M%S",
     "Capture date and time in your own format (directives below)",
     [](const NamingFacts& f, uint32_t, S format) { return date_value(f, format); }},
    {"folder", nullptr, TagArgument::none, nullptr, "Name of the folder the original is in",
     [](const NamingFacts& f, uint32_t, S) { return f.folder; }},
    {"camera", nullptr, TagArgument::none, nullptr, "Camera make and model",
     [](const NamingFacts& f, uint32_t, S) { return f.camera; }},
    {"lens", nullptr, TagArgument::none, nullptr, "Lens", [](const NamingFacts& f, uint32_t, S) { return f.lens; }},
    {"iso", nullptr, TagArgument::none, nullptr, "ISO speed",
     [](const NamingFacts& f, uint32_t, S) { return f.iso ? std::to_string(*f.iso) : std::string(); }},
    {"rating", nullptr, TagArgument::none, nullptr, "Star rating (0–5)",
     [](const NamingFacts& f, uint32_t, S) { return std::to_string(std::clamp(f.rating, 0, 5)); }},
    {"title", nullptr, TagArgument::none, nullptr, "Title metadata",
     [](const NamingFacts& f, uint32_t, S) { return f.title; }},
    {"creator", nullptr, TagArgument::none, nullptr, "Creator metadata",
     [](const NamingFacts& f, uint32_t, S) { return f.creator; }},
    {"ext", nullptr, TagArgument::none, nullptr, "Original extension without the dot",
     [](const NamingFacts& f, uint32_t, S) { return std::string(name_extension(f.file_name)); }},
};

// Only the help shows this table; the switch in format_date decides what each letter does.
constexpr DateDirective kDirectives[] = {
    {'Y', "year, 4 digits"}, {'y', "year, 2 digits"}, {'m', "month 01–12"},      {'B', "month name (January)"},
    {'b', "short month name (Jan)"}, {'d', "day 01–31"}, {'H', "hour 00–23"}, {'M', "minute"},
    {'S', "second"},         {'%', "a literal %"},
};

constexpr const char* kRules[] = {
    "The original extension is always added; {ext} only puts it inside the name as well.",
    "A blank template keeps the original names.",
    "{date} is the capture time; a photo without one uses the time it was imported.",
    "Missing metadata ({camera}, {title}…) leaves an empty gap; a name that comes out empty keeps the original name.",
    "Unknown tags stay as typed — check the preview for a {typo}.",
    "Characters not allowed in file names (/ \\ : * ? \" < > |) become -; an existing name gets -1, -2….",
};

// A tag with no argument never accepts one, so "{name:x}" stays as typed.
bool argument_fits(TagArgument kind, std::string_view arg) {
  switch (kind) {
    case TagArgument::none: return false;
    case TagArgument::width: return arg.size() == 1 && arg[0] >= '1' && arg[0] <= '9';
    case TagArgument::date_format: return !arg.empty();
  }
  // Reached only by a value outside the enumerators.
  return false;
}

// The row a brace group's text names, or nothing (the group stays as typed).
const TemplateTag* find_tag(std::string_view group, std::string_view& argument) {
  // The group splits at its first colon, so "date:%H:%M" gives the name "date" and the argument
  // "%H:%M".
  const size_t colon = group.find(':');
  const std::string_view name = group.substr(0, colon);
  argument = colon == std::string_view::npos ? std::string_view() : group.substr(colon + 1);
  for (const TemplateTag& t : kTags) {
    if (name != t.name && !(t.alias && name == t.alias)) continue;
    // With no colon, only a row without an argument fits. With a colon, the argument must fit, so
    // "{seq:}" and "{seq:12}" find no row.
    if (colon == std::string_view::npos ? t.argument == TagArgument::none : argument_fits(t.argument, argument))
      return &t;
  }
  return nullptr;
}

// `missing` counts the tags that had nothing to say about the photo.
std::string expand_tags(std::string_view tmpl, const NamingFacts& f, uint32_t seq, int* missing = nullptr) {
  std::string out;
  size_t i = 0;
  while (i < tmpl.size()) {
    const size_t open = tmpl.find('{', i);
    if (open == std::string_view::npos) break;
    const size_t close = tmpl.find('}', open + 1);
    if (close == std::string_view::npos) break;
    // A second "{" before the "}" makes the first one plain text.
    const size_t inner_open = tmpl.find('{', open + 1);
    // For "{a{seq}", "{a" is copied and the scan restarts at the second "{".
    if (inner_open < close) {
      out.append(tmpl.substr(i, inner_open - i));
      i = inner_open;
      continue;
    }
    out.append(tmpl.substr(i, open - i));
    std::string_view argument;
    if (const TemplateTag* t = find_tag(tmpl.substr(open + 1, close - open - 1), argument)) {
      const std::string value = t->value(f, seq, argument);
      // Only tags whose value is empty are counted, such as {num} on a name without trailing
      // digits.
      if (value.empty() && missing) ++*missing;
      out += value;
    } else
      out.append(tmpl.substr(open, close - open + 1));
    i = close + 1;
  }
  out.append(tmpl.substr(i));
  return out;
}

// The nine characters file systems refuse become "-"; control characters go.
std::string safe_name(std::string_view s) {
  std::string out;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    // Control characters are dropped, not replaced.
    if (u < 0x20 || u == 0x7F) continue;
    out += std::string_view("/\\:*?\"<>|").find(c) == std::string_view::npos ? c : '-';
  }
  return out;
}

bool blank(std::string_view s) {
  // An empty string counts as blank.
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

}  // namespace

NamingFacts naming_facts(const Photo& p) {
  NamingFacts f;
  // A file on disk takes its name from its path; any other photo keeps its catalog file name.
  const bool on_disk = p.source.type == Source::Type::file && !p.source.path.empty();
  f.file_name = on_disk ? std::string(base_name(p.source.path)) : p.file_name;
  if (on_disk) {
    const std::string_view path = p.source.path;
    const size_t slash = path.find_last_of('/');
    // The folder is the last part of the parent path; a path without "/" leaves it empty.
    if (slash != std::string_view::npos) f.folder = std::string(base_name(path.substr(0, slash)));
  }
  f.captured = p.captured;
  f.imported = p.imported;
  f.camera = p.meta.camera;
  f.lens = p.meta.lens;
  f.iso = p.meta.iso;
  f.rating = p.rating;
  f.title = p.meta.title;
  f.creator = p.meta.creator;
  return f;
}

std::string TemplateTag::shown() const {
  // The padded seq row, with shown argument "3", gives "{seq:3}".
  return std::string("{") + name + (shown_argument ? std::string(":") + shown_argument : "") + "}";
}

std::string TemplateTag::shown_alias() const {
  if (!alias) return "";
  return std::string("{") + alias + (shown_argument ? std::string(":") + shown_argument : "") + "}";
}

std::span<const TemplateTag> template_tags() { return kTags; }
std::span<const DateDirective> date_directives() { return kDirectives; }
std::span<const char* const> template_rules() { return kRules; }

const NamingFacts& sample_photo() {
  // Built once, on the first call.
  static const NamingFacts sample = [] {
    NamingFacts f;
    f.file_name = "IMG_0042.CR3";
    f.captured = "2026-01-14T05:58:48";
    return f;
  }();
  return sample;
}

std::string_view name_stem(std::string_view file_name) {
  const size_t dot = file_name.find_last_of('.');
  // A leading dot isn't an extension: ".hidden" has the stem ".hidden" and the extension "".
  return dot == std::string_view::npos || dot == 0 ? file_name : file_name.substr(0, dot);
}

std::string_view name_extension(std::string_view file_name) {
  const size_t dot = file_name.find_last_of('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : file_name.substr(dot + 1);
}

std::string expand_file_name(std::string_view tmpl, const NamingFacts& photo, uint32_t seq,
                             std::optional<std::string_view> extension) {
  // A blank template with no extension given returns the original name unchanged, without
  // safe_name.
  if (blank(tmpl) && !extension) return photo.file_name;
  const std::string_view ext = extension ? *extension : name_extension(photo.file_name);
  // A blank template with an extension given leaves name empty, so the stem fallback below
  // supplies it.
  std::string name = blank(tmpl) ? std::string() : safe_name(expand_tags(tmpl, photo, seq));
  const std::string with_ext = ext.empty() ? name : name + "." + std::string(ext);
  // "." and ".." name the folders themselves, never a file.
  if (blank(name) || with_ext == "." || with_ext == "..") {
    name = safe_name(name_stem(photo.file_name));
    // "photo" is the last resort when even the stem is blank or a dot name.
    if (blank(name) || name == "." || name == "..") name = "photo";
  }
  return ext.empty() ? name : name + "." + std::string(ext);
}

std::string expand_folder_level(std::string_view level, const NamingFacts& photo, uint32_t seq) {
  int missing = 0;
  std::string name = safe_name(expand_tags(level, photo, seq, &missing));
  // Any tag with no value turns the whole level into "unknown": "{camera}_x" with no camera gives
  // "unknown".
  if (missing > 0 || blank(name)) return "unknown";
  // A level is one folder inside its parent: "." and ".." would name another.
  if (name == "." || name == "..") return std::string(name.size(), '-');
  return name;
}

}  // namespace pm
