// Mask effects: the Lua-table and zip readers, the preset files they come
// from, and the commands over a demonstration session.
#include <gtest/gtest.h>
#include <zlib.h>

#include "codecs/zip_reader.h"
#include "develop/settings_json.h"
#include "engine/commands/develop_edit.h"
#include "engine/library/library.h"
#include "engine/mask_effects/effect_import.h"
#include "engine/mask_effects/lua_table.h"
#include "engine/mask_effects/new_mask_sliders.h"
#include "engine_test_util.h"
#include "files/fake_file_system.h"
#include "store/memory_store.h"

namespace pm {
using namespace test;
using effects::read_lua_table;

namespace {

// ---- A test-only zip writer -------------------------------------------------------

struct ZipFile {
  // name is the entry's path inside the archive; data is the uncompressed content.
  std::string name, data;
  // With 8, make_zip deflates the data. With any other value it stores the bytes as they are but
  // still writes that number as the method, which is how an entry with an unsupported method is
  // produced.
  uint16_t method = 8;
};

// Appends the low 16 bits of v in little-endian order, the byte order zip fields use.
void put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8 & 0xff);
}
// Writes the low half first, so a 32-bit field is little-endian as well.
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

// Compresses in a single call. deflateBound sizes the output so that one Z_FINISH completes, and a
// negative windowBits makes zlib write raw deflate with no zlib header or checksum, the form zip
// entries hold.
std::string deflate_raw(const std::string& in) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // total_out is the real compressed length; the unused tail of the bound-sized buffer is dropped.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Builds a minimal archive in memory. For each file, body gets a local header followed by the name
// and the packed bytes, and dir gets a matching central record. An end record after both points
// back to dir.
std::string make_zip(const std::vector<ZipFile>& files) {
  std::string body, dir;
  for (const ZipFile& f : files) {
    const std::string packed = f.method == 8 ? deflate_raw(f.data) : f.data;
    // The CRC covers the uncompressed data, so a reader can check it after inflating.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(f.data.data()), static_cast<uInt>(f.data.size())));
    // Taken before the local header is appended, so the central record points at that header's
    // first byte.
    const uint32_t offset = static_cast<uint32_t>(body.size());
    // Fields that local and central headers share, in the same order: version needed 20, flags,
    // method, time and date as zero, CRC, packed size, unpacked size, name length and a zero extra
    // length.
    auto common = [&](std::string& s) {
      put16(s, 20), put16(s, 0), put16(s, f.method), put16(s, 0), put16(s, 0);
      put32(s, crc), put32(s, static_cast<uint32_t>(packed.size())), put32(s, static_cast<uint32_t>(f.data.size()));
      put16(s, static_cast<uint32_t>(f.name.size())), put16(s, 0);
    };
    // Local file header signature from the zip format.
    put32(body, 0x04034b50);
    common(body);
    body += f.name + packed;
    // Central directory record signature. It is followed by the version-made-by field, which only
    // central records carry ahead of the shared fields.
    put32(dir, 0x02014b50);
    put16(dir, 20);
    common(dir);
    // Comment length, disk number, internal attributes and external attributes are all zero,
    // followed by the offset of the local header.
    put16(dir, 0), put16(dir, 0), put16(dir, 0), put32(dir, 0), put32(dir, offset);
    dir += f.name;
  }
  std::string out = body + dir;
  // End record: disk numbers zero, the entry count twice, the directory size and the directory
  // offset, which equals body.size() because dir directly follows body. A zero comment length ends
  // it, so the offset's low byte sits 6 bytes from the end.
  put32(out, 0x06054b50);
  put16(out, 0), put16(out, 0), put16(out, static_cast<uint32_t>(files.size())), put16(out, static_cast<uint32_t>(files.size()));
  put32(out, static_cast<uint32_t>(dir.size())), put32(out, static_cast<uint32_t>(body.size())), put16(out, 0);
  return out;
}

// ---- Preset files as the other programs write them -------------------------------

const char* kSoftenSkin = R"lua(s = {
	id = "2B1C7A62-6C1E-4B4E-9E3B-0D5C2E6F1A11",
	internalName = "Soften Skin",
	title = "Soften Skin",
	type = "LocalAdjustment",
	value = {
		Exposure2012 = 0.25,
		Clarity2012 = -1,
		Sharpness = 0.25,
		toningHue = 30,
		toningSaturation = 0.2,
		Brightness = 0.1,
		uuid = "8C2F0B8D-2C31-4BD6-8A0A-3E1A9C1F4D22",
	},
	version = 0,
}
)lua";

