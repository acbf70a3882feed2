/*
 * Writes and reads the catalog snapshot as one JSON line. Writing streams the header, each photo
 * and then the catalog's other members through a BufferedOutput into the store's ByteWriter, so
 * the catalog is never dumped as a single Json value. Reading parses the text while photos are
 * handed off member by member, then checks format, version, seq and the catalog's shape before
 * building the Catalog from the remaining members and the collected photos.
 */
#include "catalog/snapshot.h"

#include <limits>

namespace pm {
namespace {

// Collects serialised bytes and hands them to the store in 1 MiB pieces; the
// first failure stops further writing and is reported at the end.
class BufferedOutput : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  // A write happens once the buffer reaches this size, so one large write_characters call can hand
  // more than 1 MiB to the store at once.
  static constexpr size_t kBuffer = 1 << 20;
  explicit BufferedOutput(ByteWriter& out) : out_(out) { buffer_.reserve(kBuffer); }
  void write_character(char c) override {
    buffer_.push_back(c);
    if (buffer_.size() >= kBuffer) drain();
  }
  void write_characters(const char* s, std::size_t length) override {
    buffer_.append(s, length);
    if (buffer_.size() >= kBuffer) drain();
  }
  // Writes what remains and returns the first failure, or the status of the last successful write.
  Status finish() {
    drain();
    return status_;
  }

 private:
  void drain() {
    // After a failure, bytes are dropped rather than written, yet the buffer is still cleared so
    // it never grows past one piece.
    if (status_ && !buffer_.empty()) status_ = out_.write(buffer_);
    buffer_.clear();
  }
  ByteWriter& out_;
  std::string buffer_;
  Status status_;
};

}  // namespace

std::string newest_format_note() {
  return "; this version reads catalog format v" + std::to_string(kCatalogVersion) + " and older";
}

Result<uint64_t> write_snapshot(LibraryStore& store, const Catalog& catalog, uint64_t seq) {
  return store.write_with(kSnapshotFile, [&](ByteWriter& out) -> Status {
    // The nlohmann serializer takes its output adapter as a shared pointer, hence make_shared.
    auto buffered = std::make_shared<BufferedOutput>(out);
    const std::string head = std::string("{\"format\":\"") + kSnapshotFormat + "\",\"version\":" +
                             std::to_string(kCatalogVersion) + ",\"seq\":" + std::to_string(seq) + ",\"catalog\":";
    buffered->write_characters(head.data(), head.size());
    // The ' ' indent character goes unused at indent 0; replace turns invalid UTF-8 in strings
    // into U+FFFD instead of throwing.
    nlohmann::detail::serializer<Json> serializer(buffered, ' ', nlohmann::detail::error_handler_t::replace);
    // Photo by photo: the largest part of a library (History steps hold whole
    // records) is never built as one document. The bytes are those of the
    // catalog dumped whole.
    auto put = [&](std::string_view text) { buffered->write_characters(text.data(), text.size()); };
    put("{\"photos\":{");
    bool first = true;
    for (const auto& [id, photo] : catalog.photos) {
      // Photo ids are object keys, so each is written as a quoted decimal string.
      put(first ? "\"" : ",\"");
      first = false;
      put(std::to_string(id));
      put("\":");
      // Compact, with non-ASCII characters left as UTF-8 rather than escaped.
      serializer.dump(to_json(photo), false, false, 0);
    }
    put("}");
    const Json rest = catalog_members_after_photos(catalog);
    for (auto it = rest.begin(); it != rest.end(); ++it) {
      put(",");
      // The key goes through the serializer so it is quoted and escaped like any JSON string.
      serializer.dump(Json(it.key()), false, false, 0);
      put(":");
      serializer.dump(it.value(), false, false, 0);
    }
    // Closes the catalog and the outer object; the newline ends the single line.
    put("}}\n");
    return buffered->finish();
  });
}

Result<SnapshotContent> read_snapshot(std::string_view text) {
  const std::string file = kSnapshotFile;
  // Photos are converted one by one as the parser completes them: a large
  // library never holds its whole document and its catalog at once.
  Warnings photo_warnings;
  std::map<PhotoId, Photo> photos;
  // Each member of catalog.photos reaches add_photo_from_json as soon as the parser completes it,
  // which happens before the format and version checks below.
  const MemberStream stream{{"catalog", "photos"}, [&](std::string key, Json value) {
                              add_photo_from_json(photos, key, value, photo_warnings);
                            }};
  Json j;
  try {
    j = parse_large(text, stream);
  } catch (const Json::exception& e) {
    return fail(file + ": " + e.what());
  }
  if (!j.is_object()) return fail(file + ": not a JSON object");
  const Json* format = member(j, "format");
  // The message shows the format found: the string itself, or a compact dump of a non-string or of
  // null when absent.
  if (!format || !format->is_string() || format->get<std::string>() != kSnapshotFormat)
    return fail(file + ": not a Velkor Pellatra catalog (format " +
                (format && format->is_string() ? format->get<std::string>() : dump_compact(format ? *format : Json()))
                + ")");
  SnapshotContent out;
  const Json* version = member(j, "version");
  auto v = version ? as_u64(*version) : std::nullopt;
  if (!v) return fail(file + ": `version` must be a whole number");
  // Newer versions are refused; older ones are accepted and their number kept in version.
  if (*v > kCatalogVersion)
    return fail(file + " is catalog format v" + std::to_string(*v) + newest_format_note());
  out.version = *v;
  const Json* seq = member(j, "seq");
  auto s = seq ? as_u64(*seq) : std::nullopt;
  if (!s) return fail(file + ": `seq` must be a whole number");
  // seq must also fit in int64_t.
  if (*s > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return fail(file + ": seq " + std::to_string(*s) + " is out of range");
  out.seq = *s;
  const Json* catalog = member(j, "catalog");
  if (!catalog || !catalog->is_object()) return fail(file + ": `catalog` must be an object");
  // Photo warnings go in first; catalog_from_json then receives the same Warnings object.
  out.warnings = std::move(photo_warnings);
  out.catalog = catalog_from_json(*catalog, out.warnings, std::move(photos));
  return out;
}

}  // namespace pm
