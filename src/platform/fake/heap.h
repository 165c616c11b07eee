#pragma once
// A heap that counts the times it was asked to give its free pages back.
#include <atomic>

#include "platform/heap.h"

namespace platform::fake {

class Heap : public platform::Heap {
public:
    void release_free_pages() override { ++released_; }
    int released() const { return released_; }

private:
    std::atomic<int> released_{0};
};

}  // namespace platform::fake