// A template with an empty value table whose title follows the divider pattern. Reading it yields
// a divider and no effects.
const char* kDivider = R"lua(s = {
	id = "0F9E1D2C-0000-4000-8000-000000000010",
	internalName = "10 ----- DETAIL ----- 10",
	title = "10 ----- DETAIL ----- 10",
	type = "LocalAdjustment",
	value = {},
	version = 0,
}
)lua";

// An XMP local correction preset. Two of its slider attributes map to sliders, while LocalGrain
// does not and is reported as unmapped.
const char* kCrsLocal = R"xmp(<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/"
    crs:PresetType="Local"
    crs:UUID="6A0E7C1B2D3F4A5B8C9D0E1F2A3B4C5D"
    crs:Version="15.0"
    crs:LocalExposure2012="-0.125"
    crs:LocalDehaze="0.3"
    crs:LocalGrain="0.4">
   <crs:Name><rdf:Alt><rdf:li xml:lang="x-default">Darken Sky</rdf:li></rdf:Alt></crs:Name>
   <crs:Group><rdf:Alt><rdf:li xml:lang="x-default">Landscape</rdf:li></rdf:Alt></crs:Group>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
)xmp";

// ---- Readers ------------------------------------------------------------------

TEST(LuaTable, ReadsTheValuesLightroomWrites) {
  auto t = read_lua_table(R"(s = { a = "q\"\t\65\x42\u{e9}", ['b c'] = -0x10, [3] = 1.5e2, d = { 1, 2; "x" },
    e = true, f = nil, g = - 2, h = ZSTR "$$$/Key=Hello", -- a comment
    i = [[long
text]], --[[ a long comment ]] j = .5 })");
  ASSERT_TRUE(t) << t.error().text;
  const Json& j = t.value();
  EXPECT_EQ(j["a"], "q\"\tAB\xc3\xa9");
  // Bracketed keys become object keys: the numeric key 3 is stored as "3", and -0x10 reads as -16.
  EXPECT_EQ(j["b c"], -16.0);
  EXPECT_EQ(j["3"], 150.0);
  // A table holding only positional values becomes a JSON array.
  EXPECT_EQ(j["d"], Json::parse(R"([1, 2, "x"])"));
  EXPECT_EQ(j["e"], true);
  // A nil value keeps its key, stored as JSON null.
  EXPECT_TRUE(j["f"].is_null());
  EXPECT_EQ(j["g"], -2.0);
  // A ZSTR value keeps only the text after the =.
  EXPECT_EQ(j["h"], "Hello");
  EXPECT_EQ(j["i"], "long\ntext");
  EXPECT_EQ(j["j"], 0.5);
}

TEST(LuaTable, ErrorsNameWhatAndWhere) {
  // Offsets count from 0 and point at the token where reading failed. In the first case the
  // opening quote sits at byte 10 and the string never closes; in the "expected ]" case byte 11 is
  // the = that came where ] belonged.
  const struct {
    std::string text, error;
  } cases[] = {
      {R"(s = { a = "abc )", "unterminated string at byte 10"},
      {R"(s = { a = "a\qb" })", "bad escape at byte 12"},
      {R"(s = { a = "\x4" })", "bad escape at byte 11"},
      {"s = { a = 1, b = { c = 2 }", "unterminated table at byte 4"},
      {R"(s = { ["a" = 1 })", "expected ] at byte 11"},
      {R"(s = { ["a"] 1 })", "expected = at byte 12"},
      {"s { }", "expected = at byte 2"},
      {"s = { a = -x }", "bad negation at byte 10"},
      {"s = { a = 0x }", "bad number at byte 10"},
      {"s = { a = 1.5e }", "bad number at byte 10"},
      {"s = { a = 12abc }", "bad number at byte 10"},
      {"s = { a = @ }", "unexpected character at byte 10"},
      {"s = { a = 1 } x", "unexpected character at byte 14"},
      {"s = { a = ", "unexpected end at byte 10"},
      {"s = ", "unexpected end at byte 4"},
      {"s = " + std::string(40, '{') + std::string(40, '}'), "Lua settings exceed nesting limit at byte 36"},
  };
  // The unclosed-table case names the outer table at byte 4, because the inner one is closed. The
  // forty-deep case fails at byte 36, the 33rd brace counting from the first at byte 4.
  for (const auto& c : cases) {
    auto t = read_lua_table(c.text);
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error().text, c.error) << c.text;
  }
}

