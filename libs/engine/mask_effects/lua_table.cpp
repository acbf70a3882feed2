/*
 * Parses a Lua table constructor, optionally preceded by `name =` or `return`, into Json by
 * recursive descent. Reader walks a string_view with one cursor, pos_. Each parse failure throws
 * LuaError with a message and a byte offset, and read_lua_table turns that into a failed Result.
 * skip runs before each token to pass whitespace and comments, value dispatches on the first
 * character, and table gathers fields into both a list and an object. Quoted and long strings pass
 * through with_valid_utf8, so string values come out as well-formed UTF-8.
 */
#include "engine/mask_effects/lua_table.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace pm::effects {
namespace {

// Thrown inside Reader and caught only in read_lua_table; `what` points at a string literal and
// `at` is the reported offset.
struct LuaError {
  const char* what;
  size_t at;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name(char c) { return is_name_start(c) || is_digit(c); }

// Assumes is_hex(c) already holds; any other character gives a meaningless value.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Encodes a code point as 1 to 4 bytes. For example, 0xE9 gives 0xc0|3 = 0xc3, then 0x80|0x29 =
// 0xa9. Surrogate values are encoded too, and with_valid_utf8 later replaces them because quoted
// runs it over its whole result.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3f));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// The length of the well-formed UTF-8 sequence at `at`, or 0.
size_t utf8_length(std::string_view s, size_t at) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(at);
  if (c < 0x80) return 1;
  // Lead bytes 0xc0, 0xc1 and 0xf5 to 0xff give n = 0. A sequence cut short by the end of s also
  // gives 0; `at` must be below s.size(), since b(at) reads it without a check.
  size_t n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
  if (n == 0 || s.size() - at < n) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((b(at + i) & 0xc0) != 0x80) return 0;
  // Overlong forms, surrogates and code points past U+10FFFF.
  if ((c == 0xe0 && b(at + 1) < 0xa0) || (c == 0xed && b(at + 1) > 0x9f) || (c == 0xf0 && b(at + 1) < 0x90) ||
      (c == 0xf4 && b(at + 1) > 0x8f))
    return 0;
  return n;
}

class Reader {
 public:
  explicit Reader(std::string_view t) : t_(t) {}

  // Accepts `return {…}`, `name = {…}` or a bare value. A leading true, false or nil is rewound so
  // that value() reads it as a literal. Anything other than whitespace or comments after the value
  // is an error.
  Json document() {
    skip();
    // An optional assignment: `name =` before the table.
    if (pos_ < t_.size() && is_name_start(t_[pos_])) {
      const size_t start = pos_;
      const std::string name = read_name();
      if (name == "return") {
        skip();
      } else if (!is_keyword(name)) {
        skip();
        if (peek() != '=') throw LuaError{"expected =", pos_};
        ++pos_;
        skip();
      } else {
        pos_ = start;
      }
    }
    // The top-level value need not be a table; starting at depth 0 puts the outermost table at
    // depth 1.
    Json v = value(0);
    skip();
    if (pos_ < t_.size()) throw LuaError{"unexpected character", pos_};
    return v;
  }

 private:
  static bool is_keyword(std::string_view n) { return n == "true" || n == "false" || n == "nil"; }

  // Returning '\0' at the end spares callers a bound check; a NUL byte in the text reads the same
  // as the end.
  char peek() const { return pos_ < t_.size() ? t_[pos_] : '\0'; }

  // Whitespace and comments ("-- …" to the end of the line, "--[[ … ]]").
  void skip() {
    for (;;) {
      while (pos_ < t_.size() && is_space(t_[pos_])) ++pos_;
      // Loops because a comment may be followed by more space and further comments. A "--[[" block
      // comment is consumed by long_text, which throws if its closing bracket is missing.
      if (t_.substr(pos_, 2) != "--") return;
      const size_t start = pos_;
      pos_ += 2;
      if (size_t level = long_bracket_level(); level != std::string_view::npos) {
        long_text(start, level);
        continue;
      }
      while (pos_ < t_.size() && t_[pos_] != '\n') ++pos_;
    }
  }

