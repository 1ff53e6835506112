/*
 * One list of calls from the header supplies both the table's fields and the bindings made here.
 */
#include "platform/crypt/LibCrypto.h"

const LibCryptoCalls* LibCrypto() noexcept {
    ORDL_LATE_TABLE(LibCryptoCalls, ORDL_LIBCRYPTO_CALLS, ORDL_LIBCRYPTO_SONAME);
}