TEST(EffectFiles, LightroomLocalPresetAndDivider) {
  auto file = effects::read_effect_file("Soften Skin.lrtemplate", kSoftenSkin);
  ASSERT_TRUE(file) << file.error().text;
  ASSERT_EQ(file.value().effects.size(), 1u);
  const effects::ImportedEffect& x = file.value().effects[0];
  EXPECT_EQ(x.effect.name, "Soften Skin");
  EXPECT_DOUBLE_EQ(x.effect.adjust.exposure, 1.0);  // Camera Raw's 0.25 is a stop
  // The remaining fractional sliders scale by 100: clarity -1 gives -100, sharpness 0.25 gives 25,
  // toning saturation 0.2 gives 20, and hue 30 passes through unchanged.
  EXPECT_DOUBLE_EQ(x.effect.adjust.clarity, -100);
  EXPECT_DOUBLE_EQ(x.effect.adjust.sharpness, 25);
  EXPECT_DOUBLE_EQ(x.effect.adjust.color_hue, 30);
  EXPECT_DOUBLE_EQ(x.effect.adjust.color_sat, 20);
  // A key with no matching slider is listed by name and its raw value kept in extra. The uuid key
  // appears in neither.
  EXPECT_EQ(x.unmapped, std::vector<std::string>{"Brightness"});
  EXPECT_EQ(x.effect.extra, Json::parse(R"({"Brightness": 0.1})"));

  auto divider = effects::read_effect_file("10 ----- DETAIL ----- 10.lrtemplate", kDivider);
  ASSERT_TRUE(divider) << divider.error().text;
  EXPECT_TRUE(divider.value().effects.empty());
  ASSERT_TRUE(divider.value().divider);
  EXPECT_EQ(divider.value().divider->group, "DETAIL");

  // Only a run of dashes makes a title a divider. "20 ----------" gives an empty group, while a
  // pair of dashes inside a title or a title in parentheses gives no divider at all.
  for (const auto& [title, group] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"10 ----- DETAIL ----- 10", "DETAIL"}, {"---- Skin & Portrait ----", "Skin & Portrait"},
           {"20 ----------", ""}, {"Dodge -- Lighten", std::nullopt}, {"Burn (Darken)", std::nullopt}})
    EXPECT_EQ(effects::divider_group(title), group) << title;

  // Bytes that aren't UTF-8 can't name an effect the library stores as JSON;
  // values far outside a slider's range end at its limit.
  auto odd = effects::read_lrtemplate(
      R"(s = { title = "Bad\255Name", type = "LocalAdjustment", value = { toningSaturation = 1e308, Exposure2012 = -1e308 } })", "x");
  ASSERT_TRUE(odd) << odd.error().text;
  // The invalid byte becomes the Unicode replacement character, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(odd.value().effects[0].effect.name, "Bad\xef\xbf\xbdName");
  // A saturation of 1e308 is clamped to 100 and an exposure of -1e308 to -4.
  EXPECT_EQ(odd.value().effects[0].effect.adjust.color_sat, 100);
  EXPECT_EQ(odd.value().effects[0].effect.adjust.exposure, -4);

  // A Develop-type template is refused instead of being read as a local preset.
  auto develop = effects::read_lrtemplate(R"(s = { title = "Vivid", type = "Develop", value = { settings = {} } })", "x");
  ASSERT_FALSE(develop);
  EXPECT_EQ(develop.error().text, "not a local adjustment preset (a Lightroom \"Develop\" template)");
}

TEST(EffectFiles, CameraRawLocalCorrectionPreset) {
  auto file = effects::read_effect_file("darken-sky.xmp", kCrsLocal);
  ASSERT_TRUE(file) << file.error().text;
  ASSERT_EQ(file.value().effects.size(), 1u);
  const effects::ImportedEffect& x = file.value().effects[0];
  EXPECT_EQ(x.effect.name, "Darken Sky");
  EXPECT_EQ(x.effect.group, "Landscape");
  // -0.125 becomes -0.5 on the same times-four exposure scale as the template, and LocalDehaze 0.3
  // becomes 30.
  EXPECT_DOUBLE_EQ(x.effect.adjust.exposure, -0.5);
  EXPECT_DOUBLE_EQ(x.effect.adjust.dehaze, 30);
  EXPECT_EQ(x.unmapped, std::vector<std::string>{"LocalGrain"});

  std::string global = kCrsLocal;
  // 18 is the length of PresetType="Local", so the whole attribute is swapped.
  global.replace(global.find("PresetType=\"Local\""), 18, "PresetType=\"Normal\"");
  auto refused = effects::read_effect_file("p.xmp", global);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "not a local correction preset (a Camera Raw \"Normal\" preset)");
}

