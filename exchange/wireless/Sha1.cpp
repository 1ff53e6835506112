// SHA-1 through OpenSSL's EVP digest interface. The digest is fetched from the
// library once per process, so starting a message costs no look-up.
#include "exchange/wireless/Sha1.h"

#include "platform/crypt/LibCrypto.h"

namespace {

const EVP_MD* Sha1Md() noexcept {
    static const EVP_MD* const md =
        LibCrypto() ? LibCrypto()->EVP_MD_fetch(nullptr, "SHA1", nullptr) : nullptr;
    return md;
}

}  // namespace

CSha1::CSha1() noexcept : m_ctx(nullptr) { Init(); }

// A context means the library is loaded.
CSha1::~CSha1() {
    if (m_ctx) LibCrypto()->EVP_MD_CTX_free(m_ctx);
}

void CSha1::Init() noexcept {
    m_digest.fill(0);
    m_finalised = false;
    const LibCryptoCalls* c = LibCrypto();
    if (!c) return;  // Final gives the zeros
    if (!m_ctx) m_ctx = c->EVP_MD_CTX_new();
    if (m_ctx && (!Sha1Md() || c->EVP_DigestInit_ex(m_ctx, Sha1Md(), nullptr) != 1)) {
        // Without a digest there is nothing to feed: Final gives the zeros.
        c->EVP_MD_CTX_free(m_ctx);
        m_ctx = nullptr;
    }
}

void CSha1::Update(const void* data, size_t length) noexcept {
    if (m_finalised || length == 0 || !data || !m_ctx) return;
    const LibCryptoCalls* c = LibCrypto();
    if (c->EVP_DigestUpdate(m_ctx, data, length) != 1) {
        c->EVP_MD_CTX_free(m_ctx);
        m_ctx = nullptr;
    }
}

void CSha1::Final() noexcept {
    if (m_finalised) return;
    m_finalised = true;
    unsigned int size = 0;
    if (!m_ctx || LibCrypto()->EVP_DigestFinal_ex(m_ctx, m_digest.data(), &size) != 1 ||
        size != m_digest.size())
        m_digest.fill(0);
}

Sha1Digest CSha1::GetDigest() noexcept {
    Final();
    return m_digest;
}

Sha1Digest Sha1Bytes(const void* data, size_t length) noexcept {
    Sha1Digest digest{};
    unsigned int size = 0;
    if (!data) length = 0;
    if (!Sha1Md() ||
        LibCrypto()->EVP_Digest(data, length, digest.data(), &size, Sha1Md(), nullptr) != 1 ||
        size != digest.size())
        digest.fill(0);
    return digest;
}

Sha1Digest Sha1StringUtf16(std::u16string_view text) noexcept {
    // Little-endian code units through a small stack buffer: no copy of the text.
    CSha1 sha;
    uint8_t buffer[256];
    size_t used = 0;
    for (char16_t unit : text) {
        buffer[used++] = static_cast<uint8_t>(unit & 0xFF);
        buffer[used++] = static_cast<uint8_t>(unit >> 8);
        if (used == sizeof buffer) {
            sha.Update(buffer, used);
            used = 0;
        }
    }
    sha.Update(buffer, used);
    return sha.GetDigest();
}
