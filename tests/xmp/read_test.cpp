/*
 * Tests read_sidecar on sidecars built in place and on sample files. The table cases show how crs
 * properties turn into DevelopSettings (tone values, curves, masks, retouch spots, codes and crop)
 * and which names are reported as unmapped. The white balance case moves a custom temperature onto
 * the relative scale through mireds. Our own settings under our namespace win over crs, pm bound
 * to another namespace is ignored, DTD entities are never expanded and oversize input fails. The
 * last test parses XMP from sample JPEGs independently and requires each crs name to be applied,
 * bookkeeping, or reported.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "../codecs/test_files.h"
#include "meta/metadata.h"
#include "meta/xml_tree.h"
#include "xmp/crs_mapping.h"
#include "xmp/sidecar_read.h"
#include "xmp/xml_scan.h"

using namespace pm::xmp;
using pm::develop::DevelopSettings;

namespace {

// Wraps attributes and elements in xmpmeta, rdf:RDF and one rdf:Description with the crs, xmp and
// dc prefixes bound; the prolog goes first, where a DOCTYPE can sit. Any other prefix needs its
// own xmlns among the attributes.
std::string sidecar(const std::string& attributes, const std::string& elements = "", const std::string& prolog = "") {
  return prolog +
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" "
         "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" " +
         attributes + ">" + elements + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// crs:<name> holding an rdf:Seq with one rdf:li per item, so seq("ToneCurve", {"0, 255"}) gives a
// single point.
std::string seq(const std::string& name, std::initializer_list<const char*> items) {
  std::string s = "<crs:" + name + "><rdf:Seq>";
  for (const char* i : items) s += std::string("<rdf:li>") + i + "</rdf:li>";
  return s + "</rdf:Seq></crs:" + name + ">";
}

}  // namespace

// The documented mapping examples, and the conversions with a rule of their own.
TEST(CrsMapping, TableOfCases) {
  // check inspects the settings read; unmapped is the exact list, in order, that the reader must
  // report.
  struct Case {
    const char* what;
    std::string attributes, elements;
    std::function<void(const DevelopSettings&)> check;
    std::vector<std::string> unmapped;
  };
  // One correction with a gradient mask and a mask of a kind unknown to the reader: the gradient
  // is kept and the unknown mask reported.
  const std::string gradient_correction =
      "<crs:MaskGroupBasedCorrections><rdf:Seq><rdf:li><rdf:Description crs:What=\"Correction\" "
      "crs:CorrectionAmount=\"1\" crs:CorrectionActive=\"true\" crs:CorrectionName=\"Sky\" "
      "crs:LocalExposure2012=\"0.25\" crs:LocalContrast2012=\"-0.1\" crs:LocalToningHue=\"40\">"
      "<crs:CorrectionMasks><rdf:Seq><rdf:li crs:What=\"Mask/Gradient\" crs:MaskValue=\"1\" crs:ZeroX=\"0.5\" "
      "crs:ZeroY=\"0.6\" crs:FullX=\"0.5\" crs:FullY=\"0.1\"/><rdf:li crs:What=\"Mask/Somethingnew\"/>"
      "</rdf:Seq></crs:CorrectionMasks></rdf:Description></rdf:li></rdf:Seq></crs:MaskGroupBasedCorrections>";
  const Case cases[] = {
      {"legacy tone",
       "crs:Version=\"6.7\" crs:ProcessVersion=\"5.7\" crs:HasCrop=\"False\" crs:Exposure=\"0.5\" crs:Contrast=\"25\" "
       "crs:Brightness=\"50\" crs:Shadows=\"5\" crs:HighlightRecovery=\"30\" crs:FillLight=\"12\" crs:Clarity=\"15\"",
       "<crs:Look><rdf:Description crs:Name=\"Vivid\" crs:Amount=\"1\"/></crs:Look>",
       [](const DevelopSettings& s) {
         // Process 5.7: exposure is taken as is, HighlightRecovery 30 becomes highlights -30 and
         // FillLight 12 becomes shadows 12, while Contrast, Brightness and the legacy Shadows
         // leave contrast, whites and blacks at 0.
         EXPECT_EQ(s.light.exposure, 0.5);
         EXPECT_EQ(s.light.contrast, 0);
         EXPECT_EQ(s.light.whites, 0);
         EXPECT_EQ(s.light.blacks, 0);
         EXPECT_EQ(s.light.highlights, -30);
         EXPECT_EQ(s.light.shadows, 12);
         EXPECT_EQ(s.effects.clarity, 15);
         // HasCrop False yields the default rectangle.
         EXPECT_EQ(s.crop.rect, pm::develop::CropRect{});
       },
       {"Look"}},
      {"process 2012 with curves; legacy names beside it are not applied",
       "crs:Exposure2012=\"+1.50\" crs:Contrast2012=\"20\" crs:Shadows=\"30\" crs:Clarity2012=\"500\" "
       "crs:ToneCurveName2012=\"Custom\"",
       seq("ToneCurvePV2012", {"0, 0", "128, 140", "255, 255"}) + seq("ToneCurvePV2012Red", {"0, 10", "300, nan"}) +
           seq("ToneCurve", {"0, 255"}),
       [](const DevelopSettings& s) {
         // "+1.50" parses to 1.5; only the legacy Shadows is reported, while the legacy ToneCurve
         // beside the 2012 curve is neither applied nor listed.
         EXPECT_EQ(s.light.exposure, 1.5);
         EXPECT_EQ(s.light.contrast, 20);
         EXPECT_EQ(s.light.blacks, 0);
         EXPECT_EQ(s.effects.clarity, 100);  // the control's clamp
         ASSERT_EQ(s.curve.master.size(), 3u);
         EXPECT_EQ(s.curve.master[0], (std::array<double, 2>{0, 0}));
         // Points are scaled by 1/255: 128/255 = 0.50196, 140/255 = 0.54902, and 255 becomes 1.
         EXPECT_NEAR(s.curve.master[1][0], 0.50196, 1e-5);
         EXPECT_NEAR(s.curve.master[1][1], 0.54902, 1e-5);
         EXPECT_EQ(s.curve.master[2], (std::array<double, 2>{1, 1}));
         ASSERT_EQ(s.curve.red.size(), 1u);  // the NaN point is ignored
         // The kept red point is (0, 10), so its output is 10/255.
         EXPECT_NEAR(s.curve.red[0][1], 10 / 255.0, 1e-12);
       },
       {"Shadows"}},
      {"local exposure and an unknown mask", "crs:Version=\"15.0\"", gradient_correction,
       [](const DevelopSettings& s) {
         ASSERT_EQ(s.masks.size(), 1u);
         const pm::Json& m = s.masks[0];
         // Exposure 0.25 is read as 1.0, contrast -0.1 as -10 and CorrectionAmount 1 as amount
         // 100, while the hue 40 is kept.
         EXPECT_EQ(m["name"], "Sky");
         EXPECT_EQ(m["adjust"]["exposure"], 1.0);
         EXPECT_NEAR(m["adjust"]["contrast"].get<double>(), -10, 1e-9);
         EXPECT_EQ(m["adjust"]["color_hue"], 40.0);
         EXPECT_EQ(m["adjust"]["amount"], 100.0);
         ASSERT_EQ(m["components"].size(), 1u);
         // ZeroY 0.6 and FullY 0.1 become end and start: the linear shape runs from the
         // full-effect point to the zero point.
         EXPECT_EQ(m["components"][0]["shape"]["kind"], "linear");
         EXPECT_EQ(m["components"][0]["shape"]["start"]["y"], 0.1);
         EXPECT_EQ(m["components"][0]["shape"]["end"]["y"], 0.6);
       },
       {"MaskGroupBasedCorrections (unknown mask)"}},
      {"retouch areas, with SourceX/SourceY or OffsetX/OffsetY", "",
       "<crs:RetouchAreas><rdf:Seq>"
       "<rdf:li crs:SpotType=\"clone\" crs:SourceState=\"sourceSetExplicitly\" crs:SourceX=\"0.3\" crs:SourceY=\"0.25\" "
       "crs:Opacity=\"0.8\"><crs:Masks><rdf:Seq><rdf:li crs:What=\"Mask/Ellipse\" crs:Radius=\"0.03\">"
       "<crs:Dabs><rdf:Seq><rdf:li>d 0.5 0.4</rdf:li></rdf:Seq></crs:Dabs></rdf:li></rdf:Seq></crs:Masks></rdf:li>"
       "<rdf:li crs:SpotType=\"heal\" crs:OffsetX=\"-0.1\" crs:OffsetY=\"0.05\"><crs:Masks><rdf:Seq><rdf:li>"
       "<crs:Dabs><rdf:Seq><rdf:li>d 0.2 0.2</rdf:li><rdf:li>d 0.22 0.21</rdf:li></rdf:Seq></crs:Dabs>"
       "</rdf:li></rdf:Seq></crs:Masks></rdf:li>"
       "<rdf:li crs:SpotType=\"heal\"/></rdf:Seq></crs:RetouchAreas>",
       [](const DevelopSettings& s) {
         // Three areas give two spots: the heal with no masks is dropped and reported as an
         // unknown spot.
         ASSERT_EQ(s.spots.size(), 2u);
         EXPECT_EQ(s.spots[0]["mode"], "clone");
         EXPECT_EQ(s.spots[0]["points"], pm::Json::parse("[[0.5, 0.4]]"));
         // Radius 0.03 becomes the size and opacity 0.8 becomes 80.
         EXPECT_EQ(s.spots[0]["size"], 0.03);
         EXPECT_NEAR(s.spots[0]["opacity"].get<double>(), 80, 1e-9);
         // With an explicit source the offset is source minus first dab: 0.3 - 0.5 = -0.2 and 0.25
         // - 0.4 = -0.15.
         EXPECT_NEAR(s.spots[0]["source_offset"][0].get<double>(), -0.2, 1e-12);
         EXPECT_NEAR(s.spots[0]["source_offset"][1].get<double>(), -0.15, 1e-12);
         EXPECT_EQ(s.spots[1]["mode"], "heal");
         EXPECT_EQ(s.spots[1]["points"].size(), 2u);
         // OffsetX and OffsetY are taken as the offset directly, and a spot may have several dabs.
         EXPECT_EQ(s.spots[1]["source_offset"], pm::Json::parse("[-0.1, 0.05]"));
       },
       {"RetouchAreas (unknown spot)"}},
      {"codes and switches",
       "crs:PerspectiveUpright=\"3\" crs:PostCropVignetteStyle=\"2\" crs:ConvertToGrayscale=\"True\" "
       "crs:HueAdjustmentAqua=\"-20\" crs:GrayMixerBlue=\"30\" crs:HasCrop=\"True\" crs:CropLeft=\"0.1\" "
       "crs:CropTop=\"-0.2\" crs:CropRight=\"0.9\" crs:CropAngle=\"60\" crs:LensProfileEnable=\"1\" "
       "crs:WhiteBalance=\"Shade\" crs:CropConstrainToWarp=\"0\" crs:LensProfileName=\"x\"",
       "",
       [](const DevelopSettings& s) {
         // Codes map to enums: Upright 3 is vertical, vignette style 2 is colorPriority, and
         // ConvertToGrayscale True is the bw treatment.
         EXPECT_EQ(s.geometry.upright, pm::develop::Upright::vertical);
         EXPECT_EQ(s.vignette.style, pm::develop::VignetteStyle::colorPriority);
         EXPECT_EQ(s.treatment, pm::develop::Treatment::bw);
         // Bands follow Red, Orange, Yellow, Green, Aqua, Blue, so Aqua is band 4 and Blue band 5.
         EXPECT_EQ(s.mixer.bands[4].hue, -20);
         EXPECT_EQ(s.bw_mix.bands[5], 30);
         // CropTop -0.2 is clamped to 0, the absent CropBottom defaults to 1, and the angle 60 is
         // clamped to 45.
         EXPECT_EQ(s.crop.rect, (pm::develop::CropRect{0.1, 0, 0.9, 1}));
         EXPECT_EQ(s.crop.angle, 45);
         // LensProfileEnable "1" counts as true; nothing in this case is reported,
         // CropConstrainToWarp and LensProfileName included.
         EXPECT_TRUE(s.optics.lens_profile);
         EXPECT_EQ(s.wb.mode, pm::WbMode::shade);
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = read_sidecar(sidecar(c.attributes, c.elements));
    ASSERT_TRUE(read.ok()) << read.error().text;
    ASSERT_TRUE(read->settings);
    // Every case takes its settings from crs properties.
    EXPECT_TRUE(read->from_camera_raw);
    c.check(*read->settings);
    EXPECT_EQ(read->unmapped, c.unmapped);
  }
}

// A crs Temperature warmer than as shot gives a warmer white balance, and a
// cooler one a cooler white balance (the relative scale's neutral is 6500).
TEST(CrsMapping, WhiteBalanceFollowsTheDirectionOfTheTemperature) {
  // As shot is 5000 K with tint 4; the lambda returns the white balance read for a custom
  // Temperature and Tint.
  auto wb = [](const char* t, const char* tint) {
    auto r = read_sidecar(sidecar(std::string("crs:WhiteBalance=\"Custom\" crs:AsShotTemperature=\"5000\" "
                                              "crs:AsShotTint=\"4\" crs:Temperature=\"") +
                                  t + "\" crs:Tint=\"" + tint + "\""));
    EXPECT_TRUE(r.ok() && r->settings && r->unmapped.empty());
    return r->settings->wb;
  };
  auto warmer = wb("6000", "10"), cooler = wb("4000", "-6"), same = wb("5000", "4");
  EXPECT_EQ(warmer.mode, pm::WbMode::custom);
  EXPECT_EQ(warmer.scale, pm::WbScale::legacy);
  // On the relative scale 6500 is the neutral, so warmer lands above it, cooler below, and the
  // unchanged 5000 exactly on it.
  EXPECT_GT(warmer.temp, 6500);
  EXPECT_LT(cooler.temp, 6500);
  EXPECT_NEAR(same.temp, 6500, 1e-9);
  // The step in mireds is kept: 1e6/5000 - 1e6/6000 = 33.3 mireds warmer.
  EXPECT_NEAR(1e6 / 6500 - 1e6 / warmer.temp, 1e6 / 5000 - 1e6 / 6000, 1e-6);
  // Tint keeps its difference from as shot: 10 - 4 = 6 and -6 - 4 = -10.
  EXPECT_EQ(warmer.tint, 6);
  EXPECT_EQ(cooler.tint, -10);

  auto rendered = read_sidecar(sidecar("crs:WhiteBalance=\"Custom\" crs:IncrementalTemperature=\"10\""));
  ASSERT_TRUE(rendered.ok() && rendered->settings);
  // With no as-shot values, 153.846... is 1e6 / 6500 mireds, and an IncrementalTemperature of 10
  // takes 8 off it.
  EXPECT_NEAR(rendered->settings->wb.temp, 1e6 / (153.84615384615384 - 8), 1e-6);

  auto no_as_shot = read_sidecar(sidecar("crs:WhiteBalance=\"Custom\" crs:Temperature=\"4000\" crs:Tint=\"3\""));
  ASSERT_TRUE(no_as_shot.ok() && no_as_shot->settings);
  // Without AsShotTemperature the default white balance is kept, and the single message says so.
  EXPECT_EQ(no_as_shot->settings->wb, pm::develop::WhiteBalance{});
  EXPECT_EQ(no_as_shot->unmapped,
            std::vector<std::string>{"Temperature, Tint (custom white balance without AsShotTemperature: kept As Shot)"});
}

TEST(SidecarRead, OwnSettingsWinRejectedRatingAndForeignPmPrefix) {
  const std::string own = "xmlns:pm=\"http://ns.velkor-pellatra.org/photonmill/1.0/\" ";
  // Both crs exposure 2 and our settings with exposure -1: ours win, so from_camera_raw is false
  // and nothing is unmapped; flag reject sets rejected, and the rating -1 comes back as 0.
  auto ours = read_sidecar(sidecar(own + "crs:Exposure2012=\"2\" xmp:Rating=\"-1\"",
                                   "<pm:settings>{\"light\":{\"exposure\":-1}}</pm:settings><pm:flag>reject</pm:flag>"));
  ASSERT_TRUE(ours.ok()) << ours.error().text;
  ASSERT_TRUE(ours->settings);
  EXPECT_FALSE(ours->from_camera_raw);
  EXPECT_EQ(ours->settings->light.exposure, -1);
  EXPECT_TRUE(ours->unmapped.empty());
  EXPECT_TRUE(ours->rejected);
  EXPECT_EQ(ours->meta.rating, 0);

  // The pm prefix bound to a foreign namespace: its settings are ignored, crs exposure 2 applies,
  // own stays empty and rating 3 is read.
  auto foreign = read_sidecar(sidecar("xmlns:pm=\"http://example.com/other/\" crs:Exposure2012=\"2\" xmp:Rating=\"3\"",
                                      "<pm:settings>{\"light\":{\"exposure\":-1}}</pm:settings>"));
  ASSERT_TRUE(foreign.ok() && foreign->settings);
  EXPECT_TRUE(foreign->from_camera_raw);
  EXPECT_EQ(foreign->settings->light.exposure, 2);
  EXPECT_TRUE(foreign->own.empty());
  EXPECT_FALSE(foreign->rejected);
  EXPECT_EQ(foreign->meta.rating, 3);

  // Neither crs nor own settings: settings stays empty.
  auto none = read_sidecar(sidecar("xmp:Rating=\"2\""));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->settings);
}

TEST(SidecarRead, DeclaredEntitiesAreNeverExpandedAndHugeFilesAreRefused) {
  // Expanded, b would be 10 copies of a, so 60 of BOOM, and file an external reference; since none
  // is substituted, the title is just "az".
  const std::string dtd =
      "<!DOCTYPE x:xmpmeta [<!ENTITY boom \"BOOM\"><!ENTITY a \"&boom;&boom;&boom;&boom;&boom;&boom;\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY file SYSTEM \"file:///etc/hostname\">]>";
  auto read = read_sidecar(sidecar("crs:Exposure2012=\"1\"",
                                   "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">a&boom;&b;&file;z</rdf:li>"
                                   "</rdf:Alt></dc:title>",
                                   dtd));
  ASSERT_TRUE(read.ok()) << read.error().text;
  EXPECT_EQ(read->meta.title, "az");
  ASSERT_TRUE(read->settings);
  EXPECT_EQ(read->settings->light.exposure, 1);

  // 50u << 20 is 50 MiB of text, over the 16 MiB limit the error names.
  std::string huge = sidecar("crs:Exposure2012=\"1\"", "<dc:description>" + std::string(50u << 20, 'x') + "</dc:description>");
  auto refused = read_sidecar(huge);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().text.find("more than the 16 MiB a sidecar may have"), std::string::npos)
      << refused.error().text;

  // Empty input, an unclosed element, mismatched tags and a byte order mark before a truncated
  // processing instruction all fail.
  for (const char* bad : {"", "<a>", "<a><b></a>", "\xEF\xBB\xBF<?xpacket"}) EXPECT_FALSE(read_sidecar(bad).ok());
}

// Real files with Camera Raw settings: each reads, and each crs property is
// either applied, bookkeeping, or reported.
TEST(SidecarRead, CameraRawSettingsOfRealJpegs) {
  if (!have_test_data()) GTEST_SKIP() << "../shared/testdata is absent";
  // The crs properties that map onto the record (local names).
  const std::set<std::string> mapped = {
      "Exposure2012", "Contrast2012", "Highlights2012", "Shadows2012", "Whites2012", "Blacks2012", "HDREditMode",
      "Exposure", "Contrast", "HighlightRecovery", "FillLight", "Shadows", "Brightness", "Texture", "Clarity2012",
      "Clarity", "Dehaze", "Vibrance", "Saturation", "WhiteBalance", "Temperature", "Tint", "IncrementalTemperature",
      "IncrementalTint", "ConvertToGrayscale", "ParametricShadows", "ParametricDarks", "ParametricLights",
      "ParametricHighlights", "ParametricShadowSplit", "ParametricMidtoneSplit", "ParametricHighlightSplit",
      "CurveRefineSaturation", "ToneCurvePV2012", "ToneCurve", "ToneCurvePV2012Red", "ToneCurvePV2012Green",
      "ToneCurvePV2012Blue", "ToneCurveName", "ToneCurveName2012", "SplitToningShadowHue",
      "SplitToningShadowSaturation", "ColorGradeShadowLum", "SplitToningHighlightHue",
      "SplitToningHighlightSaturation", "ColorGradeHighlightLum", "ColorGradeMidtoneHue", "ColorGradeMidtoneSat",
      "ColorGradeMidtoneLum", "ColorGradeGlobalHue", "ColorGradeGlobalSat", "ColorGradeGlobalLum",
      "ColorGradeBlending", "SplitToningBalance", "Sharpness", "SharpenRadius", "SharpenDetail", "SharpenEdgeMasking",
      "LuminanceSmoothing", "LuminanceNoiseReductionDetail", "LuminanceNoiseReductionContrast", "ColorNoiseReduction",
      "ColorNoiseReductionDetail", "ColorNoiseReductionSmoothness", "PostCropVignetteAmount",
      "PostCropVignetteMidpoint", "PostCropVignetteRoundness", "PostCropVignetteFeather",
      "PostCropVignetteHighlightContrast", "PostCropVignetteStyle", "GrainAmount", "GrainSize", "GrainFrequency",
      "LensProfileEnable", "AutoLateralCA", "LensManualDistortionAmount", "VignetteAmount", "VignetteMidpoint",
      "DefringePurpleAmount", "DefringePurpleHueLo", "DefringePurpleHueHi", "DefringeGreenAmount",
      "DefringeGreenHueLo", "DefringeGreenHueHi", "ShadowTint", "RedHue", "RedSaturation", "GreenHue",
      "GreenSaturation", "BlueHue", "BlueSaturation", "PerspectiveVertical", "PerspectiveHorizontal",
      "PerspectiveRotate", "PerspectiveScale", "PerspectiveAspect", "PerspectiveX", "PerspectiveY",
      "PerspectiveUpright", "CropLeft", "CropTop", "CropRight", "CropBottom", "CropAngle",
      "MaskGroupBasedCorrections", "GradientBasedCorrections", "CircularGradientBasedCorrections",
      "PaintBasedCorrections", "RetouchAreas", "RetouchInfo"};
  // The mixer names left out of the set above: four prefixes times eight bands, such as
  // HueAdjustmentAqua or GrayMixerRed.
  auto mixer_band = [](const std::string& n) {
    for (const char* p : {"HueAdjustment", "SaturationAdjustment", "LuminanceAdjustment", "GrayMixer"})
      for (const char* band : {"Red", "Orange", "Yellow", "Green", "Aqua", "Blue", "Purple", "Magenta"})
        if (n == std::string(p) + band) return true;
    return false;
  };
  const std::string crs_uri = "http://ns.adobe.com/camera-raw-settings/1.0/";
  std::vector<std::string> files = {"debian-pillow/jpeg/xmp_test.jpg"};
  for (const auto& e : std::filesystem::directory_iterator(kTestData + "github-metadata-extractor-images/jpeg-crs"))
    files.push_back("github-metadata-extractor-images/jpeg-crs/" + e.path().filename().string());
  size_t with_crs = 0;
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    auto bytes = read_test_file(kTestData + name);
    // Each sample JPEG must carry an XMP block for read_blocks to find.
    auto blocks = pm::meta::read_blocks(bytes);
    ASSERT_TRUE(blocks.xmp);
    auto read = read_sidecar(*blocks.xmp);
    ASSERT_TRUE(read.ok()) << read.error().text;
    // The top-level crs names, found independently of the reader.
    auto tree = pm::meta::parse_xml(*blocks.xmp);
    ASSERT_TRUE(tree.ok());
    std::set<std::string> names;
    std::vector<const pm::meta::XmlNode*> todo{&tree.value()};
    while (!todo.empty()) {
      const pm::meta::XmlNode* n = todo.back();
      todo.pop_back();
      if (n->name == "Description") {
        // Attribute keys are the namespace URI followed by one separator character and the local
        // name; substr skips both the URI and the separator.
        for (const auto& [k, v] : n->attributes)
          if (k.rfind(crs_uri, 0) == 0) names.insert(k.substr(crs_uri.size() + 1));
        // Elements carry namespace and local name separately.
        for (const auto& c : n->children)
          if (c.ns == crs_uri) names.insert(c.name);
        continue;
      }
      for (const auto& c : n->children) todo.push_back(&c);
    }
    // Files with no crs property are skipped and not counted.
    if (names.empty()) continue;
    ++with_crs;
    EXPECT_TRUE(read->settings && read->from_camera_raw);
    for (const std::string& n : names) {
      bool reported = std::find(read->unmapped.begin(), read->unmapped.end(), n) != read->unmapped.end();
      // Bookkeeping names must not be reported; names in the set or mixer bands may go either way;
      // any other name must be reported.
      if (is_bookkeeping(n)) {
        EXPECT_FALSE(reported) << n;
      } else if (!mapped.count(n) && !mixer_band(n)) {
        EXPECT_TRUE(reported) << n << " neither applied nor reported";
      }
    }
  }
  // At least three files must hold crs data, so the test cannot pass on files that have none.
  EXPECT_GE(with_crs, 3u);
}
