// Merging the program's packet into a sidecar written by another
// application: the properties this program owns are replaced, every other
// byte of the sidecar stays as it was.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "xmp/packet.h"

namespace pm::xmp {

// Whether the program writes this property (namespace URI, local name).
bool is_owned_property(std::string_view ns_uri, std::string_view local);

// The sidecar with the packet's properties in place of the owned ones it
// held; fails when `existing` is not XMP (the caller then backs it up and
// writes the packet whole). Merging the same content twice gives the same bytes.
Result<std::string> merge_packet(std::string_view existing, const PacketContent& content);

}  // namespace pm::xmp
