// Freed arenas kept for reuse: see arenas.h.
#include "python/src/arenas.h"

#include <Python.h>

#include <mutex>

namespace acordpy {

namespace {

struct KeptArenas {
  PyObjectArenaAllocator next{};  // the allocator under this one
  std::mutex mutex;  // Python calls the allocator with the GIL held; uncontended, it costs nothing
  size_t count = 0;
  struct Arena {
    void* memory;
    size_t size;
  };
  Arena arenas[kKeptArenas]{};
};

void* allocateArena(void* context, size_t size) {
  auto* kept = static_cast<KeptArenas*>(context);
  {
    std::lock_guard<std::mutex> lock(kept->mutex);
    for (size_t i = kept->count; i > 0; --i) {
      if (kept->arenas[i - 1].size != size) continue;
      void* memory = kept->arenas[i - 1].memory;
      kept->arenas[i - 1] = kept->arenas[--kept->count];
      return memory;
    }
  }
  return kept->next.alloc(kept->next.ctx, size);
}

void freeArena(void* context, void* memory, size_t size) {
  auto* kept = static_cast<KeptArenas*>(context);
  {
    std::lock_guard<std::mutex> lock(kept->mutex);
    if (kept->count < kKeptArenas) {
      kept->arenas[kept->count++] = KeptArenas::Arena{memory, size};
      return;
    }
  }
  kept->next.free(kept->next.ctx, memory, size);
}

}  // namespace

void keepFreedArenas() {
  static bool done = false;
  if (done) return;
  done = true;
  auto* kept = new KeptArenas;  // lives as long as the process: arenas come back to it
  PyObject_GetArenaAllocator(&kept->next);
  PyObjectArenaAllocator mine{kept, allocateArena, freeArena};
  PyObject_SetArenaAllocator(&mine);
}

}  // namespace acordpy