TEST(EffectFiles, PmeffectRoundTripKeepsGroupsStarsAndExtra) {
  // Effect a sets every optional part (group, star, explicit field list, amount, brush defaults
  // and extra), while b leaves them all at their defaults. The round trip therefore checks both
  // present and absent values.
  effects::MaskEffect a;
  a.name = "Warm";
  a.adjust.temp = 20;
  a.adjust.amount = 80;
  a.group = "Colour";
  a.favorite = true;
  a.fields = std::vector<std::string>{"temp"};
  a.with_amount = true;
  a.brush = effects::BrushDefaults{0.05, 80, 50, 90, true};
  a.extra = Json::parse(R"({"Brightness": 0.1})");
  effects::MaskEffect b;
  b.name = "Plain";
  b.adjust.clarity = -30;
  auto back = effects::read_pmeffect(effects::write_pmeffect({a, b}));
  ASSERT_TRUE(back) << back.error().text;
  ASSERT_EQ(back.value().size(), 2u);
  // Whole effects are compared, so any field the writer drops or the reader alters makes this
  // fail.
  EXPECT_EQ(back.value()[0], a);
  EXPECT_EQ(back.value()[1], b);

  // The format tag is checked first, then each effect's fields, and errors name the effect. amount
  // is rejected inside fields; with_amount is how an effect carries it.
  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"[1]", "not a mask effect file (not a JSON object)"},
      {R"({"format": "photonmill.curvePresets", "version": 1})", "not a mask effect file (format is not \"photonmill.maskEffects\")"},
      {R"({"format": "photonmill.maskEffects", "version": 1, "effects": [{"name": "x", "adjust": {}, "fields": "some"}]})",
       "mask effect `x`: `fields` must be \"all\", \"changed\" or a list of slider names"},
      {R"({"format": "photonmill.maskEffects", "version": 1, "effects": [{"name": "x", "adjust": {}, "fields": ["amount"]}]})",
       "mask effect `x`: `fields`: unknown slider `amount`"},
  };
  for (const auto& c : bad) {
    auto r = effects::read_pmeffect(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text, c.error);
  }
}

TEST(ZipReader, ReadsStoredAndDeflatedEntriesAndRefusesDamage) {
  // 100000 copies of one byte compress far beyond 50 to 1 when deflated.
  const std::string big(100000, 'a');
  // The folder entry is a stored name ending in / with no data.
  const std::string zip = make_zip({{"Detail/", "", 0}, {"Detail/a.lrtemplate", kSoftenSkin, 8}, {"b.txt", "plain", 0},
                                    {"c.bin", big, 8}});
  auto dir = codecs::read_zip_directory(zip);
  ASSERT_TRUE(dir) << dir.error().text;
  ASSERT_EQ(dir.value().size(), 4u);
  EXPECT_TRUE(dir.value()[0].is_folder());
  auto a = codecs::read_zip_entry(zip, dir.value()[1]);
  ASSERT_TRUE(a) << a.error().text;
  EXPECT_EQ(a.value(), kSoftenSkin);
  EXPECT_EQ(codecs::read_zip_entry(zip, dir.value()[2]).value(), "plain");
  // 100 kB of one byte packs far tighter than the ratio allows.
  codecs::ZipLimits tight;
  tight.max_ratio = 50;
  // The ratio limit already refuses the archive at the directory stage, before any entry is read.
  EXPECT_EQ(codecs::read_zip_directory(zip, tight).error().text, "c.bin: compressed more than 50 to 1");
  // Resets to the default limits, so only the entry count is tightened for the next check.
  tight = {};
  tight.max_entries = 3;
  EXPECT_EQ(codecs::read_zip_directory(zip, tight).error().text, "zip has more than 3 entries");

  // Cutting 5 bytes leaves the end record incomplete, so the archive is not recognised at all.
  std::string truncated = zip.substr(0, zip.size() - 5);
  EXPECT_EQ(codecs::read_zip_directory(truncated).error().text, "bad zip");
  std::string moved = zip;
  moved[moved.size() - 6] = '\x7f';  // the directory's offset points past the end
  EXPECT_EQ(codecs::read_zip_directory(moved).error().text, "bad zip central directory");
  std::string odd_method = make_zip({{"x.pmeffect", "{}", 0}});
  auto odd_dir = codecs::read_zip_directory(odd_method);
  ASSERT_TRUE(odd_dir);
  // The method is changed in the parsed entry, not in the bytes, to reach the unsupported-method
  // path of read_zip_entry.
  odd_dir.value()[0].method = 12;
  EXPECT_EQ(codecs::read_zip_entry(odd_method, odd_dir.value()[0]).error().text, "x.pmeffect: unsupported compression method 12");
  std::string flipped = zip;
  const size_t at = flipped.find("plain");
  // Changing one byte of b.txt's data keeps every size and offset, so the old directory still
  // finds the entry and only the CRC check fails.
  flipped[at] = 'P';
  EXPECT_EQ(codecs::read_zip_entry(flipped, dir.value()[2]).error().text, "b.txt: CRC mismatch");
}

