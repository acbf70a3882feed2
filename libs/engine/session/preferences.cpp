#include "engine/session/preferences.h"

namespace pm {

void LibraryPreferences::note_recent_keyword(const std::string& path) {
  for (auto it = recent_keywords.begin(); it != recent_keywords.end(); ++it)
    if (*it == path) {
      recent_keywords.erase(it);
      break;
    }
  recent_keywords.push_front(path);
  if (recent_keywords.size() > 9) recent_keywords.pop_back();
}

}  // namespace pm
