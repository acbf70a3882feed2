// Lightroom templates from outside: any bytes either fail with a message that
// says where ("… at byte N", N within the text) or read into a table, and a
// template that reads gives an effect, a divider or a message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/mask_effects/effect_import.h"
#include "engine/mask_effects/lua_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto table = pm::effects::read_lua_table(text);
  if (!table) {
    const std::string& message = table.error().text;
    const size_t at = message.rfind(" at byte ");
    if (at == std::string::npos) std::abort();
    if (std::strtoull(message.c_str() + at + 9, nullptr, 10) > size) std::abort();
    return 0;
  }
  auto file = pm::effects::read_lrtemplate(text, "fuzz.lrtemplate");
  if (!file) {
    if (file.error().text.empty()) std::abort();
    return 0;
  }
  for (const auto& item : file.value().effects) {
    if (item.effect.name.empty()) std::abort();
    auto again = pm::effects::read_pmeffect(pm::effects::write_pmeffect({item.effect}));
    if (!again || again.value().size() != 1 || !(again.value()[0] == item.effect)) std::abort();
  }
  return 0;
}
