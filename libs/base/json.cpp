/*
 * Wraps nlohmann JSON with two parsers and some small helpers. parse_json builds values through a
 * depth-limited DOM handler and returns failures as results. parse_large uses its own SAX handler,
 * which appends object members without searching for duplicates and can pass the members of one
 * chosen object to a callback as each one finishes. The number helpers accept only values that
 * convert exactly.
 */
#include "base/json.h"
#include "base/json_read.h"

#include <cmath>
#include <limits>

namespace pm {

// An indent of -1 gives one line; the replace handler substitutes invalid UTF-8 instead of
// throwing.
std::string dump_compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dump_pretty(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace); }

// Signed integers pass only when they are not negative, and floats only when whole and below 2^64.
// For example, 3.0 gives 3, while 3.5 and -1.0 give nothing.
std::optional<uint64_t> as_u64(const Json& j) {
  if (j.is_number_unsigned()) return j.get<uint64_t>();
  if (j.is_number_integer()) {
    int64_t v = j.get<int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<uint64_t>(v);
  }
  if (j.is_number_float()) {
    double d = j.get<double>();
    if (!std::isfinite(d) || d < 0 || d != std::floor(d) || d >= 18446744073709551616.0) return std::nullopt;
    return static_cast<uint64_t>(d);
  }
  return std::nullopt;
}

