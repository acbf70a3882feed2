// The XMP packet this program writes: its own develop settings in full plus
// the standard metadata properties, in one fixed layout so that the same
// photo always gives the same bytes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "meta/metadata.h"

namespace pm::xmp {

struct PacketContent {
  meta::PhotoMetadata meta;             // rating and label included
  std::optional<uint16_t> flash_bits;   // the EXIF Flash value, when known
  // The program's own elements in order ("settings", "flag", "location"), values as written.
  std::vector<std::pair<std::string, std::string>> own;
};

// Namespace URI → prefix used for it; the standard prefixes unless a merge
// finds one of them already bound to another namespace.
using Prefixes = std::map<std::string, std::string>;
Prefixes standard_prefixes();

// The whole packet, from the xpacket header to its trailer.
std::string build_packet(const PacketContent& content);

// The packet's rdf:Description alone (from its line's indentation through
// its closing line's newline), with the given prefixes: what a merge puts
// into a sidecar written by another application.
std::string description_block(const PacketContent& content, const Prefixes& prefixes);

inline constexpr const char* kPacketHead =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Velkor Pellatra\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
inline constexpr const char* kPacketTail = " </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";

}  // namespace pm::xmp
