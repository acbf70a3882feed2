/*
 * Keeps one process-wide sink and threshold; log drops records below the threshold and passes the
 * rest to the sink, which is standard error by default.
 */
#include "base/log.h"

#include <cstdio>

namespace pm {
namespace {

LogLevel g_threshold = LogLevel::warning;

void stderr_sink(LogLevel level, std::string_view target, std::string_view message) {
  std::fprintf(stderr, "[%s %.*s] %.*s\n", log_level_name(level), static_cast<int>(target.size()), target.data(),
               static_cast<int>(message.size()), message.data());
}

LogSink& sink() {
  static LogSink s = stderr_sink;
  return s;
}

}  // namespace

const char* log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::error: return "error";
    case LogLevel::warning: return "warning";
    case LogLevel::info: return "info";
    case LogLevel::debug: return "debug";
  }
  return "?";
}

LogSink set_log_sink(LogSink s) {
  LogSink old = std::move(sink());
  // An empty sink restores the standard error printer, so log never calls an empty function.
  sink() = s ? std::move(s) : LogSink(stderr_sink);
  return old;
}

void set_log_threshold(LogLevel level) { g_threshold = level; }

void log(LogLevel level, std::string_view target, std::string_view message) {
  // Lower enumerators are more severe: under the default warning threshold, info (2) is greater
  // than 1 and is dropped.
  if (static_cast<int>(level) > static_cast<int>(g_threshold)) return;
  sink()(level, target, message);
}

}  // namespace pm