  // At "[[" or "[==[": the number of '=' (and the position moves past the
  // opening); otherwise npos and the position stays.
  size_t long_bracket_level() {
    if (peek() != '[') return std::string_view::npos;
    // i scans the '=' signs without moving pos_, so "[=x" returns npos with the position
    // unchanged.
    size_t i = pos_ + 1, level = 0;
    while (i < t_.size() && t_[i] == '=') ++i, ++level;
    if (i >= t_.size() || t_[i] != '[') return std::string_view::npos;
    pos_ = i + 1;
    return level;
  }

  std::string long_text(size_t start, size_t level) {
    // Stops at the first closing bracket with the same number of '=': "[==[a]]b]==]" yields
    // "a]]b".
    const std::string close = "]" + std::string(level, '=') + "]";
    const size_t end = t_.find(close, pos_);
    if (end == std::string_view::npos) throw LuaError{"unterminated string", start};
    size_t from = pos_;
    if (from < end && t_[from] == '\n') ++from;  // a newline right after the opening is not part of it
    pos_ = end + close.size();
    return with_valid_utf8(t_.substr(from, end - from));
  }

  std::string read_name() {
    const size_t start = pos_;
    while (pos_ < t_.size() && is_name(t_[pos_])) ++pos_;
    return std::string(t_.substr(start, pos_ - start));
  }

  // Dispatches on the first non-space character; depth counts the enclosing tables and is checked
  // only in table().
  Json value(int depth) {
    skip();
    if (pos_ >= t_.size()) throw LuaError{"unexpected end", pos_};
    const char c = t_[pos_];
    if (c == '{') return table(depth + 1);
    if (c == '"' || c == '\'') return Json(quoted());
    if (c == '[') {
      const size_t start = pos_;
      if (size_t level = long_bracket_level(); level != std::string_view::npos) return Json(long_text(start, level));
      throw LuaError{"unexpected character", pos_};
    }
    // Unary minus is accepted only before a numeric literal, with whitespace allowed in between.
    // "- 3" gives -3 and "-0x10" gives -16, while "-x" fails.
    if (c == '-') {
      const size_t start = pos_;
      ++pos_;
      skip_inline_space();
      if (pos_ >= t_.size() || !(is_digit(t_[pos_]) || (t_[pos_] == '.' && pos_ + 1 < t_.size() && is_digit(t_[pos_ + 1]))))
        throw LuaError{"bad negation", start};
      return Json(-number());
    }
    if (is_digit(c) || (c == '.' && pos_ + 1 < t_.size() && is_digit(t_[pos_ + 1]))) return Json(number());
    if (is_name_start(c)) {
      const size_t start = pos_;
      const std::string name = read_name();
      if (name == "true") return Json(true);
      if (name == "false") return Json(false);
      if (name == "nil") return Json(nullptr);
      // Lightroom writes localisable titles as ZSTR "$$$/Key=Text": the text is the default.
      if (name == "ZSTR" || name == "LOC") {
        skip();
        if (peek() != '"' && peek() != '\'') throw LuaError{"unexpected character", pos_};
        std::string s = quoted();
        // Only a "$$$/"-prefixed string is cut, after its first '=': "$$$/A/B=Soft light" becomes
        // "Soft light". Other strings are kept whole.
        if (s.rfind("$$$/", 0) == 0)
          if (size_t eq = s.find('='); eq != std::string::npos) s = s.substr(eq + 1);
        return Json(std::move(s));
      }
      // Any other bare name, including ones Lua allows as variables, is rejected at the name's
      // start.
      throw LuaError{"unexpected character", start};
    }
    throw LuaError{"unexpected character", pos_};
  }

  // Passes every is_space character, newlines included, as the \z escape and spaced negation need.
  void skip_inline_space() {
    while (pos_ < t_.size() && is_space(t_[pos_])) ++pos_;
  }