// ---- Commands -----------------------------------------------------------------

// Photo 1 active with two masks (1 "Sky" linear, 2 "Face" brush), photo 2
// selected too with a mask named "Sky"; preset files on an in-memory volume.
struct MaskEffects : ::testing::Test {
  Engine e;
  // In-memory volume that SetUp hands to the engine, so import and export touch only these fake
  // paths.
  files::FakeFileSystem fs;

  // Builds the stored JSON for a mask with one added component of the given kind. It is static so
  // the store test can call it without the fixture.
  static Json mask(int id, const char* name, const char* kind, const char* adjust) {
    return Json{{"id", id}, {"name", name}, {"visible", true}, {"invert", false},
                {"components", Json::array({Json{{"op", "add"}, {"kind", kind}}})},
                {"adjust", Json::parse(adjust)}, {"refine", 0}};
  }
  // Replaces a photo's whole mask list through commit_develop under the label "Masks".
  void set_masks(PhotoId id, std::vector<Json> masks) {
    auto s = *develop::settings_from_json(e.catalog.photo(id)->develop);
    s.masks = std::move(masks);
    ASSERT_TRUE(commit_develop(e, "Masks", {{id, s}}));
  }
  // Returns the sliders of the mask at position index, not by id; at() rejects a position that
  // does not exist.
  develop::LocalAdjustments adjust(PhotoId photo, size_t index) {
    auto s = *develop::settings_from_json(e.catalog.photo(photo)->develop);
    return *develop::local_adjustments_from_json(s.masks.at(index)["adjust"]);
  }
  void SetUp() override {
    ASSERT_TRUE(seed_demo(e));
    // Set before any command runs, so effect import and export use the fake volume.
    e.file_system = &fs;
    fs.put_dir("/p");
    // Both photos are selected, so commands given "photos": "selected" reach photo 2 as well as
    // the active photo 1.
    ok(e, "library.select", R"({"ids": [1, 2], "active": 1})");
    set_masks(1, {mask(1, "Sky", "linear", R"({"exposure": -1, "dehaze": 20})"),
                  mask(2, "Face", "brush", R"({"clarity": 10, "amount": 70})")});
    // The only name photo 2 shares with photo 1 is "Sky", which is how an effect applied across
    // photos finds its target there.
    set_masks(2, {mask(7, "Sky", "linear", "{}"), mask(8, "Other", "radial", "{}")});
  }
};

TEST_F(MaskEffects, SaveRefusesANeutralMaskAndKeepsTheChosenSliders) {
  set_masks(1, {mask(1, "Sky", "linear", R"({"exposure": -1, "dehaze": 20, "amount": 60})"),
                mask(3, "Blank", "radial", R"({"amount": 50})")});
  // Amount alone does not count as a slider change, so a mask whose only value is amount has
  // nothing to save.
  EXPECT_EQ(error_of(e, "mask.saveEffect", R"({"name": "Nothing", "id": 3})"), "the mask changes no slider; nothing to save");
  // set_masks leaves no mask selected, and saveEffect does not pick one by itself.
  EXPECT_EQ(error_of(e, "mask.saveEffect", R"({"name": "Sky"})"), "no mask selected (give `id`)");
  EXPECT_NE(error_of(e, "mask.saveEffect", R"({"name": "Sky", "id": 1, "fields": "some"})").find(
                "`fields` must be \"all\", \"changed\" or a list of slider names"),
            std::string::npos);

  ok(e, "mask.saveEffect", R"({"name": "All", "id": 1})");
  // "changed" keeps only the nonzero sliders, exposure and dehaze. Amount goes into with_amount
  // instead of the list.
  ok(e, "mask.saveEffect", R"({"name": "Changed", "id": 1, "fields": "changed", "amount": true, "group": "Sky"})");
  Json list = ok(e, "mask.saveEffect", R"({"name": "Haze", "id": 1, "fields": ["dehaze"]})");
  ASSERT_EQ(list["effects"].size(), 3u);
  EXPECT_EQ(list["effects"][0]["fields"], "all");
  EXPECT_EQ(list["effects"][1]["fields"], Json::parse(R"(["exposure", "dehaze"])"));
  EXPECT_EQ(list["effects"][1]["with_amount"], true);
  // The named group comes before the ungrouped one, whose name is empty.
  EXPECT_EQ(list["groups"], Json::parse(R"([{"name": "Sky", "effects": ["Changed"]}, {"name": "", "effects": ["All", "Haze"]}])"));
  EXPECT_EQ(ok(e, "mask.effects", R"({"id": 1})")["current"], "All");
}

