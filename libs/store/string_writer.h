// A writer that collects the streamed bytes in memory.
#pragma once

#include "store/library_store.h"

namespace pm {

struct StringWriter : ByteWriter {
  std::string text;
  Status write(std::string_view bytes) override {
    text.append(bytes);
    return {};
  }
};

}  // namespace pm