  double number() {
    const size_t start = pos_;
    // Hex integers are summed digit by digit as a double, with at most 16 digits. A following name
    // character or dot fails, so "0xff" is 255 and "0x1p4" is rejected.
    if (t_.substr(pos_, 2) == "0x" || t_.substr(pos_, 2) == "0X") {
      pos_ += 2;
      double v = 0;
      size_t digits = 0;
      while (pos_ < t_.size() && is_hex(t_[pos_])) v = v * 16 + hex_value(t_[pos_++]), ++digits;
      if (digits == 0 || digits > 16 || (pos_ < t_.size() && (is_name(t_[pos_]) || t_[pos_] == '.')))
        throw LuaError{"bad number", start};
      return v;
    }
    while (pos_ < t_.size() && is_digit(t_[pos_])) ++pos_;
    // The decimal path checks only the shape (digits, an optional fraction, an optional signed
    // exponent) and leaves conversion to strtod. "1." and ".5" pass; "1e" does not.
    if (peek() == '.') {
      ++pos_;
      while (pos_ < t_.size() && is_digit(t_[pos_])) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!is_digit(peek())) throw LuaError{"bad number", start};
      while (pos_ < t_.size() && is_digit(t_[pos_])) ++pos_;
    }
    // A name character or a second dot right after the number is an error, so "1.2.3" and "3abc"
    // fail rather than leave a stray token.
    if (pos_ < t_.size() && (is_name(t_[pos_]) || t_[pos_] == '.')) throw LuaError{"bad number", start};
    const std::string text(t_.substr(start, pos_ - start));
    const double v = std::strtod(text.c_str(), nullptr);
    // strtod turns an overflowing literal such as 1e999 into infinity, which is rejected here.
    if (!std::isfinite(v)) throw LuaError{"bad number", start};
    return v;
  }

