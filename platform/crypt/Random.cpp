/*
 * Collects random bytes until the whole buffer is filled.
 */
#include "platform/crypt/Random.h"

#include <sys/random.h>

#include <cerrno>

BOOL SystemRandomBytes(BYTE* out, size_t n) noexcept {
    size_t got = 0;
    // getrandom may give fewer bytes than asked for, so each round requests only the rest.
    while (got < n) {
        ssize_t r = getrandom(out + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return FALSE;
        }
        got += size_t(r);
    }
    return TRUE;
}
