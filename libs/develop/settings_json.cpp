#include "develop/settings_json.h"

#include <string_view>

#include "develop/controls.h"
#include "develop/settings_fields.h"

namespace pm::develop {
namespace {

// Calls `leaf` with the reader of the object that holds the member at `path`
// and the member's own name.
template <class F>
void read_at(MemberReader& r, std::string_view path, F&& leaf) {
  const size_t dot = path.find('.');
  if (dot == std::string_view::npos) return leaf(r, std::string(path));
  MemberReader inner = r.object(std::string(path.substr(0, dot)).c_str());
  read_at(inner, path.substr(dot + 1), leaf);
}

}  // namespace

Json to_json(const DevelopSettings& s, JsonForm form) {
  Json j = Json::object();
  for (const auto& f : settings_fields()) {
    const size_t last = f.path.rfind('.');
    const std::string key = last == std::string::npos ? f.path : f.path.substr(last + 1);
    // Written aside first: a member left out must not leave its objects behind.
    Json written = Json::object();
    f.write(s, written, key, form);
    if (written.empty()) continue;
    Json* object = &j;
    for (size_t at = 0; last != std::string::npos && at < last;) {
      const size_t dot = f.path.find('.', at);
      object = &(*object)[f.path.substr(at, dot - at)];
      at = dot + 1;
    }
    (*object)[key] = std::move(written[key]);
  }
  return j;
}

Result<DevelopSettings> settings_from_json(const Json& j) {
  if (!j.is_object()) return fail("develop settings must be a JSON object");
  DevelopSettings s;
  ReadFaults faults = ReadFaults::strict();
  MemberReader root(j, faults, "");
  for (const auto& f : settings_fields()) {
    read_at(root, f.path, [&](MemberReader& object, const std::string& key) { f.read(object, key, s); });
    if (Status status = faults.status(); !status) return status.error();
  }
  clamp_to_controls(s);
  return s;
}

}  // namespace pm::develop
