/*
 * Reads typed members out of JSON objects and reports problems through ReadFaults. In strict mode
 * the first problem becomes the single error. In tolerant mode each problem is added as a warning
 * and the caller keeps its default. Kind<T> holds each type's conversion and wording, while
 * MemberReader looks members up, converts them through read_value and words each fault with its
 * place in the record.
 */
#include "base/json_member.h"

namespace pm {

Status ReadFaults::status() const {
  if (error_) return *error_;
  return {};
}

void ReadFaults::add(std::string text) {
  // When in tolerant mode with no warnings list, the text is dropped; in strict mode only the
  // first text is kept as the error.
  if (mode_ == ReadMode::tolerant) {
    if (warnings_) warnings_->push_back(std::move(text));
  } else if (!error_) {
    error_ = Error{std::move(text)};
  }
}

namespace {

// What a member of each type must be, in the words of the texts, and how it is
// converted.
template <class T>
struct Kind;

template <>
struct Kind<std::string> {
  static constexpr const char* expected = "a text";
  static bool convert(const Json& v, std::string& out, ReadMode) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  }
};
template <>
struct Kind<bool> {
  static constexpr const char* expected = "true or false";
  static bool convert(const Json& v, bool& out, ReadMode) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
  }
};
template <>
struct Kind<double> {
  static constexpr const char* expected = "a number";
  static bool convert(const Json& v, double& out, ReadMode) {
    auto x = as_number(v);
    if (x) out = *x;
    return x.has_value();
  }
};
template <>
struct Kind<uint64_t> {
  static constexpr const char* expected = "a whole number";
  // Goes through as_u64, so 3.0 is accepted as 3 while -1 and 2.5 are refused.
  static bool convert(const Json& v, uint64_t& out, ReadMode) {
    auto x = as_u64(v);
    if (x) out = *x;
    return x.has_value();
  }
};
template <>
struct Kind<int64_t> {
  static constexpr const char* expected = "a whole number";
  static bool convert(const Json& v, int64_t& out, ReadMode) {
    auto x = as_i64(v);
    if (x) out = *x;
    return x.has_value();
  }
};
template <>
struct Kind<Json> {
  static constexpr const char* expected = "an object";
  static bool convert(const Json& v, Json& out, ReadMode) {
    // Only objects are accepted, and the member is copied into out.
    if (!v.is_object()) return false;
    out = v;
    return true;
  }
};
template <>
struct Kind<std::array<double, 2>> {
  static constexpr const char* expected = "a pair of numbers";
  static bool convert(const Json& v, std::array<double, 2>& out, ReadMode) {
    // Needs exactly two elements, both finite numbers; [1] and [1, "a"] are both refused.
    if (!v.is_array() || v.size() != 2) return false;
    auto x = as_number(v[0]), y = as_number(v[1]);
    if (!x || !y) return false;
    out = {*x, *y};
    return true;
  }
};

template <class E, class F>
bool convert_list(const Json& v, std::vector<E>& out, ReadMode mode, F element) {
  if (!v.is_array()) return false;
  std::vector<E> items;
  items.reserve(v.size());
  for (const auto& e : v) {
    if (auto x = element(e)) items.push_back(std::move(*x));
    else if (mode == ReadMode::strict) return false;
  }
  out = std::move(items);
  return true;
}

template <>
struct Kind<std::vector<std::string>> {
  static constexpr const char* expected = "a list of texts";
  static bool convert(const Json& v, std::vector<std::string>& out, ReadMode mode) {
    return convert_list(v, out, mode, [](const Json& e) -> std::optional<std::string> {
      if (!e.is_string()) return std::nullopt;
      return e.get<std::string>();
    });
  }
};
template <>
struct Kind<std::vector<uint64_t>> {
  static constexpr const char* expected = "a list of identifiers";
  static bool convert(const Json& v, std::vector<uint64_t>& out, ReadMode mode) {
    return convert_list(v, out, mode, [](const Json& e) { return as_u64(e); });
  }
};

}  // namespace

// A value that is not an object leaves j_ null, so every get finds nothing and require reports the
// member as missing.
MemberReader::MemberReader(const Json& j, ReadFaults& faults, std::string where)
    : j_(j.is_object() ? &j : nullptr), faults_(&faults), where_(std::move(where)) {}

// faults_ points at own_, so this reader carries its own tolerant fault sink that writes to
// warnings.
MemberReader::MemberReader(const Json& j, std::vector<std::string>& warnings, std::string record)
    : j_(j.is_object() ? &j : nullptr),
      own_(ReadFaults::tolerant(&warnings)),
      faults_(&*own_),
      where_(std::move(record)) {}

