/*
 * Reads a photo's stored develop JSON into settings and derives what depends on it; each reader
 * reports an unreadable record as a failed command error naming the photo. import_state is the
 * reference edit_time compares against to decide whether a photo counts as edited.
 */
#include "engine/session/photo_develop.h"

#include "base/clock.h"
#include "develop/settings_json.h"

namespace pm {

using develop::DevelopSettings;

CommandResult<DevelopSettings> photo_settings(const Photo& p) {
  auto s = develop::settings_from_json(p.develop);
  if (!s) return CommandError::failed("photo " + std::to_string(p.id) + " has unreadable develop settings: " +
                                      s.error().text);
  return s.value();
}

develop::PhotoFacts photo_facts(const Photo& p) {
  develop::PhotoFacts f;
  f.as_shot_wb = p.as_shot_wb;
  f.width = static_cast<double>(p.width);
  f.height = static_cast<double>(p.height);
  return f;
}

CommandResult<DevelopSettings> import_state(const Photo& p) {
  DevelopSettings s;
  if (p.import_look) {
    auto look = develop::settings_from_json(*p.import_look);
    if (!look) return CommandError::failed("photo " + std::to_string(p.id) + " has an unreadable import look: " +
                                           look.error().text);
    s = look.value();
  }
  // The process is set to the current one even for an import look stored under another, so a reset
  // photo compares equal.
  s.process = develop::kCurrentProcess;
  return s;
}

std::optional<std::string> edit_time(const Photo& p, const DevelopSettings& s) {
  auto start = import_state(p);
  // An unreadable import look makes the comparison fail, so the photo gets the current time.
  if (start && start.value() == s) return std::nullopt;
  return now_text();
}

std::optional<std::string> edit_time(const Photo& p, const DevelopRecord& stored) {
  auto s = develop::settings_from_json(stored);
  // Stored settings that don't parse also count as edited now.
  if (!s) return now_text();
  return edit_time(p, s.value());
}

}  // namespace pm
