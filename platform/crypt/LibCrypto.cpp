#include "platform/crypt/LibCrypto.h"

const LibCryptoCalls* LibCrypto() noexcept {
    static const LibCryptoCalls* const calls = []() -> const LibCryptoCalls* {
        static LibCryptoCalls bound;
        void* library = latebound::Open(ORDL_LIBCRYPTO_SONAME);
        bool ok = library != nullptr;
#define ORDL_BIND(name) ok = ok && latebound::Bind(library, #name, &bound.name);
        ORDL_LIBCRYPTO_CALLS(ORDL_BIND)
#undef ORDL_BIND
        return ok ? &bound : nullptr;
    }();
    return calls;
}