const Json* MemberReader::get(const char* name) const {
  if (!j_) return nullptr;
  auto it = j_->find(name);
  // A member that holds null counts as absent, so reading it returns false with no fault and
  // leaves out as it was.
  if (it == j_->end() || it->is_null()) return nullptr;
  return &*it;
}

const Json* MemberReader::require(const char* name) {
  // Unlike get, require counts a member that holds null as present; only a member that is really
  // absent is reported.
  if (j_)
    if (auto it = j_->find(name); it != j_->end()) return &*it;
  fault(std::string("missing `") + name + "`");
  return nullptr;
}

// With where_ "photo" and name "size", this gives "photo.size"; with an empty where_, it gives
// just "size".
std::string MemberReader::at(const char* name) const { return where_.empty() ? name : where_ + "." + name; }

void MemberReader::wrong(const char* name, const char* expected) {
  // A strict fault reads "`photo.size` must be a number", and a tolerant one reads "photo: `size`
  // is not a number; using the default".
  if (faults_->mode() == ReadMode::strict) fault("`" + at(name) + "` must be " + expected);
  else fault(where_ + ": `" + name + "` is not " + expected + "; using the default");
}

void MemberReader::unknown_value(const char* name, const Json& v) {
  if (faults_->mode() == ReadMode::strict) fault("`" + at(name) + "` has an unknown value " + dump_compact(v));
  else wrong(name, "one of its known values");
}

template <class T>
bool MemberReader::read_value(const char* name, const Json* v, T& out, bool nullable) {
  // Once the fault sink has failed, later reads return false without converting anything.
  if (!v || faults_->failed()) return false;
  if (Kind<T>::convert(*v, out, faults_->mode())) return true;
  // The "or null" wording is added only in strict mode; tolerant messages always use the plain
  // expected text.
  if (nullable && faults_->mode() == ReadMode::strict)
    wrong(name, (std::string(Kind<T>::expected) + " or null").c_str());
  else
    wrong(name, Kind<T>::expected);
  return false;
}

// read_value is defined only in this file, so every type used with it is instantiated here.
template bool MemberReader::read_value(const char*, const Json*, std::string&, bool);
template bool MemberReader::read_value(const char*, const Json*, bool&, bool);
template bool MemberReader::read_value(const char*, const Json*, double&, bool);
template bool MemberReader::read_value(const char*, const Json*, uint64_t&, bool);
template bool MemberReader::read_value(const char*, const Json*, int64_t&, bool);
template bool MemberReader::read_value(const char*, const Json*, Json&, bool);
template bool MemberReader::read_value(const char*, const Json*, std::array<double, 2>&, bool);
template bool MemberReader::read_value(const char*, const Json*, std::vector<std::string>&, bool);
template bool MemberReader::read_value(const char*, const Json*, std::vector<uint64_t>&, bool);

// Every typed read passes nullable as false; a missing or null member gives false with no fault.
bool MemberReader::read(const char* name, std::string& out) { return read_value(name, get(name), out, false); }
bool MemberReader::read(const char* name, bool& out) { return read_value(name, get(name), out, false); }
bool MemberReader::read(const char* name, double& out) { return read_value(name, get(name), out, false); }
bool MemberReader::read(const char* name, uint64_t& out) { return read_value(name, get(name), out, false); }
bool MemberReader::read(const char* name, int64_t& out) { return read_value(name, get(name), out, false); }
bool MemberReader::read(const char* name, Json& out) { return read_value(name, get(name), out, false); }
bool MemberReader::read(const char* name, std::array<double, 2>& out) {
  return read_value(name, get(name), out, false);
}
bool MemberReader::read(const char* name, std::vector<std::string>& out) {
  return read_value(name, get(name), out, false);
}
bool MemberReader::read(const char* name, std::vector<uint64_t>& out) {
  return read_value(name, get(name), out, false);
}

const Json* MemberReader::list(const char* name) {
  const Json* v = get(name);
  // A missing member gives null with no fault; only a value that is present but not an array is
  // reported. Elements are not checked here.
  if (!v || v->is_array()) return v;
  wrong(name, "a list");
  return nullptr;
}

MemberReader MemberReader::object(const char* name) {
  // A static null stands in for a missing or wrong object, so the returned reader's reference
  // stays valid and all of its reads find nothing.
  static const Json kNone;
  const Json* v = get(name);
  if (v && !v->is_object()) wrong(name, "an object");
  const bool strict = faults_->mode() == ReadMode::strict;
  // The child shares this reader's faults. Its place is the full path in strict mode, such as
  // "photo.exif", but just "exif" in tolerant mode.
  return MemberReader(v && v->is_object() ? *v : kNone, *faults_, strict ? at(name) : std::string(name));
}

}  // namespace pm
