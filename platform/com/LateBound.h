// A system library bound when it is first needed: its calls are looked up by name once and
// kept in a table of typed function pointers. For large libraries a start does not use:
// loading one resolves its own symbols at once, milliseconds a start need not spend.
//
// Use: an X-macro lists the calls; a struct holds one pointer per call, typed from the
// library's own declaration (ORDL_LATE_CALL), and ORDL_LATE_TABLE binds them all once.
#pragma once

#include <dlfcn.h>

#include <cstdio>

namespace latebound {

// Opens the library by its run-time name (its SONAME); null, with the reason on the error
// output, when it cannot be loaded.
inline void* Open(const char* soname) noexcept {
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        std::fprintf(stderr, "cannot load %s: %s\n", soname, why ? why : "unknown error");
    }
    return library;
}

// Looks up one call; false (with the name on the error output) when the library lacks it.
template <class F>
bool Bind(void* library, const char* name, F* call) noexcept {
    void* address = library ? dlsym(library, name) : nullptr;
    if (!address) {
        std::fprintf(stderr, "the loaded library has no %s\n", name);
        return false;
    }
    *call = reinterpret_cast<F>(address);
    return true;
}

}  // namespace latebound

// Declares a member named after the call, typed as the library declares it.
#define ORDL_LATE_CALL(name) decltype(&::name) name = nullptr;

// The body of a function answering the table of type Type with every call of the X-macro
// CALLS bound from the library soname, bound at the first call (thread-safe); null when the
// library cannot be loaded or lacks one of the calls.
#define ORDL_LATE_BIND_ONE(name) ok = ok && ::latebound::Bind(library, #name, &bound.name);
#define ORDL_LATE_TABLE(Type, CALLS, soname)               \
    static const Type* const calls = []() -> const Type* { \
        static Type bound;                                 \
        void* library = ::latebound::Open(soname);         \
        bool ok = library != nullptr;                      \
        CALLS(ORDL_LATE_BIND_ONE)                          \
        return ok ? &bound : nullptr;                      \
    }();                                                   \
    return calls
