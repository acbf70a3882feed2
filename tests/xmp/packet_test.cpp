/*
 * Checks sidecar file names and the packet that build_packet writes from the full_content fixture.
 * Name cases cover stem and full naming, extra dots, backslash paths and the refusal for virtual
 * copies. Packet cases pin the exact head and tail, the escaping, the dropped characters and the
 * property order, then read the packet back with read_sidecar. Outside the Emscripten build,
 * exiftool reads the packet independently: it must validate, and every XMP tag it reports must
 * match the expected table, with none left unchecked.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "meta/xml_tree.h"
#include "xmp/packet.h"
#include "xmp/sidecar_name.h"
#include "xmp/sidecar_read.h"
#include "xmp_fixtures.h"

using namespace pm::xmp;

TEST(SidecarName, StemFullPairAndVirtualCopy) {
  struct Case {
    SidecarSubject photo;
    SidecarNaming naming;
    std::string expected;
  };
  // The fourth flag makes stem naming keep the extension (IMG_0001.JPG.xmp), which the same photo
  // without it loses; archive.tar.gz drops only its last extension, the dot in p.d is not taken as
  // one, and a backslash counts as a separator.
  const Case cases[] = {
      {{"/p/IMG_0001.CR3", "IMG_0001.CR3", false, false}, SidecarNaming::stem, "/p/IMG_0001.xmp"},
      {{"/p/IMG_0001.JPG", "IMG_0001.JPG", false, true}, SidecarNaming::stem, "/p/IMG_0001.JPG.xmp"},
      {{"/p/IMG_0001.JPG", "IMG_0001.JPG", false, false}, SidecarNaming::stem, "/p/IMG_0001.xmp"},
      {{"/p/IMG_0001.CR3", "IMG_0001.CR3", false, false}, SidecarNaming::full, "/p/IMG_0001.CR3.xmp"},
      {{"/p.d/archive.tar.gz", "x", false, false}, SidecarNaming::stem, "/p.d/archive.tar.xmp"},
      {{"/p.d/noext", "x", false, false}, SidecarNaming::stem, "/p.d/noext.xmp"},
      {{"C:\\p\\a.NEF", "x", false, false}, SidecarNaming::stem, "C:\\p\\a.xmp"},
  };
  for (const Case& c : cases) {
    auto path = sidecar_path(c.photo, c.naming);
    ASSERT_TRUE(path.ok()) << c.photo.path;
    EXPECT_EQ(*path, c.expected);
  }
  // Called with the naming argument left out; the third flag set makes it refuse, with a message
  // built from the second field.
  auto copy = sidecar_path({"/p/IMG_0001.CR3", "IMG_0001 (copy 1)", true, false});
  ASSERT_FALSE(copy.ok());
  EXPECT_EQ(copy.error().text, "IMG_0001 (copy 1) is a virtual copy: its settings live only in the library");
}

TEST(Packet, BeginsAndEndsAsSpecifiedWithValuesEscapedAndInvalidCharactersDropped) {
  std::string p = build_packet(full_content());
  // The xpacket header, xmpmeta and rdf:RDF each sit on their own line, then the first
  // description's namespace declarations start with dc on an indented line.
  const std::string head =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Velkor Pellatra\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\"\n    xmlns:dc=";
  // The last property written is the Flash struct, closed just before the description.
  const std::string tail = "   </exif:Flash>\n  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
  EXPECT_EQ(p.substr(0, head.size()), head);
  ASSERT_GE(p.size(), tail.size());
  EXPECT_EQ(p.substr(p.size() - tail.size()), tail);
  // In a double-quoted attribute <, >, & and " are escaped, while the single quotes stay as they
  // are.
  EXPECT_NE(p.find("tiff:Model=\"EOS R5 &lt;&quot;Mark&quot; &amp; 'II'&gt;\""), std::string::npos);
  EXPECT_NE(p.find("<rdf:li xml:lang=\"x-default\">Title with a  control, a tab\tand  a non-character</rdf:li>"),
            std::string::npos);
  // No 0x01 byte and no crs property or namespace may reach the packet.
  EXPECT_EQ(p.find('\x01'), std::string::npos);
  EXPECT_EQ(p.find("skipped"), std::string::npos);  // an own element whose name is no XML name
  EXPECT_EQ(p.find("crs"), std::string::npos);
  // Attributes first, in the fixed order, then the own elements before the arrays.
  EXPECT_LT(p.find("tiff:Make="), p.find("xmp:Rating="));
  EXPECT_LT(p.find("xmpRights:WebStatement="), p.find("exif:GPSLatitude="));
  EXPECT_LT(p.find("<pm:settings>"), p.find("<pm:flag>"));
  EXPECT_LT(p.find("<pm:location>"), p.find("<dc:title>"));
  EXPECT_LT(p.find("<mwg-rs:Regions"), p.find("<exif:Flash"));

  // Our own reader gets back what was written.
  auto back = read_sidecar(p);
  ASSERT_TRUE(back.ok()) << back.error().text;
  EXPECT_EQ(back->meta.model, full_content().meta.model);
  // The newline, & and < come back as plain text.
  EXPECT_EQ(back->meta.description, "Line one\nline two & <three>");
  EXPECT_EQ(back->meta.rating, 4);
  EXPECT_EQ(back->own.at("flag"), "pick");
  ASSERT_TRUE(back->settings);
  EXPECT_EQ(back->settings->light.exposure, 0.5);
  EXPECT_FALSE(back->from_camera_raw);
  // Altitude reads back as -12.5, while exiftool below reports 12.5 with GPSAltitudeRef 1, below
  // sea level.
  ASSERT_TRUE(back->meta.gps && back->meta.gps->altitude);
  EXPECT_NEAR(back->meta.gps->latitude, 47.3769, 1e-9);
  EXPECT_NEAR(*back->meta.gps->altitude, -12.5, 1e-9);
}

#ifndef __EMSCRIPTEN__
namespace {
// Runs a shell command and returns its standard output, or an empty string when popen fails.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* f = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
  }
  return out;
}
}  // namespace

// exiftool is an independent reader: every property written must come back
// with the value written.
TEST(Packet, ExiftoolReadsBackEveryPropertyWritten) {
  // command -v prints nothing when the tool is absent, so the test is skipped rather than failed.
  if (run("command -v exiftool").empty()) GTEST_SKIP() << "exiftool is not installed";
  // The process id in the name keeps concurrent runs apart.
  auto file = std::filesystem::temp_directory_path() / ("pm_xmp_oracle_" + std::to_string(::getpid()) + ".xmp");
  std::ofstream(file, std::ios::binary) << build_packet(full_content());
  EXPECT_EQ(run("exiftool -validate -warning -a -s3 '" + file.string() + "'"), "OK\n");
  // -X prints RDF/XML with each tag's group in its namespace, and -n prints raw values, hence 6
  // for the orientation and 0.004 for the exposure time.
  std::string x = run("exiftool -X -n '" + file.string() + "'");
  // Removed before any assertion, so a failed parse leaves no file behind.
  std::filesystem::remove(file);
  auto tree = pm::meta::parse_xml(x);
  ASSERT_TRUE(tree.ok()) << x;
  // "group:Tag" → value, list items joined with "|".
  std::map<std::string, std::string> got;
  // Depth-first walk to every Description, whose children are the tags.
  std::vector<const pm::meta::XmlNode*> todo{&tree.value()};
  while (!todo.empty()) {
    const pm::meta::XmlNode* n = todo.back();
    todo.pop_back();
    if (n->name == "Description") {
      for (const pm::meta::XmlNode& c : n->children) {
        std::string group = c.ns.substr(0, c.ns.size() - 5);  // ".../XMP/XMP-tiff/1.0/" → group
        group = group.substr(group.rfind('/') + 1);
        // A plain tag keeps its text; a list tag's container items are joined with "|", giving "A.
        // Photographer|B. Assistant" for the creators.
        std::string value = c.children.empty() ? c.text : "";
        for (const pm::meta::XmlNode& bag : c.children)
          for (const pm::meta::XmlNode& li : bag.children) value += (value.empty() ? "" : "|") + li.text;
        got[group + ":" + c.name] = value;
      }
      continue;
    }
    for (const auto& c : n->children) todo.push_back(&c);
  }
  // Values in exiftool's raw form: colon-separated dates, booleans as True or False, list items
  // joined as above.
  const std::map<std::string, std::string> expected = {
      {"XMP-x:XMPToolkit", "Velkor Pellatra"},
      {"XMP-tiff:Make", "Canon"},
      {"XMP-tiff:Model", "EOS R5 <\"Mark\" & 'II'>"},
      {"XMP-tiff:Orientation", "6"},
      {"XMP-tiff:ImageWidth", "8192"},
      {"XMP-tiff:ImageHeight", "5464"},
      {"XMP-xmp:CreatorTool", "Firmware 1.8"},
      {"XMP-xmp:Rating", "4"},
      {"XMP-xmp:Label", "Red"},
      {"XMP-exif:DateTimeOriginal", "2024:05:17 14:03:09.250+02:00"},
      {"XMP-photoshop:DateCreated", "2024:05:17 14:03:09.250+02:00"},
      {"XMP-exif:ExposureTime", "0.004"},
      {"XMP-exif:FNumber", "5.6"},
      {"XMP-exif:FocalLength", "85"},
      {"XMP-exif:FocalLengthIn35mmFormat", "85"},
      {"XMP-exif:ExposureCompensation", "-0.7"},
      {"XMP-exif:ExposureProgram", "3"},
      {"XMP-exif:MeteringMode", "5"},
      {"XMP-exif:WhiteBalance", "1"},
      {"XMP-exifEX:SerialNumber", "012345"},
      {"XMP-exifEX:LensMake", "Canon"},
      {"XMP-exifEX:LensModel", "RF85mm F1.2 L USM"},
      {"XMP-exifEX:LensSerialNumber", "9876"},
      {"XMP-exifEX:LensInfo", "85 85 1.2 1.2"},
      {"XMP-iptcCore:Location", "Old Harbour"},
      {"XMP-photoshop:City", "Zürich"},
      {"XMP-photoshop:State", "ZH"},
      {"XMP-photoshop:Country", "Switzerland"},
      {"XMP-xmpRights:Marked", "True"},
      {"XMP-xmpRights:WebStatement", "https://example.org/licence?a=1&b=2"},
      {"XMP-xmpRights:UsageTerms", "No reuse"},
      {"XMP-exif:GPSLatitude", "47.3769"},
      {"XMP-exif:GPSLongitude", "-8.5417"},
      {"XMP-exif:GPSAltitude", "12.5"},
      {"XMP-exif:GPSAltitudeRef", "1"},
      {"XMP-exif:ISO", "400"},
      {"XMP-exif:FlashFired", "True"},
      {"XMP-exif:FlashReturn", "0"},
      {"XMP-exif:FlashMode", "3"},
      {"XMP-exif:FlashFunction", "False"},
      {"XMP-exif:FlashRedEyeMode", "True"},
      {"XMP-pm:Settings", R"({"version":1,"process":2,"light":{"exposure":0.5}})"},
      {"XMP-pm:Flag", "pick"},
      {"XMP-pm:Location", R"({"city":"Zürich"})"},
      {"XMP-dc:Title", "Title with a  control, a tab\tand  a non-character"},
      {"XMP-dc:Description", "Line one\nline two & <three>"},
      {"XMP-iptcCore:AltTextAccessibility", "Alt text"},
      {"XMP-iptcCore:ExtDescrAccessibility", "Extended description"},
      {"XMP-dc:Rights", "© 2024 A. Photographer"},
      {"XMP-dc:Creator", "A. Photographer|B. Assistant"},
      {"XMP-dc:Subject", "harbour|boats & ships"},
      {"XMP-lr:HierarchicalSubject", "Places|Switzerland|Zürich"},
      {"XMP-mwg-rs:RegionAppliedToDimensionsW", "8192"},
      {"XMP-mwg-rs:RegionAppliedToDimensionsH", "5464"},
      {"XMP-mwg-rs:RegionAppliedToDimensionsUnit", "pixel"},
      {"XMP-mwg-rs:RegionType", "Face"},
      {"XMP-mwg-rs:RegionName", "Ann"},
      {"XMP-mwg-rs:RegionAreaX", "0.25"},
      {"XMP-mwg-rs:RegionAreaY", "0.5"},
      {"XMP-mwg-rs:RegionAreaW", "0.1"},
      {"XMP-mwg-rs:RegionAreaH", "0.2"},
      {"XMP-mwg-rs:RegionAreaUnit", "normalized"},
  };
  for (const auto& [tag, value] : expected) {
    auto it = got.find(tag);
    ASSERT_NE(it, got.end()) << tag << " missing from exiftool's reading";
    EXPECT_EQ(it->second, value) << tag;
  }
  // Nothing written that the table above does not check.
  for (const auto& [tag, value] : got) {
    // Tags outside XMP groups pass; every XMP one must be in the table.
    EXPECT_TRUE(tag.rfind("XMP-", 0) != 0 || expected.count(tag)) << tag << " written but not checked";
  }
}
#endif
