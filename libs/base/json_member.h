// Reading the members of a JSON object into a record, with one set of checks
// and one wording for every reader of stored or outside JSON.
//
// Strict reading (command parameters, change records, develop settings): the
// first fault becomes the error and later reads do nothing. Its texts are
// "missing `name`" and "`path.name` must be <what it must be>".
// Tolerant reading (the catalog snapshot, side files): a faulty member keeps
// its default and leaves the warning "<record>: `name` is not <what it must
// be>; using the default".
// In both, a missing member and a null one keep the default.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace pm {

enum class ReadMode { strict, tolerant };

// Where the faults of one reading go; shared by the readers of its nested objects.
class ReadFaults {
 public:
  static ReadFaults strict() { return ReadFaults(ReadMode::strict, nullptr); }
  // Warnings go to `warnings`, or nowhere when it is null.
  static ReadFaults tolerant(std::vector<std::string>* warnings) { return ReadFaults(ReadMode::tolerant, warnings); }

  ReadMode mode() const { return mode_; }
  bool failed() const { return error_.has_value(); }
  // The first fault of a strict reading; success otherwise.
  Status status() const;

  // Strict: the first such call sets the error. Tolerant: a warning.
  void add(std::string text);

 private:
  ReadFaults(ReadMode mode, std::vector<std::string>* warnings) : mode_(mode), warnings_(warnings) {}
  ReadMode mode_;
  std::vector<std::string>* warnings_;
  std::optional<Error> error_;
};

// The members of one JSON object (anything else reads as an object without
// members). Each reader returns whether it stored a value in `out`.
class MemberReader {
 public:
  // `where` names the object in texts: the dotted path of the object in strict
  // reading ("" at the top), the record's name in tolerant reading.
  MemberReader(const Json& j, ReadFaults& faults, std::string where);
  // Tolerant reading of one record whose warnings go to `warnings`.
  MemberReader(const Json& j, std::vector<std::string>& warnings, std::string record);
  // Readers of nested objects refer to their parent's faults.
  MemberReader(const MemberReader&) = delete;
  MemberReader& operator=(const MemberReader&) = delete;

  // The member, or null when it is missing or null.
  const Json* get(const char* name) const;
  // The member when present (it may be null); otherwise the fault "missing `name`".
  const Json* require(const char* name);

  // Missing or null: keeps `out`. Wrong type: a fault, keeps `out`.
  bool read(const char* name, std::string& out);
  bool read(const char* name, bool& out);
  bool read(const char* name, double& out);
  bool read(const char* name, uint64_t& out);
  bool read(const char* name, int64_t& out);
  bool read(const char* name, Json& out);  // an object
  bool read(const char* name, std::array<double, 2>& out);
  // Strict: every element must be a text or identifier. Tolerant: others are skipped.
  bool read(const char* name, std::vector<std::string>& out);
  bool read(const char* name, std::vector<uint64_t>& out);
  template <class T>
  bool read(const char* name, std::optional<T>& out) {
    T v{};
    if (!read_value(name, get(name), v, true)) return false;
    out = std::move(v);
    return true;
  }

  // The given value of the member `name`, for readers that walk the members
  // in their own order.
  template <class T>
  bool read(const char* name, const Json& value, T& out) {
    return read_value(name, &value, out, false);
  }

  // The member must be present. A required std::optional takes null as empty.
  template <class T>
  bool need(const char* name, T& out) {
    const Json* v = require(name);
    return v && read_value(name, v, out, false);
  }
  template <class T>
  bool need(const char* name, std::optional<T>& out) {
    const Json* v = require(name);
    if (!v) return false;
    if (v->is_null()) {
      out.reset();
      return true;
    }
    T x{};
    if (!read_value(name, v, x, true)) return false;
    out = std::move(x);
    return true;
  }

  // A text naming one of an enumeration's values. Strict: "`name` has an
  // unknown value <json>". Tolerant: "is not one of its known values".
  template <class E, class F>
  bool enumeration(const char* name, E& out, F from_text) {
    const Json* v = get(name);
    if (!v) return false;
    std::optional<E> e = v->is_string() ? from_text(v->get<std::string>()) : std::nullopt;
    if (!e) {
      unknown_value(name, *v);
      return false;
    }
    out = *e;
    return true;
  }
  template <class E, class F>
  bool enumeration(const char* name, std::optional<E>& out, F from_text) {
    E e{};
    if (!enumeration(name, e, from_text)) return false;
    out = e;
    return true;
  }

  // A list member, or null when it is missing, null or (a fault) no list.
  const Json* list(const char* name);
  // The reader of an object member; without members when it is missing, null
  // or (a fault) no object.
  MemberReader object(const char* name);

  // A fault of the member `name`: "`path.name` must be <expected>" or "<record>:
  // `name` is not <expected>; using the default".
  void wrong(const char* name, const char* expected);
  // A fault with its own text.
  void fault(std::string text) { faults_->add(std::move(text)); }
  bool failed() const { return faults_->failed(); }
  Status status() const { return faults_->status(); }
  // For the readers of records nested in lists, which share this reading's faults.
  ReadFaults& faults() { return *faults_; }

  // The dotted path of a member, as strict texts name it.
  std::string at(const char* name) const;

 private:
  template <class T>
  bool read_value(const char* name, const Json* v, T& out, bool nullable);
  void unknown_value(const char* name, const Json& v);

  const Json* j_;
  std::optional<ReadFaults> own_;
  ReadFaults* faults_;
  std::string where_;
};

}  // namespace pm
