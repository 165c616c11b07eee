#include "platform/heap.h"

#include <malloc.h>

namespace platform {
namespace {

class GlibcHeap : public Heap {
public:
    // Every arena, not only the top of the main one: the toolkit's threads have arenas of their own.
    void release_free_pages() override { (void)malloc_trim(0); }
};

}  // namespace

std::unique_ptr<Heap> make_heap() { return std::make_unique<GlibcHeap>(); }

}  // namespace platform
