// The one sequence counter every cache of the process numbers its entries by.
#pragma once

#include <cstdint>

namespace pm {

// The next number: it only grows, so a smaller number is an older entry.
uint64_t next_sequence();

}  // namespace pm
