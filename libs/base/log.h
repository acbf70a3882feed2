// Log records with a level and a target naming the module. The sink defaults
// to standard error natively (the console in the page); tests install their own.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace pm {

enum class LogLevel { error, warning, info, debug };

const char* log_level_name(LogLevel level);

using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view message)>;

// Replaces the sink and returns the previous one.
LogSink set_log_sink(LogSink sink);
// Records at a level less severe than this are dropped (default: warning).
void set_log_threshold(LogLevel level);

void log(LogLevel level, std::string_view target, std::string_view message);

}  // namespace pm