std::optional<int64_t> as_i64(const Json& j) {
  if (j.is_number_unsigned()) {
    uint64_t v = j.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (j.is_number_integer()) return j.get<int64_t>();
  if (j.is_number_float()) {
    double d = j.get<double>();
    // The range is -2^63 inclusive up to 2^63 exclusive, which is exactly what int64_t holds, so
    // the cast below cannot overflow.
    if (!std::isfinite(d) || d != std::floor(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
      return std::nullopt;
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

std::optional<double> as_number(const Json& j) {
  if (!j.is_number()) return std::nullopt;
  double d = j.get<double>();
  // NaN and infinities are refused even though a Json value built in code can hold them.
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

namespace {

std::string too_deep_text() { return "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels"; }

// nlohmann's DOM builder behind a depth limit, with every reader error kept as
// text instead of thrown. Stopping at the first container too deep means the
// deep part is never built.
class BoundedDom {
 public:
  // The inner builder is made with exceptions off, so reader errors come through parse_error below
  // instead of being thrown.
  explicit BoundedDom(Json& root) : dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const std::string& s) { return dom_.number_float(v, s); }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  // enter() runs before the inner start_object, so a container one level too deep is refused
  // before it exists; returning false stops sax_parse.
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool key(std::string& k) { return dom_.key(k); }
  bool end_object() {
    // Every close undoes one enter(), so depth_ counts the containers open at this moment.
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  // The message is kept for parse_json to report, and returning false ends the parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool enter() {
    if (++depth_ <= kMaxJsonDepth) return true;
    error_ = too_deep_text();
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  size_t depth_ = 0;
  std::string error_;
};

// Builds the value like nlohmann's DOM parser, but adds object members at the
// end without searching the earlier ones.
class LinearSax {
 public:
  // With a null stream the whole document is built as usual; otherwise the members of the object
  // at the stream's path are passed on.
  LinearSax(Json& root, const MemberStream* stream) : root_(root), stream_(stream) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(std::string& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t byte, const std::string&, const nlohmann::detail::exception& e) {
    // Reader errors are rethrown as Json::parse_error, keeping the byte position for errors that
    // arrive as another exception type.
    if (auto* pe = dynamic_cast<const Json::parse_error*>(&e)) throw *pe;
    throw Json::parse_error::create(e.id, byte, e.what(), nullptr);
  }

 private:
  // A scalar placed as a member of the streamed object is already complete, so it is delivered at
  // once.
  bool put(Json v) {
    if (place(std::move(v)) == &side_) deliver();
    return true;
  }
  bool open(Json container) {
    // The limit is counted on open containers, so a document nested deeper than kMaxJsonDepth
    // throws before the extra level is built.
    if (stack_.size() >= kMaxJsonDepth) throw Json::parse_error::create(101, 0, too_deep_text(), nullptr);
    // key_ is copied first because place moves it into the member or into side_key_, while keys_
    // still needs the name for path matching.
    std::string name = key_;
    Json* slot = place(std::move(container));
    stack_.push_back(slot);
    keys_.push_back(std::move(name));
    // side_depth_ records the stack size at which the streamed member opened, so close knows when
    // that member ends.
    if (slot == &side_) side_depth_ = stack_.size();
    return true;
  }
  bool close() {
    // Only the close of the streamed member itself matches side_depth_; closes of containers
    // nested inside it do not.
    const bool streamed = stack_.size() == side_depth_;
    stack_.pop_back();
    keys_.pop_back();
    if (streamed) {
      side_depth_ = 0;
      deliver();
    }
    return true;
  }
  // Whether members placed now belong to the streamed object.
  bool in_streamed_object() const {
    // keys_[0] belongs to the root, so the path is compared from keys_[1]. For example, with path
    // {"items"} the stack holds the root and root["items"], and keys_[1] must be "items". A
    // nonzero side_depth_ means a streamed member is open, so its inner values are placed normally
    // under side_.
    if (!stream_ || side_depth_ != 0 || stack_.size() != stream_->path.size() + 1) return false;
    if (!stack_.back()->is_object()) return false;
    for (size_t i = 0; i < stream_->path.size(); ++i)
      if (keys_[i + 1] != stream_->path[i]) return false;
    return true;
  }
  void deliver() {
    // side_ is reset to null afterwards so the next streamed member starts fresh.
    stream_->take(std::move(side_key_), std::move(side_));
    side_ = Json();
  }
  // stack_ holds pointers into parents' vectors. They stay valid because a parent gets no new
  // element while one of its children is open.
  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    if (in_streamed_object()) {
      side_key_ = std::move(key_);
      side_ = std::move(v);
      return &side_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    auto& members = parent.get_ref<Json::object_t&>();
    // This calls the underlying vector's emplace_back and skips ordered_map's search of earlier
    // keys, so a key given twice is kept twice.
    members.std::vector<std::pair<const std::string, Json>>::emplace_back(std::move(key_), std::move(v));
    return &members.back().second;
  }

  Json& root_;
  const MemberStream* stream_;
  std::vector<Json*> stack_;
  std::vector<std::string> keys_;  // the key each open container was placed under
  std::string key_;
  Json side_;  // the streamed member being built
  std::string side_key_;
  size_t side_depth_ = 0;  // stack depth of the streamed member while it is open
};

}  // namespace

Result<Json> parse_json(std::string_view text) {
  Json root;
  BoundedDom sax(root);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text.begin(), text.end(), &sax);
  } catch (const std::exception& e) {
    // The builder refuses a container too large to allocate by throwing.
    return fail(e.what());
  }
  // A false result with no stored text gets the generic message "not JSON".
  if (!parsed) return fail(sax.error().empty() ? std::string("not JSON") : sax.error());
  return root;
}

// Walks the tree with an explicit stack rather than recursion, counting the top container as depth
// 1. For example, [[1]] has depth 2, so with max_depth 1 the answer is true; a scalar at the top
// always gives false.
bool json_deeper_than(const Json& j, size_t max_depth) {
  struct Open {
    const Json* container;
    size_t depth;
  };
  std::vector<Open> todo;
  if (j.is_structured()) todo.push_back({&j, 1});
  while (!todo.empty()) {
    const Open at = todo.back();
    todo.pop_back();
    if (at.depth > max_depth) return true;
    for (const auto& child : *at.container)
      if (child.is_structured()) todo.push_back({&child, at.depth + 1});
  }
  return false;
}

Json parse_large(std::string_view text) {
  Json root;
  LinearSax sax(root, nullptr);
  Json::sax_parse(text.begin(), text.end(), &sax);
  return root;
}

Json parse_large(std::string_view text, const MemberStream& stream) {
  Json root;
  LinearSax sax(root, &stream);
  Json::sax_parse(text.begin(), text.end(), &sax);
  return root;
}

void append_member(Json& object, std::string key, Json value) {
  // A value that is not an object is replaced first, so null becomes {key: value}.
  if (!object.is_object()) object = Json::object();
  auto& members = object.get_ref<Json::object_t&>();
  members.std::vector<std::pair<const std::string, Json>>::emplace_back(std::move(key), std::move(value));
}

const Json* member(const Json& obj, const char* name) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(name);
  // Returns null for a member that is missing or that holds null, so callers need only one test.
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace pm