TEST_F(MaskEffects, ApplySetsTheCarriedSlidersAmountOnlyWhenCarriedInOneUndoStep) {
  set_masks(1, {mask(1, "Sky", "linear", R"({"exposure": -1, "dehaze": 20, "amount": 60})"),
                mask(2, "Face", "brush", R"({"clarity": 10, "amount": 70})")});
  // Haze carries only dehaze plus a brush size. Whole carries every slider, and with amount set it
  // carries the Amount too.
  ok(e, "mask.saveEffect", R"({"name": "Haze", "id": 1, "fields": ["dehaze"], "brush": {"size": 0.1}})");
  ok(e, "mask.saveEffect", R"({"name": "Whole", "id": 1, "amount": true})");

  // The reply reports how many masks changed and passes the effect's brush defaults back.
  Json r = ok(e, "mask.applyEffect", R"({"name": "Haze", "id": 2})");
  EXPECT_EQ(r["masks"], 1);
  EXPECT_DOUBLE_EQ(r["brush"]["size"].get<double>(), 0.1);
  develop::LocalAdjustments face = adjust(1, 1);
  EXPECT_EQ(face.dehaze, 20);
  EXPECT_EQ(face.clarity, 10);  // not carried: kept
  EXPECT_EQ(face.amount, 70);   // Amount not carried: kept

  // ids picks masks on the active photo, and "selected" also looks for masks with the same names
  // on the other selected photos. remember binds Whole to the brush tool, mask 2's kind.
  r = ok(e, "mask.applyEffect", R"({"name": "Whole", "ids": [2], "photos": "selected", "remember": true})");
  EXPECT_EQ(r["photos"], 1);  // photo 2 has no mask named "Face"
  face = adjust(1, 1);
  EXPECT_EQ(face.exposure, -1);
  // Carrying every slider sets each one from Sky's values, so clarity drops from 10 to 0 and
  // amount takes Sky's 60.
  EXPECT_EQ(face.clarity, 0);
  EXPECT_EQ(face.amount, 60);
  EXPECT_EQ(ok(e, "mask.effects")["toolEffects"], Json::parse(R"({"brush": "Whole"})"));
  // New brush masks now start from Whole's sliders, while other tools keep neutral values.
  EXPECT_EQ(effects::new_mask_sliders(e, "brush").exposure, -1);
  EXPECT_EQ(effects::new_mask_sliders(e, "radial"), develop::LocalAdjustments{});

  // Applied by Sky's id, the effect reaches the mask named "Sky" at index 0 on photo 2 and leaves
  // "Other" untouched.
  r = ok(e, "mask.applyEffect", R"({"name": "Haze", "id": 1, "photos": "selected"})");
  EXPECT_EQ(r["photos"], 2);
  EXPECT_EQ(adjust(2, 0).dehaze, 20);  // the other selected photo's "Sky"
  EXPECT_EQ(adjust(2, 1).dehaze, 0);
  ASSERT_TRUE(e.undo());  // one step takes back both photos
  EXPECT_EQ(adjust(2, 0).dehaze, 0);
  // The undo reaches back only to before the last apply, so photo 1 keeps the values from Whole.
  EXPECT_EQ(adjust(1, 0).amount, 60);
  EXPECT_EQ(adjust(1, 1).exposure, -1);

  EXPECT_EQ(error_of(e, "mask.applyEffect", R"({"name": "Haze"})"), "no mask selected (give `id`)");
  EXPECT_NE(error_of(e, "mask.applyEffect", R"({"name": "Haze", "ids": [1, "x"]})").find("`ids` must be a list of mask IDs"),
            std::string::npos);
  // With no masks left, "all" has nothing to target.
  set_masks(1, {});
  EXPECT_EQ(error_of(e, "mask.applyEffect", R"({"name": "Haze", "all": true})"), "no masks to apply the effect to");
}

