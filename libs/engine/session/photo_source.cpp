/*
 * Finds a file photo's decoded source at a level. It builds a text naming what the source was
 * decoded from and returns the media cache's entry when that text matches. Otherwise it reads the
 * original through the engine's file reader, decodes it and stores the result in the cache.
 * Unknown ids and demonstration photos fail before the cache is consulted.
 */
#include "engine/session/photo_source.h"

#include <span>

#include "engine/session/engine.h"

namespace pm {

Result<std::shared_ptr<const DecodedSource>> load_photo_source(Engine& engine, PhotoId id, SourceLevel level,
                                                               uint32_t long_edge) {
  const Photo* photo = engine.catalog.photo(id);
  if (!photo) return fail("no photo " + std::to_string(id));
  if (photo->source.type != Source::Type::file) return fail("photo " + std::to_string(id) + " has no original file");
  // An original relinked or replaced, or a raw's first edit (its thumbnail then
  // comes from the sensor data), makes the cached source stale.
  const std::string decoded_from = photo->source.path + '\n' + photo->content_hash + '\n' +
                                   (level == SourceLevel::thumb && photo->edited ? "edited" : "") + '\n' + photo->preview_only;
  // A cached entry counts only when its recorded text equals decoded_from. The edited mark enters
  // only at thumb level, so a first edit leaves preview and full entries valid.
  if (auto hit = engine.media.find(id, level); hit && hit->decoded_from == decoded_from) return hit;
  if (!engine.read_outside_file)
    return fail("the original of \"" + photo->file_name + "\" can't be read in this session");
  auto bytes = engine.read_outside_file(photo->source.path);
  if (!bytes) return bytes.error();
  LevelRequest request;
  request.level = level;
  request.long_edge = long_edge;
  request.edited = photo->edited.has_value();
  request.preview_only = !photo->preview_only.empty();
  const std::string& text = bytes.value();
  auto decoded = decode_source(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                               photo->file_name, request);
  if (!decoded) return decoded.error();
  // The entry is stamped before it is stored, so later calls compare against it. A failed read or
  // decode has already returned, leaving the cache as it was.
  decoded->decoded_from = decoded_from;
  SourceEntry entry = source_entry(std::move(decoded.value()));
  std::shared_ptr<const DecodedSource> source = entry.source;
  engine.media.insert(id, level, std::move(entry));
  return source;
}

}  // namespace pm
