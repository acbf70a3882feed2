// The file-name template language: expansion for one photo, the safe-name
// rules and fallbacks, and the tag help that describes it.
#include <gtest/gtest.h>

#include "engine/commands/command.h"
#include "engine/naming/file_name_template.h"

namespace pm {
namespace {

// The sample photo is IMG_0042.CR3, captured 2026-01-14 05:58:48, as the help's `sample` text
// checked below states.
NamingFacts sample() { return sample_photo(); }

// Copies the sample and applies one edit, so each case states only what differs from it. A lambda
// without captures converts to this function pointer.
NamingFacts with(void (*edit)(NamingFacts&)) {
  NamingFacts f = sample_photo();
  edit(f);
  return f;
}

TEST(FileNameTemplate, ExpandsTagsForOnePhoto) {
  struct Case {
    const char* tmpl;
    NamingFacts photo;
    uint32_t seq;
    std::string expected;
  };
  // Each expected name ends in the photo's own extension, which expansion appends. A template that
  // expands to nothing, or only to blanks, falls back to the original name.
  const Case cases[] = {
      {"{date}_{name}", sample(), 1, "20260114_IMG_0042.CR3"},
      {"{filename}", sample(), 1, "IMG_0042.CR3"},
      {"Trip-{seq:3}", sample(), 7, "Trip-007.CR3"},
      {"Trip-{n:3}", sample(), 9, "Trip-009.CR3"},
      {"{seq:2}-{n}", sample(), 123, "123-123.CR3"},
      {"{num}", sample(), 1, "0042.CR3"},
      {"{num}", with([](NamingFacts& f) { f.file_name = "holiday.jpg"; }), 1, "holiday.jpg"},
      {"{typo}-{name}", sample(), 1, "{typo}-IMG_0042.CR3"},
      // Widths outside 1 to 9, arguments a tag doesn't take and unclosed or
      // nested braces stay as typed.
      {"{seq:0}{seq:10}{seq:x}{name:x}{date:}", sample(), 1, "{seq-0}{seq-10}{seq-x}{name-x}{date-}.CR3"},
      {"{{name}} {name", sample(), 1, "{IMG_0042} {name.CR3"},
      {"{camera}-{name}", sample(), 1, "-IMG_0042.CR3"},
      {"{camera}{title}", sample(), 1, "IMG_0042.CR3"},
      {"a/b:c", sample(), 1, "a-b-c.CR3"},
      {"/\\:*?\"<>|", sample(), 1, "---------.CR3"},
      {"a\x01" "b\x7f" "c\td", sample(), 1, "abcd.CR3"},
      {"   ", sample(), 1, "IMG_0042.CR3"},
      {"{date:%Y-%m-%d %H.%M.%S %B %b %y %% %Q %}", sample(), 1,
       "2026-01-14 05.58.48 January Jan 26 % %Q %.CR3"},
      {"{date}", with([](NamingFacts& f) { f.captured.reset(); f.imported = "2025-12-31T23:59:59"; }), 1,
       "20251231.CR3"},
      {"{date}", with([](NamingFacts& f) { f.captured = "not a date"; f.imported = "2025-12-31T23:59:59"; }), 1,
       "20251231.CR3"},
      // The wall-clock time the text states; a date that doesn't exist doesn't read.
      {"{date:%H%M%S}", with([](NamingFacts& f) { f.captured = "2024-02-29T23:59:59.5-08:00"; }), 1, "235959.CR3"},
      {"{date}", with([](NamingFacts& f) { f.captured = "2026-02-29T10:00:00"; f.imported = "2026-03-01T00:00:00"; }),
       1, "20260301.CR3"},
      {"{ext}_{name}", sample(), 1, "CR3_IMG_0042.CR3"},
      {"{folder}/{name}", with([](NamingFacts& f) { f.folder = "Trip"; }), 1, "Trip-IMG_0042.CR3"},
      {"{camera} {lens} {iso} {rating} {title} {creator}",
       with([](NamingFacts& f) {
         f.camera = "Cam X1";
         f.lens = "24mm";
         f.iso = 400;
         f.rating = 3;
         f.title = "Dawn";
         f.creator = "Ann";
       }),
       1, "Cam X1 24mm 400 3 Dawn Ann.CR3"},
      // Without an extension nothing is added, and "." would name the folder itself.
      {".", with([](NamingFacts& f) { f.file_name = "README"; }), 1, "README"},
      {"{camera}", with([](NamingFacts& f) { f.file_name = ".CR3"; }), 1, ".CR3"},
      {"{camera}", with([](NamingFacts& f) { f.file_name = "a:b.CR3"; }), 1, "a-b.CR3"},
  };
  // The template is streamed so that a failing case names itself.
  for (const Case& c : cases)
    EXPECT_EQ(expand_file_name(std::string_view(c.tmpl), c.photo, c.seq), c.expected) << c.tmpl;
  // The explicit length keeps the embedded NUL that a plain C string would cut off. The NUL is
  // dropped like the other control characters, which gives "ab".
  EXPECT_EQ(expand_file_name(std::string_view("a\0b", 3), sample(), 1), "ab.CR3");
}

TEST(FileNameTemplate, ExportGivesItsOwnExtension) {
  // A given extension replaces .CR3 on the result, while {ext} still expands to the source's CR3.
  EXPECT_EQ(expand_file_name("{name}-{ext}", sample(), 1, "jpg"), "IMG_0042-CR3.jpg");
  // An empty template falls back to the stem IMG_0042 with the new extension.
  EXPECT_EQ(expand_file_name("", sample(), 1, "jpg"), "IMG_0042.jpg");
  // A name that is only ".CR3" is kept whole as the stem, so the export extension comes after it.
  EXPECT_EQ(expand_file_name("{camera}", with([](NamingFacts& f) { f.file_name = ".CR3"; }), 1, "tif"), ".CR3.tif");
}

TEST(FileNameTemplate, TagHelpMatchesTheExpander) {
  Engine e;
  auto r = execute(e, "photo.renameTokens", Json::object());
  ASSERT_TRUE(r.ok());
  const Json& help = r.value();
  std::vector<std::string> tags, aliases;
  for (const Json& t : help["tokens"]) {
    tags.push_back(t["tag"]);
    for (const Json& a : t["aliases"]) aliases.push_back(a);
    // Each tag typed alone on the sample photo gives its example, and so does its alias.
    const std::string example = t["example"];
    // An empty example means the tag expands to nothing on the sample, as {camera} does, so the
    // fallback name is expected.
    const std::string expected = example.empty() ? "IMG_0042.CR3" : example + ".CR3";
    EXPECT_EQ(expand_file_name(t["tag"].get<std::string>(), sample_photo(), 1), expected) << t["tag"];
    for (const Json& a : t["aliases"]) EXPECT_EQ(expand_file_name(a.get<std::string>(), sample_photo(), 1), expected);
  }
  // The help lists its tags in this order. Aliases are gathered in order across all tokens, so {n}
  // and {n:3} belong to {seq} and {seq:3}.
  EXPECT_EQ(tags, (std::vector<std::string>{"{name}", "{num}", "{seq}", "{seq:3}", "{date}", "{date:%Y%m%d_%H%M%S}",
                                            "{folder}", "{camera}", "{lens}", "{iso}", "{rating}", "{title}",
                                            "{creator}", "{ext}"}));
  EXPECT_EQ(aliases, (std::vector<std::string>{"{filename}", "{n}", "{n:3}"}));
  // Index 1 is {num}, 3 is {seq:3} (sequence 1 padded to three digits) and 5 is the formatted date
  // of the sample capture.
  EXPECT_EQ(help["tokens"][1]["meaning"], "The number at the end of the original name (IMG_0042 → 0042)");
  EXPECT_EQ(help["tokens"][1]["example"], "0042");
  EXPECT_EQ(help["tokens"][3]["example"], "001");
  EXPECT_EQ(help["tokens"][5]["example"], "20260114_055848");

  std::string directives;
  for (const Json& d : help["dateDirectives"]) directives += d["directive"].get<std::string>();
  // The directives are joined in listed order, so index 3 below is %B.
  EXPECT_EQ(directives, "%Y%y%m%B%b%d%H%M%S%%");
  EXPECT_EQ(help["dateDirectives"][3]["meaning"], "month name (January)");
  ASSERT_EQ(help["notes"].size(), 6u);
  EXPECT_EQ(help["notes"][4], "Unknown tags stay as typed — check the preview for a {typo}.");
  EXPECT_EQ(help["notes"][5],
            "Characters not allowed in file names (/ \\ : * ? \" < > |) become -; an existing name gets -1, -2….");
  EXPECT_EQ(help["sample"], "IMG_0042.CR3, captured 2026-01-14 05:58:48");
  // Asking for the help adds nothing to the journal.
  EXPECT_TRUE(e.journal.empty());
}

}  // namespace
}  // namespace pm