TEST_F(MaskEffects, ManageRenameGroupsStarsAndToolEffects) {
  ok(e, "mask.saveEffect", R"({"name": "A", "id": 1})");
  // The radial tool is bound to A by name, and the rename below carries the binding over to B.
  ok(e, "mask.toolEffect", R"({"tool": "radial", "name": "A"})");
  EXPECT_EQ(ok(e, "mask.duplicateEffect", R"({"name": "A"})")["name"], "A copy");
  // A second duplicate of the same source takes the next numbered name.
  EXPECT_EQ(ok(e, "mask.duplicateEffect", R"({"name": "A"})")["name"], "A copy 2");
  ok(e, "mask.renameEffect", R"({"name": "A", "to": "B"})");
  ok(e, "mask.favoriteEffect", R"({"names": ["B", "A copy"]})");
  ok(e, "mask.favoriteEffect", R"({"name": "A copy"})");
  ok(e, "mask.setEffectGroup", R"({"names": ["B", "A copy 2"], "group": "G"})");
  Json list = ok(e, "mask.renameEffectGroup", R"({"group": "G", "to": "H"})");
  EXPECT_EQ(list["toolEffects"], Json::parse(R"({"radial": "B"})"));
  // A new radial mask starts with the radial tool's effect.
  set_masks(1, {});
  const Json added = ok(e, "mask.add", R"({"kind": "radial", "center": {"x": 0.5, "y": 0.5}, "rx": 0.2, "ry": 0.2})");
  // B's stored exposure is looked up so the new mask's starting value can be compared with it.
  const Json saved = ok(e, "mask.effects")["effects"];
  for (const Json& effect : saved) {
    if (effect["name"] == "B") {
      EXPECT_EQ(added["mask"]["adjust"]["exposure"], effect["adjust"]["exposure"]);
    }
  }
  // Names inside a group come in name order, so "A copy 2" precedes "B" even though B was saved
  // first.
  EXPECT_EQ(list["groups"][0], Json::parse(R"({"name": "H", "effects": ["A copy 2", "B"]})"));
  EXPECT_EQ(list["effects"][0]["favorite"], true);
  EXPECT_FALSE(list["effects"][1].contains("favorite"));
  // Deleting an effect also drops any tool binding to it, leaving an empty object.
  list = ok(e, "mask.deleteEffect", R"({"name": "B"})");
  EXPECT_EQ(list["toolEffects"], Json::object());
  // Renaming onto a name already in use is refused.
  EXPECT_EQ(error_of(e, "mask.renameEffect", R"({"name": "A copy", "to": "A copy 2"})"),
            "a mask effect named `A copy 2` already exists");
  EXPECT_EQ(error_of(e, "mask.deleteEffect", R"({"name": "B"})"), "no mask effect named `B`");
}

