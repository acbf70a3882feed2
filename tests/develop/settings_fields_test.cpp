#include <gtest/gtest.h>

#include "develop/controls.h"
#include "develop/groups.h"
#include "develop/settings_json.h"

namespace pm::develop {
namespace {

// A record with one point colour and one red-eye correction, so that the
// controls of list entries exist too.
DevelopSettings with_entries() {
  DevelopSettings s;
  s.point_colors.push_back(PointColor{});
  s.red_eye.push_back(RedEye{});
  return s;
}

std::vector<std::string> every_control_id() {
  std::vector<std::string> ids;
  for (const auto& c : static_controls()) ids.push_back(c.id);
  for (Section list : {Section::pointColor, Section::redEye})
    for (auto& id : section_control_ids(with_entries(), list)) ids.push_back(id);
  return ids;
}

// A value of the control away from its default, inside its range, and not a
// whole number where the range allows one.
double moved(const std::string& id) {
  const ControlSpec& c = *find_control(id)->spec;
  return c.def < c.max ? c.def + (c.max - c.def) * 0.6 : c.min + (c.def - c.min) * 0.3;
}

TEST(SettingsFields, EveryControlSurvivesTheStoredAndTheFullJson) {
  const PhotoFacts facts{std::nullopt, 600, 400};
  for (const std::string& id : every_control_id()) {
    SCOPED_TRACE(id);
    DevelopSettings s = with_entries();
    ASSERT_TRUE(set_control(s, id, moved(id), facts));
    ASSERT_NE(control_value(s, id), control_value(with_entries(), id));
    for (JsonForm form : {JsonForm::stored, JsonForm::full}) {
      auto back = settings_from_json(Json::parse(dump_compact(to_json(s, form))));
      ASSERT_TRUE(back) << back.error().text;
      EXPECT_EQ(back.value(), s);
    }
  }
}

TEST(SettingsFields, EveryControlTravelsWithItsGroup) {
  const PhotoFacts facts{std::nullopt, 600, 400};
  for (const std::string& id : every_control_id()) {
    SCOPED_TRACE(id);
    DevelopSettings s = with_entries();
    ASSERT_TRUE(set_control(s, id, moved(id), facts));
    // Pasting all groups onto an untouched record gives the control's value.
    auto pasted = merge_settings(with_entries(), extract_groups(s, all_groups()));
    ASSERT_TRUE(pasted) << pasted.error().text;
    EXPECT_EQ(control_value(pasted.value(), id), control_value(s, id));
  }
}

}  // namespace
}  // namespace pm::develop
