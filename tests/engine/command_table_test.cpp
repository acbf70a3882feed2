// Every registered command against the parameters its row declares: with none,
// and with each declared member given values of every JSON type. A command
// answers with a result, refuses the parameters or says it is unavailable; a
// fault caught by the guard is a bug.
#include <algorithm>
#include <cctype>
#include <set>

#include "engine_test_util.h"

namespace pm {
using namespace test;

namespace {

// A member a row's parameter text declares, with the text of its declaration.
struct Declared {
  std::string name;
  std::string hint;  // e.g. "advance?: bool"
};

// The members of the first `{...}` of a row's parameter text: the identifiers
// opening each top-level piece ("{ids?, advance?: bool}"); a "|" before a
// piece's ":" separates alternatives ("{path | paths: [file]}").
std::vector<Declared> declared_members(std::string_view text) {
  std::vector<Declared> out;
  const size_t open = text.find('{');
  if (open == std::string_view::npos) return out;
  int depth = 0;
  bool at_start = true, seen_colon = false;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{' || c == '[' || c == '(') {
      if (++depth == 1) continue;
    } else if (c == '}' || c == ']' || c == ')') {
      if (--depth == 0) break;
    }
    if (depth == 1) {
      if (c == ',' || (c == '|' && !seen_colon)) {
        at_start = true;
        seen_colon = false;
        if (c == ',') continue;
      } else if (at_start && (std::isalpha(static_cast<unsigned char>(c)) || c == '_')) {
        size_t end = i;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
        out.push_back({std::string(text.substr(i, end - i)), std::string(text.substr(i, end - i))});
        i = end - 1;
        at_start = seen_colon = false;
        continue;
      } else if (!std::isspace(static_cast<unsigned char>(c))) {
        seen_colon = seen_colon || c == ':';
        at_start = false;
      }
    }
    if (!out.empty()) out.back().hint += c;
  }
  for (auto& d : out)
    while (!d.hint.empty() && (std::isspace(static_cast<unsigned char>(d.hint.back())) || d.hint.back() == '|'))
      d.hint.pop_back();
  return out;
}

// One value of each JSON type; each is the wrong type for most members.
// `declared_by` tells from a declaration that the type may be the right one
// (then the handler may also answer that nothing has that id or name).
struct TypedValue {
  const char* type;
  Json value;
  bool (*declared_by)(std::string_view hint);
};

bool mentions(std::string_view hint, std::string_view word) { return hint.find(word) != std::string_view::npos; }

const std::vector<TypedValue>& typed_values() {
  static const std::vector<TypedValue> values = {
      {"null", nullptr, [](std::string_view h) { return mentions(h, "null"); }},
      {"bool", true, [](std::string_view h) { return mentions(h, "bool") || mentions(h, "true"); }},
      // Numbers and texts are what most members take.
      {"integer", 3, [](std::string_view) { return true; }},
      {"fraction", -0.5, [](std::string_view h) { return !mentions(h, ":") || mentions(h, "number"); }},
      {"text", "x", [](std::string_view) { return true; }},
      {"array", Json::array({"x", 1}), [](std::string_view h) { return mentions(h, "["); }},
      {"object", Json{{"x", 1}},
       [](std::string_view h) {
         return mentions(h, "{") || std::any_of(h.begin(), h.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); });
       }},
  };
  return values;
}

// Answers of another kind met today where the brief's rule wants "unavailable"
// or "invalid parameters": state refusals reported as failures, and wrongly
// typed members reported as unknown values. Listed so that the rest of the
// table holds; a fixed command fails here until its row goes.
const std::set<std::pair<std::string, std::string>> kKnownOtherKinds = {
    {"develop.pastePrevious", ""},          // "no previous photo" is a failure, not unavailable
    {"develop.pastePrevious", "ids"},
    {"develop.pastePrevious", "groups"},
    {"stack.split", ""},                    // "the top of a stack starts it already"
    {"stack.split", "id"},
    {"develop.merge", "settings"},          // "develop settings must be a JSON object"
    {"develop.resetControl", "control"},    // "unknown control" for a member that is no text
};

// A session with something to act on: the demonstration photos, two selected
// (2 active), a stack and copied settings.
void prepare(Engine& e) {
  ASSERT_TRUE(seed_demo(e));
  ok(e, "library.select", R"({"ids": [1, 2], "active": 2})");
  ok(e, "stack.group", R"({"collapsed": false})");
  ok(e, "develop.copy");
}

// What a command may answer to parameters it was not written for.
bool expected_answer(const CommandResult<Json>& r) {
  if (r.ok()) return true;
  switch (r.error().kind) {
    case CommandError::Kind::invalid_params:
    case CommandError::Kind::unavailable:
      return true;
    default:
      return false;
  }
}

}  // namespace

TEST(CommandTable, DeclaredMembersAreReadFromTheRowText) {
  const struct {
    const char* text;
    std::vector<Declared> members;
  } cases[] = {
      {"{}", {}},
      {"{ids?, advance?: bool} — without `ids`, ...", {{"ids", "ids?"}, {"advance", "advance?: bool"}}},
      {"{path | paths: [file]} — .pmcurve files ({format, version})", {{"path", "path"}, {"paths", "paths: [file]"}}},
      {"{control?: controlId, values?: {controlId: number}, ids?: [photo]}",
       {{"control", "control?: controlId"}, {"values", "values?: {controlId: number}"}, {"ids", "ids?: [photo]"}}},
      {"partial Filter: {text?, flag?: pick|reject|none|null} (null: ...)",
       {{"text", "text?"}, {"flag", "flag?: pick|reject|none|null"}}},
      {"{id} | {all: true} → {cancelled: n}", {{"id", "id"}}},
  };
  for (const auto& c : cases) {
    const auto got = declared_members(c.text);
    ASSERT_EQ(got.size(), c.members.size()) << c.text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.members[i].name) << c.text;
      EXPECT_EQ(got[i].hint, c.members[i].hint) << c.text;
    }
  }
}

TEST(CommandTable, EveryCommandAnswersEmptyAndWronglyTypedParameters) {
  std::set<std::pair<std::string, std::string>> known_met;
  // `strict`: the value is of a type the member does not take.
  auto check = [&](const std::string& id, const std::string& what, bool strict, const CommandResult<Json>& r) {
    if (r.ok()) return;
    const std::string text = r.error().text();
    EXPECT_EQ(text.find("failed unexpectedly"), std::string::npos) << id << " with " << what << ": " << text;
    if (!strict || expected_answer(r)) return;
    const std::string member = what.substr(0, what.find(' '));
    if (kKnownOtherKinds.count({id, member})) {
      known_met.insert({id, member});
      return;
    }
    ADD_FAILURE() << id << " with " << (what.empty() ? "{}" : what) << ": " << text;
  };
  size_t runs = 0;
  for (const auto& spec : command_registry()) {
    Engine e;
    prepare(e);
    auto r = execute(e, spec.id, Json::object());
    check(spec.id, "", true, r);
    ++runs;
    for (const auto& member : declared_members(spec.params)) {
      for (const auto& typed : typed_values()) {
        // A fresh session each time: an earlier success may have used up the
        // selection or the photos.
        Engine fresh;
        prepare(fresh);
        auto answer = execute(fresh, spec.id, Json{{member.name, typed.value}});
        check(spec.id, member.name + " a " + typed.type, !typed.declared_by(member.hint), answer);
        ++runs;
      }
    }
  }
  EXPECT_GT(runs, command_registry().size() * 3);
  EXPECT_EQ(known_met, kKnownOtherKinds) << "a listed command now answers as it should: drop its row";
}

}  // namespace pm