TEST_F(MaskEffects, ImportFoldersZipsAndDividersThenExportRoundTrip) {
  fs.put_dir("/p/Portrait");
  fs.put("/p/Portrait/Soften Skin.lrtemplate", kSoftenSkin);
  // The value table never closes, and the error names that innermost open table, whose brace is at
  // byte 27.
  fs.put("/p/Portrait/broken.lrtemplate", "s = { title = \"x\", value = { a = 1 ");
  fs.put("/p/sky.xmp", kCrsLocal);
  std::string pm_lr = kSoftenSkin;
  // 21 is the length of title = "Soften Skin". The renamed copy gives the zip a preset distinct
  // from the folder's.
  pm_lr.replace(pm_lr.find("title = \"Soften Skin\""), 21, "title = \"11 Sharpen\"");
  // The zip holds a divider and a preset in one folder, a text file that is neither, and an entry
  // with method 12 that cannot be read.
  fs.put("/p/bundle.zip", make_zip({{"Local/10 ----- DETAIL ----- 10.lrtemplate", kDivider, 8},
                                    {"Local/11 Sharpen.lrtemplate", pm_lr, 8},
                                    {"Local/readme.txt", "not a preset", 0},
                                    {"odd.pmeffect", "{}", 12}}));

  // dryRun reports what a real import would do but stores nothing.
  Json dry = ok(e, "mask.importEffects", R"({"paths": ["/p/Portrait", "/p/sky.xmp", "/p/bundle.zip"], "dryRun": true})");
  EXPECT_TRUE(ok(e, "mask.effects")["effects"].empty());
  Json r = ok(e, "mask.importEffects", R"({"paths": ["/p/Portrait", "/p/sky.xmp", "/p/bundle.zip"]})");
  EXPECT_EQ(r, dry);
  // Results follow the order of paths: folder, then XMP, then zip. The folder name gives the first
  // entry its group, and the preset after the zip's divider takes DETAIL.
  ASSERT_EQ(r["imported"].size(), 3u) << r.dump();
  EXPECT_EQ(r["imported"][0], Json::parse(R"({"name": "Soften Skin", "group": "Portrait",
      "file": "/p/Portrait/Soften Skin.lrtemplate", "unmapped": ["Brightness"]})"));
  EXPECT_EQ(r["imported"][1]["group"], "Landscape");
  EXPECT_EQ(r["imported"][2]["name"], "11 Sharpen");
  EXPECT_EQ(r["imported"][2]["group"], "DETAIL");
  EXPECT_EQ(r["dividers"], Json::parse(R"([{"name": "10 ----- DETAIL ----- 10", "group": "DETAIL",
      "file": "/p/bundle.zip/Local/10 ----- DETAIL ----- 10.lrtemplate"}])"));
  // readme.txt appears in neither list. Entries inside a zip are named by the archive path
  // followed by the entry path.
  ASSERT_EQ(r["failed"].size(), 2u);
  EXPECT_EQ(r["failed"][0], Json::parse(R"(["/p/Portrait/broken.lrtemplate", "unterminated table at byte 27"])"));
  EXPECT_EQ(r["failed"][1], Json::parse(R"(["/p/bundle.zip/odd.pmeffect", "odd.pmeffect: unsupported compression method 12"])"));

  ok(e, "mask.favoriteEffect", R"({"name": "Darken Sky"})");
  // All three effects are exported, the DETAIL filter keeps only "11 Sharpen", and an unknown
  // group is refused.
  EXPECT_EQ(ok(e, "mask.exportEffects", R"({"path": "/p/out.pmeffect"})")["count"], 3);
  EXPECT_EQ(ok(e, "mask.exportEffects", R"({"path": "/p/one.pmeffect", "group": "DETAIL"})")["count"], 1);
  EXPECT_EQ(error_of(e, "mask.exportEffects", R"({"path": "/p/none.pmeffect", "group": "Nope"})"), "no effect presets to export");
  EXPECT_NE(error_of(e, "mask.exportEffects", "{}").find("missing `path`"), std::string::npos);
  EXPECT_NE(error_of(e, "mask.importEffects", "{}").find("missing `path` / `paths`"), std::string::npos);
  // Captured after the star, so the round trip must keep favourites too.
  const Json before = ok(e, "mask.effects")["effects"];
  ok(e, "mask.deleteEffect", R"({"names": ["Soften Skin", "Darken Sky", "11 Sharpen"]})");
  r = ok(e, "mask.importEffects", R"({"path": "/p/out.pmeffect"})");
  // Brightness was kept in extra, so the export carries it and the reimport lists it as unmapped
  // again.
  EXPECT_EQ(r["imported"][0]["unmapped"], Json::parse(R"(["Brightness"])"));
  EXPECT_EQ(ok(e, "mask.effects")["effects"], before);
}

TEST(MaskEffectStore, EffectsAndToolEffectsSurviveReopening) {
  // One store is shared by two engines, so anything the second reads must have been written by the
  // first.
  auto store = std::make_shared<MemoryStore>();
  {
    Engine e;
    LibraryOptions demo;
    demo.demo = true;
    // The demo option seeds photos, giving photo 1 to put a mask on.
    ASSERT_TRUE(open_library(e, store, demo));
    ok(e, "library.select", R"({"ids": [1], "active": 1})");
    auto s = *develop::settings_from_json(e.catalog.photo(1)->develop);
    s.masks = {MaskEffects::mask(1, "Sky", "linear", R"({"exposure": 0.5})")};
    ASSERT_TRUE(commit_develop(e, "Masks", {{1, s}}));
    ok(e, "mask.saveEffect", R"({"name": "Lift", "id": 1, "group": "Mine"})");
    ok(e, "mask.toolEffect", R"({"tool": "linear", "name": "Lift"})");
    // The first engine is closed and then destroyed with its scope before the second one opens the
    // store.
    ASSERT_TRUE(close_library(e));
  }
  Engine again;
  // Default options do no demo seeding, so the effect and the tool binding can only come from the
  // store.
  ASSERT_TRUE(open_library(again, store, {}));
  Json list = ok(again, "mask.effects");
  ASSERT_EQ(list["effects"].size(), 1u);
  EXPECT_EQ(list["effects"][0]["name"], "Lift");
  EXPECT_EQ(list["effects"][0]["adjust"]["exposure"], 0.5);
  EXPECT_EQ(list["toolEffects"], Json::parse(R"({"linear": "Lift"})"));
}

}  // namespace
}  // namespace pm
