// Collects log records as "level: message" for the duration of a test.
#pragma once

#include <string>
#include <vector>

#include "base/log.h"

namespace pm {

struct LogCapture {
  std::vector<std::string> lines;
  LogSink previous;
  LogCapture() {
    set_log_threshold(LogLevel::debug);
    previous = set_log_sink([this](LogLevel level, std::string_view, std::string_view m) {
      lines.push_back(std::string(log_level_name(level)) + ": " + std::string(m));
    });
  }
  ~LogCapture() {
    set_log_sink(previous);
    set_log_threshold(LogLevel::warning);
  }
  bool has(const std::string& text) const {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

}  // namespace pm
