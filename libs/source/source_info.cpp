#include "source/source_info.h"

#include "codecs/decode.h"
#include "raw/raw_decode.h"
#include "source/source_kind.h"

namespace pm {
namespace {

Result<ImageFacts> image_facts(std::span<const uint8_t> bytes) {
  auto header = codecs::image_info(bytes);
  if (!header) return fail(codecs::message(header.error()));
  // The description comes from a reduced-size decode: a picture that decoding
  // refuses at full size is refused here too.
  if (auto e = codecs::size_refusal(header->width, header->height)) return fail(codecs::message(*e));
  // The colour description and flags need the decoder; a small target keeps
  // large JPEGs cheap (the description does not depend on the size), and GIF
  // and BMP describe themselves without decoding their pixels.
  codecs::DecodeOptions options;
  options.target_width = 64;
  options.target_height = 64;
  options.describe_only = true;
  auto described = codecs::decode(bytes, options);
  if (!described) return fail(codecs::message(described.error()));
  return ImageFacts{header.value(), std::move(described.value())};
}

}  // namespace

Result<SourceInfo> read_source_info(std::span<const uint8_t> bytes, const std::string& file_name) {
  SourceInfo out;
  out.kind = codecs::sniff(bytes);
  if (is_raw_kind(out.kind)) {
    auto raw = decode_raw(bytes, true);
    if (raw) {
      RawColourChoice colour = choose_raw_colour(raw.value(), file_name);
      out.facts = RawFacts{std::move(raw.value()), std::move(colour)};
    } else {
      out.facts = RawFailure{raw.error().text()};
    }
  } else {
    auto facts = image_facts(bytes);
    if (!facts) return facts.error();
    out.facts = std::move(facts.value());
  }
  out.metadata = meta::read_metadata(bytes);
  return out;
}

}  // namespace pm
