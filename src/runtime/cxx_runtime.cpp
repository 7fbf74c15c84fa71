// The little of a C++ runtime that the programs need, for the self-contained
// executables: they link the C library alone, no libstdc++ (which is built
// for another C library). Allocation goes to malloc; every failure path that
// the standard containers reach out of line ends the program with abort(),
// as an exception that nothing catches would (the programs catch none).
// Linked only into the self-contained executables; the other builds use the
// compiler's own runtime.
#include <bits/functexcept.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

void* allocate(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        std::abort();
    }
    return block;
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
    std::size_t align = static_cast<std::size_t>(alignment);
    if (align < sizeof(void*)) {
        align = sizeof(void*);
    }
    void* block = nullptr;
    if (posix_memalign(&block, align, size == 0 ? 1 : size) != 0) {
        std::abort();
    }
    return block;
}

[[noreturn]] void fail() {
    std::abort();
}

}  // namespace

// The replaceable allocation functions, every form C++17 declares.
// NOLINTBEGIN(misc-new-delete-overloads,cert-dcl54-cpp)
void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate_aligned(size, alignment);
}
void* operator new(std::size_t size, const std::nothrow_t& /*unused*/) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& /*unused*/) noexcept {
    return allocate(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t /*size*/) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t /*size*/) noexcept {
    std::free(block);
}
void operator delete(void* block, std::align_val_t /*alignment*/) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::align_val_t /*alignment*/) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t& /*unused*/) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t& /*unused*/) noexcept {
    std::free(block);
}
// NOLINTEND(misc-new-delete-overloads,cert-dcl54-cpp)

// The out-of-line throws of the library's headers (bits/functexcept.h) that
// the containers, string_view, optional and charconv call on a failure.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,cert-dcl58-cpp,cert-dcl50-cpp,readability-identifier-naming)
namespace std {

void __throw_bad_alloc() {
    fail();
}
void __throw_bad_array_new_length() {
    fail();
}
void __throw_length_error(const char* /*what*/) {
    fail();
}
void __throw_logic_error(const char* /*what*/) {
    fail();
}
void __throw_invalid_argument(const char* /*what*/) {
    fail();
}
void __throw_out_of_range(const char* /*what*/) {
    fail();
}
void __throw_out_of_range_fmt(const char* /*format*/, ...) {
    fail();
}
void __throw_domain_error(const char* /*what*/) {
    fail();
}
void __throw_range_error(const char* /*what*/) {
    fail();
}
void __throw_overflow_error(const char* /*what*/) {
    fail();
}
void __throw_underflow_error(const char* /*what*/) {
    fail();
}
void __throw_runtime_error(const char* /*what*/) {
    fail();
}

}  // namespace std

// Called through a virtual function with no definition (a pure virtual one
// during construction or destruction).
extern "C" void __cxa_pure_virtual() {
    fail();
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,cert-dcl58-cpp,cert-dcl50-cpp,readability-identifier-naming)

// The tag of the nothrow forms above, which the library defines beside
// them; std::stable_sort's temporary buffer asks for memory so.
// NOLINTBEGIN(cert-dcl58-cpp)
namespace std {
const nothrow_t nothrow{};
}  // namespace std
// NOLINTEND(cert-dcl58-cpp)
