#include "base/parallel_for.h"

#include <algorithm>

#if !defined(__EMSCRIPTEN__)
#include <thread>
#include <vector>
#endif

namespace pm {

unsigned parallel_threads() {
#if defined(__EMSCRIPTEN__)
  return 1;
#else
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
#endif
}

void parallel_for(size_t count, size_t grain, const std::function<void(size_t, size_t)>& body) {
  if (count == 0) return;
  grain = std::max<size_t>(grain, 1);
  size_t chunks = std::min<size_t>(parallel_threads(), (count + grain - 1) / grain);
  if (chunks <= 1) {
    body(0, count);
    return;
  }
#if defined(__EMSCRIPTEN__)
  body(0, count);
#else
  size_t per = (count + chunks - 1) / chunks;
  std::vector<std::thread> threads;
  threads.reserve(chunks - 1);
  for (size_t c = 1; c < chunks; ++c) {
    size_t b = c * per, e = std::min(count, b + per);
    if (b < e) threads.emplace_back([&body, b, e] { body(b, e); });
  }
  body(0, std::min(count, per));
  for (auto& t : threads) t.join();
#endif
}

}  // namespace pm
