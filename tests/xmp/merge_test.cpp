/*
 * Checks merge_packet, which writes this program's properties into an existing XMP sidecar.
 * Foreign properties keep their exact bytes, while owned ones are removed wherever they were and
 * written once in an rdf:Description of their own. A prefix already bound to another namespace is
 * renamed for ours, and merging the result again gives the same text. Reading merged text back
 * with read_sidecar must yield our values, and input that is not XMP must fail with a fixed
 * message prefix.
 */
#include <gtest/gtest.h>

#include "../codecs/test_files.h"
#include "xmp/merge.h"
#include "xmp/sidecar_read.h"
#include "xmp_fixtures.h"

using namespace pm::xmp;

namespace {

// Another application's sidecar: its develop settings and edit history, a
// namespace of its own bound to "pm", and properties this program owns
// (rating, title) that must be replaced rather than doubled.
const char* kForeign =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\r\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Other XMP Core 7.0\">\r\n"
    "   <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\r\n"
    "      <rdf:Description rdf:about=\"\"\r\n"
    "            xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\r\n"
    "            xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\"\r\n"
    "            xmlns:stEvt=\"http://ns.adobe.com/xap/1.0/sType/ResourceEvent#\"\r\n"
    "            xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\r\n"
    "            xmlns:pm='http://example.com/pixel-magic/'\r\n"
    "            xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\r\n"
    "            xmp:Rating = '1'\r\n"
    "            xmp:ModifyDate=\"2023-01-02T03:04:05\"\r\n"
    "            crs:Version=\"15.0\"\r\n"
    "            crs:Exposure2012=\"+0.35\"\r\n"
    "            crs:Look_Amount=\"&amp;&#x41;\"\r\n"
    "            pm:settings=\"{&quot;foreign&quot;:true}\">\r\n"
    "         <xmpMM:History>\r\n"
    "            <rdf:Seq>\r\n"
    "               <rdf:li rdf:parseType=\"Resource\">\r\n"
    "                  <stEvt:action>saved</stEvt:action>\r\n"
    "                  <stEvt:when>2023-01-02T03:04:05</stEvt:when>\r\n"
    "               </rdf:li>\r\n"
    "            </rdf:Seq>\r\n"
    "         </xmpMM:History>\r\n"
    "         <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Old title</rdf:li></rdf:Alt></dc:title>\r\n"
    "         <pm:flag>foreign flag</pm:flag>\r\n"
    "         <crs:ToneCurvePV2012>\r\n"
    "            <rdf:Seq>\r\n"
    "               <rdf:li>0, 0</rdf:li>\r\n"
    "               <rdf:li>255, 255</rdf:li>\r\n"
    "            </rdf:Seq>\r\n"
    "         </crs:ToneCurvePV2012>\r\n"
    "      </rdf:Description>\r\n"
    "      <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Label=\"Blue\"/>\r\n"
    "   </rdf:RDF>\r\n"
    "</x:xmpmeta>\r\n"
    "<?xpacket end=\"w\"?>";

// Counts hits that may overlap, since each search restarts one byte past the last hit, not past
// its end.
size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(Merge, ForeignPropertiesStayByteForByteAndOwnedOnesAreReplaced) {
  PacketContent c = full_content();
  auto merged = merge_packet(kForeign, c);
  ASSERT_TRUE(merged.ok()) << merged.error().text;
  const std::string& m = *merged;

  // What remains of the foreign sidecar once the owned properties (and the
  // description holding nothing else) are cut, byte for byte, around our block.
  std::string foreign = kForeign;
  // Erases the first occurrence; an ASSERT inside this void lambda ends only the lambda, so the
  // test is marked failed yet still reaches the comparison below.
  auto cut = [&](const std::string& what) {
    size_t at = foreign.find(what);
    ASSERT_NE(at, std::string::npos) << what;
    foreign.erase(at, what.size());
  };
  // The owned rating goes with its line break and indentation, the title with its whole line, and
  // the second description entirely, since the label was its only property.
  cut("\r\n            xmp:Rating = '1'");
  cut("         <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Old title</rdf:li></rdf:Alt></dc:title>\r\n");
  cut("      <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Label=\"Blue\"/>\r\n");
  // The new block is written with two-space indentation and LF endings, unlike the CRLF foreign
  // text, so this prefix finds its start and the first closing description line in that style
  // after it marks its end.
  size_t block = m.find("  <rdf:Description rdf:about=\"\"\n    xmlns:dc=");
  ASSERT_NE(block, std::string::npos);
  size_t block_end = m.find("  </rdf:Description>\n", block) + std::string("  </rdf:Description>\n").size();
  // Splicing out the block must leave exactly the trimmed foreign text, and what follows the block
  // is only the closing rdf:RDF, xmpmeta and trailer.
  EXPECT_EQ(m.substr(0, block) + m.substr(block_end), foreign);
  EXPECT_EQ(m.substr(block_end), "   </rdf:RDF>\r\n</x:xmpmeta>\r\n<?xpacket end=\"w\"?>");

  EXPECT_EQ(count(m, "xmp:Rating"), 1u);
  // Two matches for "dc:title>" are the opening and closing tags of a single title element.
  EXPECT_EQ(count(m, "dc:title>"), 2u);
  EXPECT_EQ(count(m, "Label="), 1u);
  // Our namespace takes another prefix, since "pm" means another one here.
  EXPECT_NE(m.find("xmlns:pm1=\"http://ns.velkor-pellatra.org/photonmill/1.0/\""), std::string::npos);
  // Elements in the block use the renamed prefix too.
  EXPECT_NE(m.find("<pm1:settings>"), std::string::npos);

  // Saving again gives the same file.
  auto again = merge_packet(m, c);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, m);

