// A photo with every property the packet can carry, some values holding
// markup and characters XML cannot hold.
#pragma once

#include "xmp/packet.h"

// Builds one fixed PacketContent for the XMP tests: a PhotoMetadata with every field set here
// filled in, some text holding XML-special or invalid characters, plus flash bits and named custom
// entries.
inline pm::xmp::PacketContent full_content() {
  pm::meta::PhotoMetadata m;
  m.make = "Canon";
  // Contains all five XML-special characters: quote, apostrophe, both angle brackets and
  // ampersand.
  m.model = "EOS R5 <\"Mark\" & 'II'>";
  m.orientation = 6;
  m.width = 8192;
  m.height = 5464;
  m.software = "Firmware 1.8";
  m.rating = 4;
  m.label = "Red";
  m.capture_time = pm::meta::CaptureTime{2024, 5, 17, 14, 3, 9, 250, 120};
  m.exposure_time = 1.0 / 250;
  m.f_number = 5.6;
  m.focal_length = 85;
  m.focal_length_35mm = 85;
  m.exposure_bias = -0.7;
  m.exposure_program = 3;
  m.metering_mode = 5;
  m.white_balance = 1;
  m.body_serial = "012345";
  m.lens_make = "Canon";
  m.lens_model = "RF85mm F1.2 L USM";
  m.lens_serial = "9876";
  m.location = "Old Harbour";
  m.city = "Zürich";
  m.state = "ZH";
  m.country = "Switzerland";
  m.copyright_marked = true;
  m.web_statement = "https://example.org/licence?a=1&b=2";
  // The second and third values are negative.
  m.gps = pm::meta::Gps{47.3769, -8.5417, -12.5};
  // The three-byte sequence sits in its own literal so its hex escapes end at the closing quote
  // and cannot absorb what follows; the first literal adds a 0x01 control character and a tab.
  m.title = std::string("Title with a \x01 control, a tab\tand ") + "\xEF\xBF\xBF" + " a non-character";
  m.description = "Line one\nline two & <three>";
  m.alt_text = "Alt text";
  m.extended_description = "Extended description";
  m.copyright = "© 2024 A. Photographer";
  m.usage_terms = "No reuse";
  m.creator = {"A. Photographer", "B. Assistant"};
  m.keywords = {"harbour", "boats & ships"};
  m.hierarchical_keywords = {"Places|Switzerland|Zürich"};
  m.iso = 400;
  m.lens_specification = pm::meta::LensSpecification{85, 85, 1.2, 1.2};
  pm::meta::Region face;
  // The comma operator runs these assignments left to right.
  face.x = 0.25, face.y = 0.5, face.w = 0.1, face.h = 0.2;
  face.type = "Face";
  face.name = "Ann";
  face.applied_width = 8192, face.applied_height = 5464;
  m.regions = {face};
  pm::xmp::PacketContent c;
  c.meta = m;
  c.flash_bits = 0x59;  // fired, return 3 (bits 1-2: 0), mode auto (bits 3-4: 3), red-eye
  // One name, "bad name", holds a space, which XML names cannot contain; two values are JSON text.
  c.own = {{"settings", R"({"version":1,"process":2,"light":{"exposure":0.5}})"},
           {"flag", "pick"},
           {"bad name", "skipped"},
           {"location", R"({"city":"Zürich"})"}};
  return c;
}
