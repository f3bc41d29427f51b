// Python's small-object allocator takes its memory from the system an arena (1 MiB) at a time
// and gives an arena back as soon as nothing in it is in use. A call that makes the trees of
// many messages fills tens of arenas, and freeing the trees empties them: without more, every
// call maps them again and touches every page of them anew, and the page faults and unmaps
// cost about a third of a call's time (with the GIL held, so that no other thread can use it).
//
// keepFreedArenas puts a thin layer over the process's arena allocator (whatever it was) that
// keeps up to kKeptArenas freed arenas and hands them out again before asking for new ones.
#ifndef ACORD_PYTHON_SRC_ARENAS_H_
#define ACORD_PYTHON_SRC_ARENAS_H_

#include <cstddef>

namespace acordpy {

// Arenas kept for reuse at most: memory the process holds on to after a big result is freed.
constexpr size_t kKeptArenas = 64;

// With the GIL; once per process (later calls do nothing).
void keepFreedArenas();

}  // namespace acordpy

#endif  // ACORD_PYTHON_SRC_ARENAS_H_
