/*
 * Builds the demonstration catalog: the 24 scenes in kScenes become photos with made-up capture
 * metadata, and seed_demo files them into albums by keyword. demo_photo derives every varying
 * field from the scene number n (1 to 24) through simple arithmetic and modulo indexes into small
 * tables, so the same n always yields the same photo apart from the import time. seed_demo gathers
 * every photo and album as a change and hands them all to the engine in one apply_untracked call,
 * so nothing reaches the catalog until that call.
 */
#include "engine/demo/demo.h"

#include <cstdio>

#include "base/clock.h"

namespace pm {
namespace {

// One demonstration scene: its title, keywords for album membership and ISO choice, orientation,
// and place.
struct Scene {
  const char* title;
  std::vector<const char*> keywords;
  bool portrait;
  const char* city;
  const char* country;
};

// Indexed by scene number minus one, so scene 1 is the first row; the array bound ties the row
// count to kDemoScenes.
const Scene kScenes[kDemoScenes] = {
    {"Alpine lake at dawn", {"mountains", "lake", "dawn"}, false, "Chamonix", "France"},
    {"Surf at sunset", {"ocean", "sunset", "waves"}, false, "Nazaré", "Portugal"},
    {"Dune crest", {"desert", "sand"}, false, "Merzouga", "Morocco"},
    {"Milky Way over the peaks", {"night", "mountains", "stars"}, true, "Zermatt", "Switzerland"},
    {"Tulip field", {"flower", "spring"}, false, "Lisse", "Netherlands"},
    {"Skyline at dusk", {"city", "dusk"}, false, "Lisbon", "Portugal"},
    {"Sandy cove", {"beach", "ocean"}, false, "Lagos", "Portugal"},
    {"Canyon walls", {"desert", "rock"}, true, "Page", "United States"},
    {"Poppy close-up", {"flower", "macro"}, true, "Provence", "France"},
    {"Glacier tongue", {"mountains", "ice"}, false, "Grindelwald", "Switzerland"},
    {"Harbour lights", {"night", "city", "ocean"}, false, "Porto", "Portugal"},
    {"Forest trail", {"forest", "trees"}, true, "Black Forest", "Germany"},
    {"Lighthouse on the cliff", {"ocean", "coast", "lighthouse"}, false, "Sagres", "Portugal"},
    {"Salt flats", {"desert", "salt"}, false, "Uyuni", "Bolivia"},
    {"Snowy summit", {"mountains", "snow"}, false, "Zermatt", "Switzerland"},
    {"Star trails", {"night", "stars"}, true, "Atacama", "Chile"},
    {"Rose garden", {"flower", "garden"}, false, "Bern", "Switzerland"},
    {"Tide pools", {"beach", "rocks"}, false, "Cascais", "Portugal"},
    {"Autumn valley", {"mountains", "autumn"}, false, "Lauterbrunnen", "Switzerland"},
    {"Street market", {"city", "people"}, false, "Marrakesh", "Morocco"},
    {"Oasis palms", {"desert", "palm"}, true, "Huacachina", "Peru"},
    {"Aurora", {"night", "aurora"}, false, "Tromsø", "Norway"},
    {"Sunflowers", {"flower", "summer"}, false, "Tuscany", "Italy"},
    {"Waterfall", {"forest", "water"}, true, "Plitvice", "Croatia"},
};

struct Gear {
  const char* camera;
  const char* lens;
};
// Picked by n % 3, so scene 1 uses the second row and scene 3 the first.
const Gear kGear[] = {
    {"Pellatra Demo X1", "Demo 24-70mm F2.8"},
    {"Pellatra Demo X1", "Demo 70-200mm F4"},
    {"Pellatra Demo M5", "Demo 16-35mm F4"},
};

// Exact string comparison; the keyword lists are short, so a linear scan is enough.
bool has_keyword(const Scene& s, const char* k) {
  for (const char* x : s.keywords)
    if (std::string_view(x) == k) return true;
  return false;
}

// n must be 1 to kDemoScenes, since it indexes kScenes directly as n - 1.
Photo demo_photo(PhotoId id, int n, const std::string& imported) {
  const Scene& s = kScenes[n - 1];
  const Gear& g = kGear[n % 3];
  Photo p;
  p.id = id;
  p.source.type = Source::Type::demo;
  p.source.scene = n;
  p.file_name = demo_file_name(n);
  p.kind = PhotoKind::image;
  p.format = "JPEG";
  // Portrait scenes swap the sides, so every photo is 24 million pixels either way.
  p.width = s.portrait ? 4000 : 6000;
  p.height = s.portrait ? 6000 : 4000;
  // Derived file size: 6000 * 4000 / 3 gives 8,000,000 bytes for every scene.
  p.file_size = p.width * p.height / 3;
  char captured[48];
  // The month is (n - 1) / 2 + 1, two scenes per month from 1 to 12, and the day is 3 + n; the
  // time fields are n-based remainders that stay within range.
  std::snprintf(captured, sizeof captured, "2026-%02d-%02dT%02d:%02d:%02d", (n - 1) / 2 + 1, 3 + n, 6 + n % 14,
                (n * 37) % 60, (n * 13) % 60);
  p.captured = captured;
  p.imported = imported;
  Meta& m = p.meta;
  m.camera = g.camera;
  m.lens = g.lens;
  const double focal[] = {24, 35, 50, 70, 105, 135, 200, 16};
  const double aperture[] = {2.8, 4, 5.6, 8, 11};
  const char* shutter[] = {"1/250", "1/125", "1/60", "1/1000", "15", "1/500", "2.5", "1/30"};
  // Each table is indexed by n modulo its length; scene 8, for example, gets focal 24, aperture 8
  // and shutter 1/30.
  m.focal_mm = focal[n % 8];
  m.aperture = aperture[n % 5];
  m.shutter = shutter[n % 8];
  // Night scenes get 3200; the rest cycle 100, 200, 400, so scene 1 gets 200.
  m.iso = has_keyword(s, "night") ? 3200 : 100 << (n % 3);
  m.city = s.city;
  m.country = s.country;
  m.title = s.title;
  m.creator = "Velkor Pellatra Demo";
  for (const char* k : s.keywords) m.keywords.emplace_back(k);
  p.develop = new_develop_record();
  return p;
}

}  // namespace

std::string demo_file_name(int scene) {
  char name[32];
  // Scene numbers step by 7 from 1200; scene 24 gives 1368, padded to "PM01368.JPG".
  std::snprintf(name, sizeof name, "PM%05d.JPG", 1200 + 7 * scene);
  return name;
}

CommandResult<void> seed_demo(Engine& e) {
  Catalog& c = e.catalog;
  const std::string imported = now_text();
  std::vector<Change> changes;
  std::vector<PhotoId> ids;
  for (int n = 1; n <= kDemoScenes; ++n) {
    // Photo ids follow c.next_photo consecutively, so ids[n - 1] is scene n's id for the album
    // pickers.
    PhotoId id = c.next_photo + static_cast<PhotoId>(n - 1);
    ids.push_back(id);
    changes.push_back(op::AddPhoto{demo_photo(id, n, imported)});
  }
  // A local counter hands out album ids; the catalog's own next_album is only read here.
  AlbumId next_album = c.next_album;
  // Adds an album holding the photos of every scene that pick accepts, in scene order; the first
  // of them becomes its cover, and an album with no photos gets no cover.
  auto album = [&](const char* name, std::optional<AlbumId> parent, auto&& pick) {
    Album a;
    a.id = next_album++;
    a.name = name;
    a.parent = parent;
    for (int n = 1; n <= kDemoScenes; ++n)
      if (pick(n)) a.photos.push_back(ids[n - 1]);
    if (!a.photos.empty()) a.cover = a.photos.front();
    changes.push_back(op::AddAlbum{a});
    return a.id;
  };
  // Makes a picker that accepts a scene carrying any of the given keywords.
  auto with = [](std::initializer_list<const char*> kws) {
    return [kws](int n) {
      for (const char* k : kws)
        if (has_keyword(kScenes[n - 1], k)) return true;
      return false;
    };
  };
  // The folder is queued before its children, so its id is the lowest and exists before Mountains,
  // Coastlines and Deserts refer to it as parent.
  Album travel;
  travel.id = next_album++;
  travel.name = "Travel 2026";
  travel.folder = true;
  changes.push_back(op::AddAlbum{travel});
  album("Mountains", travel.id, with({"mountains"}));
  album("Coastlines", travel.id, with({"ocean", "beach"}));
  album("Deserts", travel.id, with({"desert"}));
  album("Night Sky", std::nullopt, with({"night"}));
  album("Garden", std::nullopt, with({"flower"}));
  // Every third scene starting at 1 (1, 4, …, 22), eight photos.
  album("Portfolio", std::nullopt, [](int n) { return (n - 1) % 3 == 0; });
  // Photos and albums are applied together as one batch.
  return e.apply_untracked(std::move(changes));
}

}  // namespace pm