  // Reading back takes our settings, never the foreign pm:settings.
  auto read = read_sidecar(m);
  ASSERT_TRUE(read.ok()) << read.error().text;
  ASSERT_TRUE(read->settings);
  EXPECT_FALSE(read->from_camera_raw);
  // 0.5 comes from our settings, not from the +0.35 of crs:Exposure2012 still in the file, and the
  // flag is ours, not the foreign pm:flag.
  EXPECT_EQ(read->settings->light.exposure, 0.5);
  EXPECT_EQ(read->own.at("flag"), "pick");
  EXPECT_EQ(read->meta.rating, 4);
  EXPECT_EQ(read->meta.label, "Red");
}

TEST(Merge, OwnPacketMergesIntoItselfAndNonXmpIsRefused) {
  PacketContent c = full_content();
  // A packet built from scratch, merged with the same content, comes back byte for byte.
  std::string packet = build_packet(c);
  auto same = merge_packet(packet, c);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(*same, packet);

  PacketContent changed = c;
  changed.meta.rating = 2;
  changed.meta.title.reset();
  // Lowering the rating and dropping the title must equal a fresh build from the changed content,
  // so no owned property lingers from the old packet.
  auto updated = merge_packet(packet, changed);
  ASSERT_TRUE(updated.ok());
  EXPECT_EQ(*updated, build_packet(changed));

  // Empty text, text that is not XML, mismatched tags and an xmpmeta without rdf:RDF;
  // rfind(prefix, 0) == 0 checks that the message starts with the prefix.
  for (const char* bad : {"", "not xml", "<a><b></a>", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>"}) {
    auto r = merge_packet(bad, c);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().text.rfind("the sidecar is not valid XMP: ", 0), 0u) << r.error().text;
  }
}

// Sidecars of other programs, and one whose rdf:RDF closes on the line it
// opens: each keeps its foreign properties, and saving twice gives the same file.
TEST(Merge, RealSidecarsMergeTheSameWayTwice) {
  // Pairs of trace label and sidecar text; the two inline sidecars always run, the files only when
  // the test data is present.
  std::vector<std::pair<std::string, std::string>> sidecars = {
      {"one line",
       "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
       "<rdf:Description rdf:about='' xmlns:a='http://a.example/' a:b='1'/></rdf:RDF></x:xmpmeta>"},
      // A prefix bound to another namespace only inside a property the merge
      // replaces: once that property is gone the prefix is free again.
      {"prefix freed by a replaced property",
       "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
       "<rdf:Description rdf:about='' xmlns:a='http://a.example/' xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
       "<a:b>1</a:b>\n"
       "<dc:subject><rdf:Bag xmlns:xmp='urn:not-xmp'><rdf:li>k</rdf:li></rdf:Bag></dc:subject>\n"
       "</rdf:Description>\n</rdf:RDF></x:xmpmeta>\n"}};
  if (have_test_data())
    for (const char* name : {"debian-tracker-miners/areas.xmp", "debian-tracker-miners/nb282393.xmp",
                             "github-metadata-extractor-images/xmp/digikam-example.xmp",
                             "github-metadata-extractor-images/xmp/exiftool-9.74-example.xmp", "debian-exempi/test1.xmp"}) {
      auto bytes = read_test_file(kTestData + name);
      sidecars.emplace_back(name, std::string(bytes.begin(), bytes.end()));
    }
  PacketContent c = full_content();
  for (const auto& [name, text] : sidecars) {
    SCOPED_TRACE(name);
    auto once = merge_packet(text, c);
    ASSERT_TRUE(once.ok()) << once.error().text;
    auto twice = merge_packet(*once, c);
    ASSERT_TRUE(twice.ok());
    EXPECT_EQ(*twice, *once);
    auto read = read_sidecar(*once);
    ASSERT_TRUE(read.ok()) << read.error().text;
    // The same title the packet test finds written, whatever title the file held before the merge.
    EXPECT_EQ(read->meta.title, "Title with a  control, a tab\tand  a non-character");
    EXPECT_EQ(read->meta.keywords, c.meta.keywords);
  }
  // The one-line sidecar's foreign attribute keeps its single quotes.
  EXPECT_NE(merge_packet(sidecars[0].second, c)->find("a:b='1'"), std::string::npos);
}