  // A short string cannot contain a raw line break, only a backslash-newline. Escapes may produce
  // any bytes, and the finished text is made valid UTF-8 as a whole.
  std::string quoted() {
    const size_t start = pos_;
    const char q = t_[pos_++];
    std::string out;
    for (;;) {
      if (pos_ >= t_.size() || t_[pos_] == '\n') throw LuaError{"unterminated string", start};
      const char c = t_[pos_++];
      if (c == q) return with_valid_utf8(out);
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= t_.size()) throw LuaError{"unterminated string", start};
      const size_t esc = pos_ - 1;
      const char e = t_[pos_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case '\'': out += '\''; break;
        // A backslash before a real line break keeps that line break in the string.
        case '\n': out += '\n'; break;
        case 'x': {
          if (pos_ + 1 >= t_.size() || !is_hex(t_[pos_]) || !is_hex(t_[pos_ + 1])) throw LuaError{"bad escape", esc};
          out += static_cast<char>(hex_value(t_[pos_]) * 16 + hex_value(t_[pos_ + 1]));
          pos_ += 2;
          break;
        }
        // \z drops all whitespace that follows, line breaks included.
        case 'z':
          skip_inline_space();
          break;
        case 'u': {
          if (peek() != '{') throw LuaError{"bad escape", esc};
          ++pos_;
          uint32_t cp = 0;
          size_t digits = 0;
          while (pos_ < t_.size() && is_hex(t_[pos_]) && digits < 8) cp = cp * 16 + static_cast<uint32_t>(hex_value(t_[pos_++])), ++digits;
          if (digits == 0 || peek() != '}' || cp > 0x10ffff) throw LuaError{"bad escape", esc};
          ++pos_;
          append_utf8(out, cp);
          break;
        }
        default: {
          // A decimal escape reads up to three digits and must not exceed 255. "\65" is 'A',
          // "\256" fails, and "\1234" is byte 123 followed by '4'.
          if (!is_digit(e)) throw LuaError{"bad escape", esc};
          int v = e - '0';
          for (int i = 0; i < 2 && pos_ < t_.size() && is_digit(t_[pos_]); ++i) v = v * 10 + (t_[pos_++] - '0');
          if (v > 255) throw LuaError{"bad escape", esc};
          out += static_cast<char>(v);
        }
      }
    }
  }

  // Every field goes into `object`; positional fields are keyed "1", "2", … by their own counter
  // and are also pushed onto `list`. The list is returned only when no field had a key. For
  // example, {1, x = 2, 3} gives {"1":1,"x":2,"2":3}. A later field with an existing key replaces
  // the earlier value.
  Json table(int depth) {
    const size_t start = pos_;
    // Depth is 1 for the outermost table, so kMaxLuaNesting tables can nest and one more fails.
    if (depth > kMaxLuaNesting) throw LuaError{"Lua settings exceed nesting limit", start};
    ++pos_;
    Json list = Json::array();
    Json object = Json::object();
    bool keyed = false;
    size_t next_index = 1;
    for (;;) {
      skip();
      if (pos_ >= t_.size()) throw LuaError{"unterminated table", start};
      if (t_[pos_] == '}') {
        ++pos_;
        break;
      }
      std::string key;
      bool positional = false;
      // '[' starts a bracketed key unless it opens a long string such as "[[" or "[=[", which is
      // read as a positional value.
      if (t_[pos_] == '[' && long_bracket_level_at(pos_) == std::string_view::npos) {
        ++pos_;
        Json k = value(depth);
        skip();
        if (peek() != ']') throw LuaError{pos_ >= t_.size() ? "unterminated table" : "expected ]", pos_};
        ++pos_;
        // Keys become strings. A string stays as it is, an integral number prints in decimal ([2]
        // and [2.0] both give "2"), and anything else becomes compact JSON ([true] gives "true").
        key = k.is_string() ? k.get<std::string>() : k.is_number() ? number_key(k.get<double>()) : dump_compact(k);
        expect_equals();
      } else if (is_name_start(t_[pos_])) {
        const size_t name_at = pos_;
        key = read_name();
        skip();
        // Without a single '=', the name is rewound and read as a positional value, so {true,
        // false} is a list.
        if (peek() == '=' && t_.substr(pos_, 2) != "==") {
          ++pos_;
        } else {
          pos_ = name_at;
          positional = true;
        }
      } else {
        positional = true;
      }
      Json v = value(depth);
      if (positional) {
        list.push_back(v);
        object[std::to_string(next_index++)] = std::move(v);
      } else {
        keyed = true;
        object[key] = std::move(v);
      }
      skip();
      if (pos_ >= t_.size()) throw LuaError{"unterminated table", start};
      // Both ',' and ';' separate fields, and a separator just before '}' is allowed.
      if (t_[pos_] == ',' || t_[pos_] == ';') {
        ++pos_;
      } else if (t_[pos_] != '}') {
        throw LuaError{"unexpected character", pos_};
      }
    }
    return keyed ? object : list;
  }

  // Same test as long_bracket_level, but pos_ never moves.
  size_t long_bracket_level_at(size_t at) const {
    size_t i = at + 1;
    while (i < t_.size() && t_[i] == '=') ++i;
    return i < t_.size() && t_[i] == '[' ? i - at - 1 : std::string_view::npos;
  }

  void expect_equals() {
    skip();
    if (pos_ >= t_.size()) throw LuaError{"unexpected end", pos_};
    if (t_[pos_] != '=') throw LuaError{"expected =", pos_};
    ++pos_;
  }

  // The 1e15 bound keeps the long long conversion in range for integral values.
  static std::string number_key(double d) {
    if (std::floor(d) == d && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
    return dump_compact(Json(d));
  }

  std::string_view t_;
  size_t pos_ = 0;
};

}  // namespace

// Copies well-formed sequences whole and replaces each rejected byte separately: a truncated e2 82
// at the end gives two replacements.
std::string with_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (const size_t n = utf8_length(s, i)) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xef\xbf\xbd";
      ++i;
    }
  }
  return out;
}

Result<Json> read_lua_table(std::string_view text) {
  if (text.size() > kMaxLuaBytes) return fail("Lua settings larger than 4 MiB");
  try {
    return Reader(text).document();
  } catch (const LuaError& e) {
    // e.at is a 0-based offset into text, e.g. "expected = at byte 2".
    return fail(std::string(e.what) + " at byte " + std::to_string(e.at));
  }
}

}  // namespace pm::effects
