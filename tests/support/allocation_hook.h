// The test program's own allocation functions: every allocation is counted,
// and one can be made to fail on purpose, as when memory runs out. Include
// this in exactly one file of a test program.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

// The replacements pair malloc (and aligned_alloc) with free, which the
// compiler cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace testing_allocation {

inline std::atomic<long> allocations{0};                 // every allocation so far
inline std::atomic<long> allocations_until_failure{-1};  // the one to fail, counted down; -1 none
inline std::atomic<bool> failed{false};                  // whether one was made to fail

// Counts an allocation; throws std::bad_alloc when it is the one to fail.
inline void Note() {
    ++allocations;
    if (allocations_until_failure.load() >= 0 && allocations_until_failure-- == 0) {
        failed = true;
        throw std::bad_alloc();
    }
}

}  // namespace testing_allocation

void* operator new(std::size_t size) {
    testing_allocation::Note();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t align) {
    testing_allocation::Note();
    const auto alignment = static_cast<std::size_t>(align);
    // aligned_alloc takes whole multiples of the alignment.
    const std::size_t rounded = (std::max<std::size_t>(size, 1) + alignment - 1) / alignment * alignment;
    if (void* p = std::aligned_alloc(alignment, rounded)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    try {
        return operator new(size, align);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return operator new(size, align, std::nothrow);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
