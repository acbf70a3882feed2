/*
 * Checks metadata parsing: EXIF date, subsecond and offset text, EXIF tags written into a small
 * TIFF stream, XMP packets, IPTC datasets and how these merge, and extended XMP split across JPEG
 * segments. It also compares results with reference tag listings and with real files of many
 * container kinds. ascii, long1 and short1 make single-value tags. exif_stream writes IFD0, with
 * an EXIF child IFD when there are EXIF tags. packet wraps XMP body text in a description that
 * binds the dc, exif and lr prefixes. Tests that need the shared test data skip when it is absent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <regex>

#include "../codecs/test_files.h"
#include "meta/metadata.h"
#include "tiff/tiff.h"

using namespace pm::meta;
using namespace pm::tiff;

namespace {

// Each helper makes one tag holding a single value of the named TIFF type.
WriteTag ascii(uint16_t tag, const std::string& s) { return {tag, {kAscii, s}}; }
WriteTag long1(uint16_t tag, uint32_t v) { return {tag, {kLong, std::vector<uint32_t>{v}}}; }
WriteTag short1(uint16_t tag, uint16_t v) { return {tag, {kShort, std::vector<uint16_t>{v}}}; }

std::vector<uint8_t> exif_stream(std::vector<WriteTag> ifd0, std::vector<WriteTag> exif) {
  IfdDesc d;
  d.entries = std::move(ifd0);
  // With no EXIF tags, IFD0 is written alone and has no child pointer.
  if (!exif.empty()) {
    IfdDesc e;
    e.entries = std::move(exif);
    // 34665 is the EXIF IFD pointer tag, through which parse_exif reaches the EXIF-only tags.
    e.child_tag = 34665;
    d.children.push_back(e);
  }
  return write_tiff(ByteOrder::Little, false, {d}).value();
}

// extra_ns is pasted into the description's attributes, so a test can bind one more prefix,
// possibly to a foreign URI.
std::string packet(const std::string& body, const std::string& extra_ns = "") {
  return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
         "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/' "
         "xmlns:exif='http://ns.adobe.com/exif/1.0/' xmlns:lr='http://ns.adobe.com/lightroom/1.0/' " +
         extra_ns + ">" + body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

}  // namespace

TEST(MetaDateTime, ParsingSubsecondsAndOffsets) {
  // A leading space and a trailing NUL are tolerated; 2024 is a leap year, so February 29 passes,
  // and second 60 is accepted.
  auto t = parse_exif_datetime(" 2024:02:29 23:59:60\0");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->day, 29);
  // 2023 is not a leap year, so February 29 is refused just like February 30.
  EXPECT_FALSE(parse_exif_datetime("2023:02:29 10:00:00"));
  EXPECT_FALSE(parse_exif_datetime("2023:02:30 10:00:00"));
  // A stamp whose digits are all blanks is refused rather than read as zeros.
  EXPECT_FALSE(parse_exif_datetime("    :  :     :  :  "));
  EXPECT_TRUE(parse_exif_datetime("2023-06-01T10:00:00"));
  struct Sub {
    std::string text;
    uint16_t ms;
  };
  // The text is a decimal fraction of a second: "5" gives 500 ms, "07" gives 70, and "1234" is cut
  // to its first three digits, 123.
  for (const Sub& s : std::vector<Sub>{{"5", 500}, {"12", 120}, {"1234", 123}, {"07", 70}}) {
    CaptureTime c;
    apply_subseconds(c, s.text);
    EXPECT_EQ(c.milliseconds, s.ms) << s.text;
  }
  struct Off {
    std::string text;
    std::optional<int16_t> minutes;
  };
  // "-0530" gives -(5*60+30) = -330 minutes; the colon is optional, an hour alone is allowed, and
  // unknown text gives no offset.
  for (const Off& o : std::vector<Off>{{"Z", 0}, {"+02:00", 120}, {"-0530", -330}, {"+09", 540}, {"bad", std::nullopt}})
    EXPECT_EQ(parse_offset(o.text), o.minutes) << o.text;
}

TEST(MetaExif, CandidatesSubsecondsAndIsoFallback) {
  // The original-date tag holds February 30, so the capture time falls back to IFD0's 306 and the
  // subsecond "07" becomes .070. The short ISO tag is saturated at 65535, so the long tag 34866
  // supplies 102400.
  auto m = parse_exif(exif_stream({ascii(306, "2020:01:02 03:04:05")},
                                  {ascii(36867, "2020:02:30 10:00:00"), ascii(37520, "07"),
                                   short1(34855, 65535), long1(34866, 102400)}));
  ASSERT_TRUE(m.capture_time);
  EXPECT_EQ(m.capture_time->source, CaptureSource::DateTime);
  EXPECT_EQ(m.capture_time->milliseconds, 70);
  EXPECT_EQ(format_capture_time(*m.capture_time), "2020-01-02T03:04:05.070");
  EXPECT_EQ(m.iso, 102400u);

  // Fillers no camera records are not an ISO or a focal length.
  auto filler = parse_exif(exif_stream({}, {long1(34855, 0xFFFFFFFF),
                                            {37386, {kRational, std::vector<Rational>{{0xFFFFFFFF, 1}}}},
                                            long1(41989, 0xFFFFFFFF)}));
  EXPECT_FALSE(filler.iso);
  EXPECT_FALSE(filler.focal_length);
  EXPECT_FALSE(filler.focal_length_35mm);

  // An orientation of 9 is dropped, and the make loses its surrounding spaces.
  auto o = parse_exif(exif_stream({short1(274, 9), ascii(271, "  Maker  ")}, {}));
  EXPECT_FALSE(o.orientation);
  EXPECT_EQ(o.make, "Maker");
}

TEST(MetaXmp, NamespacesListsAndGps) {
  // The Bag keeps its order; the Alt takes x-default even though the French entry comes first. GPS
  // accepts degrees with decimal minutes, giving 48 + 51.6/60 = 48.86, and degrees, minutes and
  // seconds, where W makes the value negative.
  auto m = parse_xmp(packet("<dc:subject><rdf:Bag><rdf:li>a</rdf:li><rdf:li>b</rdf:li></rdf:Bag></dc:subject>"
                            "<dc:title><rdf:Alt><rdf:li xml:lang='fr'>Titre</rdf:li><rdf:li xml:lang='x-default'>Title</rdf:li></rdf:Alt></dc:title>"
                            "<exif:GPSLatitude>48,51.6N</exif:GPSLatitude><exif:GPSLongitude>2,21,3W</exif:GPSLongitude>"
                            "<xmp:Rating>4</xmp:Rating>",
                            "xmlns:xmp='http://example.com/not-xmp/'"));
  ASSERT_TRUE(m.ok()) << m.error().text;
  EXPECT_EQ(m->keywords, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(m->title, "Title");
  ASSERT_TRUE(m->gps);
  EXPECT_NEAR(m->gps->latitude, 48.86, 1e-9);
  EXPECT_NEAR(m->gps->longitude, -(2 + 21 / 60.0 + 3 / 3600.0), 1e-9);
  // Properties are matched by namespace URI, not by prefix.
  EXPECT_FALSE(m->rating);  // "xmp" bound to a foreign namespace
}

TEST(MetaXmp, MalformedAndEntityDeclarationsAreRefused) {
  auto bad = parse_xmp("<a><b></a>");
  ASSERT_FALSE(bad.ok());
  // The message must begin with this prefix; the parser's own detail follows it.
  EXPECT_EQ(bad.error().text.rfind("XMP is not well-formed XML: ", 0), 0u);
  // An entity declaration makes the packet refused, not expanded.
  auto doctype = parse_xmp("<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>");
  EXPECT_FALSE(doctype.ok());
}

TEST(MetaMerge, XmpKeywordsReplaceIptcAndIptcOnlyFills) {
  // IPTC: keyword "old", title "T"; XMP: keywords "new".
  std::vector<uint8_t> iim;
  // Each dataset is the 0x1C marker, record and dataset numbers, a big-endian 16-bit length, then
  // the value.
  auto dataset = [&](uint8_t rec, uint8_t num, const std::string& v) {
    iim.insert(iim.end(), {0x1C, rec, num, static_cast<uint8_t>(v.size() >> 8), static_cast<uint8_t>(v.size())});
    iim.insert(iim.end(), v.begin(), v.end());
  };
  dataset(2, 25, "old");
  dataset(2, 5, "T");
  dataset(2, 55, "20200102");
  // The date dataset and this time dataset together give 2020-01-02T03:04:05+01:00.
  dataset(2, 60, "030405+0100");
  dataset(2, 80, "Caf\xe9");
  PhotoMetadata m;
  m.title = "exif title";
  auto iptc = parse_iptc(iim);
  // The single Latin-1 byte E9 comes back as the two UTF-8 bytes C3 A9.
  EXPECT_EQ(iptc.creator, (std::vector<std::string>{"Caf\xc3\xa9"}));
  ASSERT_TRUE(iptc.capture_time);
  EXPECT_EQ(format_capture_time(*iptc.capture_time), "2020-01-02T03:04:05+01:00");
  // merge_fill only fills empty fields: the existing title stays, the empty keywords take "old".
  merge_fill(m, iptc);
  EXPECT_EQ(m.title, "exif title");
  EXPECT_EQ(m.keywords, (std::vector<std::string>{"old"}));
  auto x = parse_xmp(packet("<dc:subject><rdf:Bag><rdf:li>new</rdf:li></rdf:Bag></dc:subject>"));
  ASSERT_TRUE(x.ok());
  // XMP keywords replace the IPTC ones outright instead of adding to them.
  merge_xmp(m, *x);
  EXPECT_EQ(m.keywords, (std::vector<std::string>{"new"}));
}

TEST(MetaBlocks, ExtendedXmpChunksJoinByOffset) {
  const std::string guid(32, 'A');
  std::vector<uint8_t> jpeg = {0xFF, 0xD8};
  // Writes an APP1 segment whose length counts the payload plus its two length bytes.
  auto app1 = [&](const std::string& payload) {
    jpeg.insert(jpeg.end(), {0xFF, 0xE1, static_cast<uint8_t>((payload.size() + 2) >> 8),
                             static_cast<uint8_t>(payload.size() + 2)});
    jpeg.insert(jpeg.end(), payload.begin(), payload.end());
  };
  const std::string extended = packet("<dc:subject><rdf:Bag><rdf:li>from extension</rdf:li></rdf:Bag></dc:subject>");
  const size_t half = extended.size() / 2;
  // Each chunk is the extension identifier with its NUL (35 bytes), the shared GUID, the packet's
  // full length and this chunk's offset, both big-endian 32-bit, then the slice itself.
  auto chunk = [&](size_t offset, size_t n) {
    std::string p = std::string("http://ns.adobe.com/xmp/extension/\0", 35) + guid;
    for (uint32_t v : {static_cast<uint32_t>(extended.size()), static_cast<uint32_t>(offset)})
      for (int i = 3; i >= 0; --i) p += static_cast<char>((v >> (8 * i)) & 0xFF);
    return p + extended.substr(offset, n);
  };
  app1(std::string("http://ns.adobe.com/xap/1.0/\0", 29) + packet("<dc:title><rdf:Alt><rdf:li>Main</rdf:li></rdf:Alt></dc:title>"));
  // The chunks are written out of order, so only joining by offset rebuilds the packet.
  app1(chunk(half, extended.size() - half));  // second half first
  app1(chunk(0, half));
  jpeg.insert(jpeg.end(), {0xFF, 0xD9});
  // The main packet supplies the title and the rebuilt extension supplies the keywords.
  auto m = read_metadata(jpeg);
  EXPECT_EQ(m.title, "Main");
  EXPECT_EQ(m.keywords, (std::vector<std::string>{"from extension"}));
}

// The reference tool's listings: "[EXIF, IFD0, Camera] 271 - Make: NIKON".
TEST(MetaReference, AgreesWithTheExpectedTagListings) {
  const std::string base = kTestData + "debian-exiftool-stubs/";
  struct Case {
    std::string listing, file;  // RW2 keeps its EXIF IFD in the JPEG of IFD0 tag 0x2E
  };
  const std::vector<Case> cases = {
      {"DNG_2.out", "raw/DNG.dng"},          {"FujiFilm_2.out", "xmp-jpeg/FujiFilm.jpg"},
      {"GPS_2.out", "xmp-jpeg/GPS.jpg"},      {"Panasonic_2.out", "xmp-jpeg/Panasonic.jpg"},
      {"Panasonic_4.out", "raw/Panasonic.rw2"}, {"IPTC_2.out", "xmp-jpeg/IPTC.jpg"},
  };
  if (!have_test_data()) GTEST_SKIP() << "../shared/testdata is not present";
  // Captures the group name, tag number and value, stored under keys such as "IFD0:271".
  const std::regex line(R"(^\[EXIF, (\w+), \w+\] (\d+) - [^:]+: (.*)$)");
  for (const auto& c : cases) {
    std::ifstream f(base + "expected/" + c.listing);
    std::map<std::string, std::string> tags;
    std::string text;
    while (std::getline(f, text)) {
      std::smatch mt;
      if (std::regex_match(text, mt, line))
        tags.emplace(mt[1].str() + ":" + mt[2].str(), mt[3].str());
    }
    auto m = read_metadata(read_test_file(base + c.file));
    SCOPED_TRACE(c.file);
    if (tags.count("IFD0:271")) {
      EXPECT_EQ(m.make.value_or(""), tags["IFD0:271"]);
    }
    if (tags.count("IFD0:272")) {
      EXPECT_EQ(m.model.value_or(""), tags["IFD0:272"]);
    }
    // A listed ISO of 0 is skipped rather than compared.
    if (tags.count("ExifIFD:34855") && tags["ExifIFD:34855"] != "0") {
      EXPECT_EQ(std::to_string(m.iso.value_or(0)), tags["ExifIFD:34855"]);
    }
    if (tags.count("ExifIFD:33437")) {
      ASSERT_TRUE(m.f_number);
      EXPECT_NEAR(*m.f_number, std::stod(tags["ExifIFD:33437"]), 0.051);
    }
    if (tags.count("ExifIFD:33434")) {
      std::string v = tags["ExifIFD:33434"];
      // "1/250" is read as 1/250 = 0.004 s, a plain number directly; the match allows 2% either
      // way.
      double expect = v.find('/') != std::string::npos ? 1.0 / std::stod(v.substr(v.find('/') + 1)) : std::stod(v);
      ASSERT_TRUE(m.exposure_time);
      EXPECT_NEAR(*m.exposure_time, expect, expect * 0.02);
    }
    if (tags.count("ExifIFD:36867")) {
      ASSERT_TRUE(m.capture_time);
      // The first 19 characters, "YYYY-MM-DDTHH:MM:SS", are turned into the listing's "YYYY:MM:DD
      // HH:MM:SS" form.
      std::string t = format_capture_time(*m.capture_time).substr(0, 19);
      std::replace(t.begin(), t.end(), '-', ':');
      std::replace(t.begin(), t.end(), 'T', ' ');
      EXPECT_EQ(t, tags["ExifIFD:36867"]);
    }
    if (tags.count("GPS:2")) {
      ASSERT_TRUE(m.gps);
      std::smatch d;
      std::string lat = tags["GPS:2"];
      double expect;
      // The listing uses two latitude forms; the hemisphere is not in this text, so only the
      // magnitude is compared, within 1e-4 degrees.
      if (std::regex_search(lat, d, std::regex(R"((\d+) deg (\d+)' ([\d.]+)\")")))
        expect = std::stod(d[1]) + std::stod(d[2]) / 60 + std::stod(d[3]) / 3600;
      else if (std::regex_search(lat, d, std::regex(R"(([\d.]+) degrees ([\d.]+) minutes)")))
        expect = std::stod(d[1]) + std::stod(d[2]) / 60;
      else
        FAIL() << "unexpected latitude form " << lat;
      EXPECT_NEAR(std::abs(m.gps->latitude), expect, 1e-4);
    }
  }
}

TEST(MetaBlocks, ContainersOfEveryKindGiveTheirBlocks) {
  if (!have_test_data()) GTEST_SKIP() << "../shared/testdata is not present";
  struct Case {
    std::string path;
    bool exif, xmp;
  };
  const std::vector<Case> cases = {
      {"debian-exempi/BlueSquare.jpg", true, true},    {"debian-exempi/BlueSquare.png", false, true},
      {"debian-exempi/BlueSquare.webp", true, true},    {"debian-exempi/BlueSquare.psd", true, true},
      {"debian-exempi/BlueSquare.tif", true, true},     {"debian-exiftool-stubs/raw/FujiFilm.raf", true, false},
      {"debian-exiftool-stubs/raw/Minolta.mrw", true, false}, {"debian-exiftool-stubs/raw/CanonRaw.cr3", true, false},
  };
  for (const auto& c : cases) {
    // read_blocks only locates the raw EXIF and XMP blocks; each XMP block found must also parse.
    auto b = read_blocks(read_test_file(kTestData + c.path));
    EXPECT_EQ(b.exif.has_value(), c.exif) << c.path;
    EXPECT_EQ(b.xmp.has_value(), c.xmp) << c.path;
    if (b.xmp) {
      EXPECT_TRUE(parse_xmp(*b.xmp).ok()) << c.path;
    }
  }
  auto cr3 = read_metadata(read_test_file(kTestData + "debian-exiftool-stubs/raw/CanonRaw.cr3"));
  EXPECT_EQ(cr3.model, "Canon EOS M50");
  EXPECT_TRUE(cr3.capture_time);
  auto nef = read_metadata(read_test_file(kTestData + "debian-exiftool-stubs/raw/Nikon.nef"));
  EXPECT_EQ(nef.make, "NIKON CORPORATION");
  EXPECT_TRUE(nef.exposure_time);
}

// CRW files keep their metadata in Canon's CIFF heap; values as the reference
// tool lists them (CanonRaw_2.out) and as the file list gives them.
TEST(MetaCiff, CrwHeapsGiveCameraTimeSizeAndLens) {
  if (!have_test_data()) GTEST_SKIP() << "../shared/testdata is not present";
  auto m = read_metadata(read_test_file(kTestData + "debian-exiftool-stubs/raw/CanonRaw.crw"));
  EXPECT_EQ(m.make, "Canon");
  EXPECT_EQ(m.model, "Canon EOS DIGITAL REBEL");
  EXPECT_EQ(m.body_serial, "0560018150");
  EXPECT_EQ(m.software, "Firmware Version 1.1.1");
  ASSERT_TRUE(m.capture_time);
  EXPECT_EQ(format_capture_time(*m.capture_time), "2003-11-10T17:39:26");
  EXPECT_EQ(m.width, 3072u);
  EXPECT_EQ(m.height, 2048u);
  EXPECT_EQ(m.orientation, 1);
  EXPECT_EQ(m.focal_length, 24.0);

  auto s40 = read_metadata(read_test_file(kTestData + "debian-exiv2/raw-stubs/exiv2-canon-powershot-s40.crw"));
  EXPECT_EQ(s40.make, "Canon");
  EXPECT_EQ(s40.model, "Canon PowerShot S40");
  EXPECT_EQ(s40.width, 2272u);
  EXPECT_EQ(s40.height, 1704u);

  // Damaged heaps give what they can and never read outside the file.
  auto bytes = read_test_file(kTestData + "debian-exiftool-stubs/raw/CanonRaw.crw");
  // Every 97th prefix length cuts the file short, and every 41st byte is flipped below; the
  // results are discarded, because only returning without faults is checked.
  for (size_t n = 0; n < bytes.size(); n += 97) (void)read_metadata(std::span<const uint8_t>(bytes.data(), n));
  for (size_t at = 0; at < bytes.size(); at += 41) {
    auto damaged = bytes;
    damaged[at] ^= 0xFF;
    (void)read_metadata(damaged);
  }
}
