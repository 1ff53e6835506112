// AES through OpenSSL's EVP cipher interface, without padding.
//
// The six ciphers (three key sizes, ECB and CBC) are fetched from the library
// once per process; each object keeps one context, keyed by Init. In CBC mode
// the context carries the chaining block from one update to the next, which
// is what keep chain asks; without it the initial vector is put back before
// every call.
#include "exchange/wireless/AesCipher.h"

#include "platform/crypt/LibCrypto.h"

#include <climits>
#include <cstring>
#include <string.h>

namespace {

// The cipher for a key length and mode, fetched at first use and kept (the
// library counts its uses by the contexts that hold it).
const EVP_CIPHER* Cipher(uint32_t keyLength, int mode) noexcept {
    struct Fetched {
        EVP_CIPHER* c[3][2];
        Fetched() noexcept {
            static const char* const names[3][2] = {{"AES-128-ECB", "AES-128-CBC"},
                                                    {"AES-192-ECB", "AES-192-CBC"},
                                                    {"AES-256-ECB", "AES-256-CBC"}};
            const LibCryptoCalls* calls = LibCrypto();
            for (int k = 0; k < 3; ++k)
                for (int m = 0; m < 2; ++m)
                    c[k][m] =
                        calls ? calls->EVP_CIPHER_fetch(nullptr, names[k][m], nullptr) : nullptr;
        }
    };
    static const Fetched fetched;
    return fetched.c[keyLength / 8 - 2][mode];
}

// The longest piece handed to one library call: its lengths are ints.
constexpr size_t kMaxPiece = size_t(INT_MAX) & ~(CAesCipher::kBlockSize - 1);

}  // namespace

CAesCipher::CAesCipher(int direction, int mode, const uint8_t* key, uint32_t keyLength,
                       BOOL keepChain, const uint8_t* iv) noexcept {
    Init(direction, mode, key, keyLength, keepChain, iv);
}

CAesCipher::~CAesCipher() {
    // Freeing the context wipes the library's key schedule and chaining block (a context
    // means the library is loaded).
    if (m_ctx) LibCrypto()->EVP_CIPHER_CTX_free(m_ctx);
    explicit_bzero(m_iv, sizeof m_iv);
}

BOOL CAesCipher::Init(int direction, int mode, const uint8_t* key, uint32_t keyLength,
                      BOOL keepChain, const uint8_t* iv) noexcept {
    m_valid = false;
    const LibCryptoCalls* c = LibCrypto();
    if (!c) return FALSE;
    // Whatever happens below, the earlier key goes.
    if (m_ctx) c->EVP_CIPHER_CTX_reset(m_ctx);
    if (direction != kEncrypt && direction != kDecrypt) return FALSE;
    if (mode != kEcb && mode != kCbc) return FALSE;
    if (keyLength != 16 && keyLength != 24 && keyLength != 32) return FALSE;
    if (!key) return FALSE;

    if (iv)
        std::memcpy(m_iv, iv, sizeof m_iv);
    else
        std::memset(m_iv, 0, sizeof m_iv);

    const EVP_CIPHER* cipher = Cipher(keyLength, mode);
    if (!m_ctx) m_ctx = c->EVP_CIPHER_CTX_new();
    if (!cipher || !m_ctx ||
        c->EVP_CipherInit_ex(m_ctx, cipher, nullptr, key, mode == kCbc ? m_iv : nullptr,
                             direction == kEncrypt ? 1 : 0) != 1 ||
        c->EVP_CIPHER_CTX_set_padding(m_ctx, 0) != 1) {
        if (m_ctx) c->EVP_CIPHER_CTX_reset(m_ctx);
        return FALSE;
    }

    m_direction = direction;
    m_mode = mode;
    m_keepChain = keepChain != FALSE;
    m_valid = true;
    return TRUE;
}

BOOL CAesCipher::Encrypt(const uint8_t* input, size_t length, uint8_t* output) noexcept {
    return Run(kEncrypt, input, length, output);
}

BOOL CAesCipher::Decrypt(const uint8_t* input, size_t length, uint8_t* output) noexcept {
    return Run(kDecrypt, input, length, output);
}

BOOL CAesCipher::Run(int direction, const uint8_t* input, size_t length, uint8_t* output) noexcept {
    if (!m_valid || m_direction != direction || length % kBlockSize != 0) return FALSE;
    if (!input || length == 0) return TRUE;
    if (!output) return FALSE;
    // A valid cipher means the library is loaded.
    const LibCryptoCalls* c = LibCrypto();
    // Back to the initial vector (the key stays expanded).
    if (m_mode == kCbc && !m_keepChain &&
        c->EVP_CipherInit_ex(m_ctx, nullptr, nullptr, nullptr, m_iv, -1) != 1)
        return FALSE;
    while (length > 0) {
        const size_t piece = length < kMaxPiece ? length : kMaxPiece;
        int written = 0;
        if (c->EVP_CipherUpdate(m_ctx, output, &written, input, static_cast<int>(piece)) != 1 ||
            size_t(written) != piece)
            return FALSE;
        input += piece;
        output += piece;
        length -= piece;
    }
    return TRUE;
}
