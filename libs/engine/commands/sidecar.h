// XMP sidecars from the engine's side: which photos a change makes due, and
// writing the due ones through the face's file access.
#pragma once

#include <cstddef>
#include <string_view>

#include "engine/session/engine.h"
#include "xmp/packet.h"

namespace pm {

// With automatic writing on, the photos whose rating, flag, label, metadata
// or develop settings the changes queued from `first` on touch become due.
void mark_sidecars_due(Engine& e, size_t first_pending);

// Writes the due sidecars when automatic writing is on and no retry is
// waiting for its time; failures stay due and are retried a few seconds later.
void write_due_sidecars(Engine& e);

// A photo's catalog metadata, rating, label and develop settings as packet content.
xmp::PacketContent packet_of(const Photo& p);

struct CommandSpec;
// The row of a sidecar command ("photo.saveMetadataToFile", "library.retrySidecars", ...).
const CommandSpec& sidecar_command(std::string_view id);

}  // namespace pm
