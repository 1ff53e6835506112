// The OpenSSL calls of the data protection, the wireless cipher and the digest, bound when
// one is first made (libcrypto resolves thousands of its own symbols when it loads).
#pragma once

#include "platform/com/LateBound.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#define ORDL_LIBCRYPTO_CALLS(X)                                                                   \
    X(EVP_CIPHER_fetch)                                                                           \
    X(EVP_CIPHER_CTX_new) X(EVP_CIPHER_CTX_free) X(EVP_CIPHER_CTX_reset) X(EVP_CIPHER_CTX_ctrl)   \
        X(EVP_CIPHER_CTX_set_padding) X(EVP_CipherInit_ex) X(EVP_CipherUpdate) X(EVP_aes_256_gcm) \
            X(EVP_EncryptInit_ex) X(EVP_EncryptUpdate) X(EVP_EncryptFinal_ex)                     \
                X(EVP_DecryptInit_ex) X(EVP_DecryptUpdate) X(EVP_DecryptFinal_ex) X(EVP_MD_fetch) \
                    X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(EVP_DigestInit_ex) X(EVP_DigestUpdate) \
                        X(EVP_DigestFinal_ex) X(EVP_Digest)

struct LibCryptoCalls {
    ORDL_LIBCRYPTO_CALLS(ORDL_LATE_CALL)
};

// The calls, bound at the first call of this (thread-safe); null when libcrypto cannot be
// loaded or lacks one of them.
const LibCryptoCalls* LibCrypto() noexcept;
