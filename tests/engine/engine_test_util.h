/*
 * Helpers for engine tests that run a command by id with parameters written as JSON text. `run`
 * returns the raw result, `ok` expects success and yields the value, and `error_of` expects
 * failure and yields its text. `catalog_text` gives a catalog snapshot for before-and-after
 * comparisons.
 */
#pragma once

#include <gtest/gtest.h>

#include "engine/commands/command.h"
#include "engine/demo/demo.h"

namespace pm::test {

inline CommandResult<Json> run(Engine& e, std::string_view id, const char* params = "{}") {
  return execute(e, id, Json::parse(params));
}

// Runs a command that must succeed and returns its result.
inline Json ok(Engine& e, std::string_view id, const char* params = "{}") {
  auto r = run(e, id, params);
  EXPECT_TRUE(r.ok()) << id << " " << params << ": " << (r.ok() ? "" : r.error().text());
  // On failure the expectation has already failed the test, and an empty Json lets the caller go
  // on.
  return r.ok() ? r.value() : Json();
}

inline std::string error_of(Engine& e, std::string_view id, const char* params = "{}") {
  auto r = run(e, id, params);
  EXPECT_FALSE(r.ok()) << id << " " << params << " succeeded";
  return r.ok() ? std::string() : r.error().text();
}

inline std::string catalog_text(const Engine& e) { return dump_compact(to_json(e.catalog)); }

}  // namespace pm::test
