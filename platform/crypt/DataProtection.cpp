#include "platform/crypt/DataProtection.h"

#include "platform/com/Registry.h"
#include "platform/crypt/LibCrypto.h"
#include "platform/crypt/Random.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr char kMagic[4] = {'O', 'D', 'P', '1'};
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kHead = sizeof kMagic + kNonceSize;

// A key that is wiped when it goes out of scope.
struct Key {
    BYTE bytes[kKeySize] = {};
    ~Key() { explicit_bzero(bytes, sizeof bytes); }
};

std::string KeyPath() { return RegistryStoreDirectory() + "/protect.key"; }

// Only a regular file of this user that nobody else may read or write.
bool Trusted(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & 077) == 0 && st.st_size == off_t(kKeySize);
}

bool ReadAll(int fd, BYTE* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

bool LoadKey(Key* key) {
    const int fd = ::open(KeyPath().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = Trusted(fd) && ReadAll(fd, key->bytes, kKeySize);
    ::close(fd);
    return ok;
}

// The existing key, or a new one written to a fresh file (never over one that
// exists: a key that cannot be read must not be replaced, or every value
// protected under it would be lost for good).
bool LoadOrMakeKey(Key* key) {
    if (LoadKey(key)) return true;
    const std::string path = KeyPath();
    // A name of its own (mode 0600, made with O_EXCL): a shared temporary name
    // would let two programs making the key at once unlink or link each
    // other's file, and one of them would protect under a key never stored.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = SystemRandomBytes(key->bytes, kKeySize) != FALSE;
    ok = ok && ::write(fd, key->bytes, kKeySize) == ssize_t(kKeySize) && ::fsync(fd) == 0;
    ::close(fd);
    // link() fails when another process made the key meanwhile: that key wins.
    ok = ok && ::link(temp.c_str(), path.c_str()) == 0;
    ::unlink(temp.c_str());
    return ok || LoadKey(key);
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { LibCrypto()->EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* U(const void* p) { return static_cast<const unsigned char*>(p); }

}  // namespace

QString DataProtectionKeyPath() { return QFile::decodeName(KeyPath().c_str()); }

BOOL ProtectData(const QByteArray& secret, QByteArray* out) {
    out->clear();
    Key key;
    if (!LoadOrMakeKey(&key)) return FALSE;
    QByteArray result(int(kHead + size_t(secret.size()) + kTagSize), '\0');
    auto* r = reinterpret_cast<unsigned char*>(result.data());
    std::memcpy(r, kMagic, sizeof kMagic);
    if (!SystemRandomBytes(r + sizeof kMagic, kNonceSize)) return FALSE;
    const LibCryptoCalls* c = LibCrypto();
    if (!c) return FALSE;
    Ctx ctx(c->EVP_CIPHER_CTX_new());
    int len = 0;
    int fin = 0;
    if (!ctx ||
        c->EVP_EncryptInit_ex(ctx.get(), c->EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        c->EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) != 1 ||
        c->EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, r + sizeof kMagic) != 1 ||
        c->EVP_EncryptUpdate(ctx.get(), nullptr, &len, r, int(sizeof kMagic)) != 1 ||
        c->EVP_EncryptUpdate(ctx.get(), r + kHead, &len, U(secret.constData()),
                             int(secret.size())) != 1 ||
        c->EVP_EncryptFinal_ex(ctx.get(), r + kHead + len, &fin) != 1 ||
        c->EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagSize),
                               r + kHead + secret.size()) != 1)
        return FALSE;
    *out = result;
    return TRUE;
}

BOOL UnprotectData(const QByteArray& data, QByteArray* out) {
    out->clear();
    const size_t size = size_t(data.size());
    if (size < kHead + kTagSize || std::memcmp(data.constData(), kMagic, sizeof kMagic) != 0)
        return FALSE;
    Key key;
    if (!LoadKey(&key)) return FALSE;
    const auto* d = U(data.constData());
    const size_t n = size - kHead - kTagSize;
    QByteArray plain(int(n), '\0');
    auto* p = reinterpret_cast<unsigned char*>(plain.data());
    unsigned char tag[kTagSize];
    std::memcpy(tag, d + kHead + n, kTagSize);
    const LibCryptoCalls* c = LibCrypto();
    if (!c) return FALSE;
    Ctx ctx(c->EVP_CIPHER_CTX_new());
    int len = 0;
    int fin = 0;
    const bool ok =
        ctx &&
        c->EVP_DecryptInit_ex(ctx.get(), c->EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        c->EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) == 1 &&
        c->EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, d + sizeof kMagic) == 1 &&
        c->EVP_DecryptUpdate(ctx.get(), nullptr, &len, d, int(sizeof kMagic)) == 1 &&
        c->EVP_DecryptUpdate(ctx.get(), p, &len, d + kHead, int(n)) == 1 &&
        c->EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagSize), tag) == 1 &&
        c->EVP_DecryptFinal_ex(ctx.get(), p + len, &fin) == 1;
    if (!ok) {
        explicit_bzero(p, n);
        return FALSE;
    }
    out->swap(plain);
    return TRUE;
}
