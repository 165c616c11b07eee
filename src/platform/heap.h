#pragma once
// The process's heap. The allocator keeps the pages that freed objects leave behind for later
// use; after a burst of frees (windows and their pages deleted) they can go back to the system.
#include <memory>

namespace platform {

class Heap {
public:
    virtual ~Heap() = default;
    // Gives the free pages the allocator holds back to the system; what is in use stays.
    virtual void release_free_pages() = 0;
};

std::unique_ptr<Heap> make_heap();

}  // namespace platform
