/*
 * Talks to a handheld through the remote API library, which is loaded at run time so that the
 * program runs without it. Connect loads it and starts the connection without waiting; IsConnected
 * is then polled until the handheld answers. File copies, registry access and messages go through
 * the table of entry points and fail at once while no library is loaded. Disconnect stops the API
 * and unloads the library, after which Connect can begin afresh.
 */
#include "exchange/device/DeviceLink.h"

#include "platform/com/ComRuntime.h"
#include "platform/com/Registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

#include <cstring>
#include <vector>

namespace {

// Empty means the standard library name. It is shared by all links and read when a link loads its
// library.
QString g_libraryName;

std::u16string Wide(const QString& s) { return s.toStdU16String(); }

// The library to load. A bare name is looked for first in the folder of the program's
// libraries (where the object runtime, libordlcom, was loaded from): dlopen's own search
// follows the run paths of the object that calls it, and where dlopen is wrapped (the
// sanitizers' interceptors call it on our behalf) that object is the wrapper, which has
// none. A name with a folder is taken as it is.
QByteArray LibraryPath() {
    const QString name =
        g_libraryName.isEmpty() ? QString::fromLatin1(kRapiLibraryName) : g_libraryName;
    if (!name.contains(u'/')) {
        Dl_info runtime{};
        // The address of a function from the object runtime tells dladdr which file that runtime
        // was loaded from, and so its folder.
        if (dladdr(reinterpret_cast<void*>(&CoTaskMemAlloc), &runtime) && runtime.dli_fname) {
            const QFileInfo here(QFile::decodeName(runtime.dli_fname));
            const QString beside = here.absoluteDir().filePath(name);
            if (QFileInfo(beside).isFile()) return QFile::encodeName(beside);
        }
    }
    return QFile::encodeName(name);
}

}  // namespace

// The table is complete or does not exist: Connect throws it away if one symbol is missing, so a
// caller that has tested m_api need not test single entries.
struct CDeviceLink::EntryPoints {
    PFN_CeRapiInitEx CeRapiInitEx;
    PFN_CeRapiUninit CeRapiUninit;
    PFN_CeRapiInvoke CeRapiInvoke;
    PFN_CeRegOpenKeyEx CeRegOpenKeyEx;
    PFN_CeRegCreateKeyEx CeRegCreateKeyEx;
    PFN_CeRegCloseKey CeRegCloseKey;
    PFN_CeRegQueryValueEx CeRegQueryValueEx;
    PFN_CeRegSetValueEx CeRegSetValueEx;
    PFN_CeCreateFile CeCreateFile;
    PFN_CeCloseHandle CeCloseHandle;
    PFN_CeDeleteFile CeDeleteFile;
    PFN_CeWriteFile CeWriteFile;
    PFN_CeReadFile CeReadFile;
};

// The keys of a registry path but its last part (the value name), opened from the handheld's
// HKEY_CURRENT_USER one after the other, for reading or created for writing; all are closed,
// the most recent first, when the walk goes.
class CDeviceLink::KeyWalk {
public:
    // For "Software/Acme\Port" it opens Software, then Acme below it, and keeps Port as the value
    // name. Both slashes separate, and empty parts are skipped. A path of one part names a value
    // directly under the root key. If a step fails, ok() stays false and the destructor still
    // closes the keys opened so far.
    KeyWalk(const EntryPoints& api, const QString& path, bool create) : m_api(api) {
        QString p = path;
        p.replace(u'/', u'\\');
        QStringList parts = p.split(u'\\', Qt::SkipEmptyParts);
        if (parts.isEmpty()) return;
        m_name = parts.takeLast();
        CEHKEY at = CE_HKEY_CURRENT_USER;
        for (const QString& part : parts) {
            const std::u16string w = Wide(part);
            CEHKEY next = nullptr;
            DWORD disposition = 0;
            const LONG r = create ? api.CeRegCreateKeyEx(at, w.c_str(), 0, nullptr, 0, 0, nullptr,
                                                         &next, &disposition)
                                  : api.CeRegOpenKeyEx(at, w.c_str(), 0, 0, &next);
            if (r != ERROR_SUCCESS || !next) return;
            // Only keys opened here are put on the list; the predefined root key is not, so it is
            // not closed.
            m_keys.push_back(next);
            at = next;
        }
        m_key = at;
        m_ok = true;
    }
    ~KeyWalk() {
        for (auto k = m_keys.rbegin(); k != m_keys.rend(); ++k) m_api.CeRegCloseKey(*k);
    }
    KeyWalk(const KeyWalk&) = delete;
    KeyWalk& operator=(const KeyWalk&) = delete;

    bool ok() const { return m_ok; }
    CEHKEY key() const { return m_key; }
    std::u16string name() const { return Wide(m_name); }

private:
    // A reference into the link's table, so the link must not be unloaded while a walk is alive.
    const EntryPoints& m_api;
    std::vector<CEHKEY> m_keys;
    CEHKEY m_key = nullptr;
    QString m_name;
    bool m_ok = false;
};

CDeviceLink::CDeviceLink() = default;

CDeviceLink::~CDeviceLink() {
    // The remote API is stopped whenever it was started, connected or not.
    Disconnect();
}

#ifdef ORDL_TEST_HOOKS
void CDeviceLink::SetLibraryNameForTest(const QString& name) { g_libraryName = name; }
#endif

// TRUE means that the start was accepted, not that a handheld is there; IsConnected tells that. A
// link already connected answers FALSE.
BOOL CDeviceLink::Connect() {
    if (!m_library) {
        const QByteArray name = LibraryPath();
        // RTLD_NOW makes unresolved functions fail here instead of at a later call, and RTLD_LOCAL
        // keeps the library's symbols from serving other libraries.
        void* lib = dlopen(name.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) return FALSE;
        auto* api = new EntryPoints{};
        bool complete = true;
        // The slot's own type gives the cast, so each pointer gets the signature declared for it
        // in the table.
        auto find = [&](auto& slot, const char* symbol) {
            void* p = dlsym(lib, symbol);
            if (!p) complete = false;
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(p);
        };
        find(api->CeRapiInitEx, "CeRapiInitEx");
        find(api->CeRapiUninit, "CeRapiUninit");
        find(api->CeRapiInvoke, "CeRapiInvoke");
        find(api->CeRegOpenKeyEx, "CeRegOpenKeyEx");
        find(api->CeRegCreateKeyEx, "CeRegCreateKeyEx");
        find(api->CeRegCloseKey, "CeRegCloseKey");
        find(api->CeRegQueryValueEx, "CeRegQueryValueEx");
        find(api->CeRegSetValueEx, "CeRegSetValueEx");
        find(api->CeCreateFile, "CeCreateFile");
        find(api->CeCloseHandle, "CeCloseHandle");
        find(api->CeDeleteFile, "CeDeleteFile");
        find(api->CeWriteFile, "CeWriteFile");
        find(api->CeReadFile, "CeReadFile");
        // The members are set only after this test, so m_library and m_api are both set or both
        // null.
        if (!complete) {
            delete api;
            dlclose(lib);
            return FALSE;
        }
        m_library = lib;
        m_api = api;
    }
    if (m_connected) return FALSE;
    m_init = RAPIINIT{};
    // The size is given as three DWORDs, 12 bytes, and not as sizeof RAPIINIT, which is larger
    // where a handle is wider than a DWORD.
    m_init.cbSize = sizeof(DWORD) * 3;
    return m_api->CeRapiInitEx(&m_init) == S_OK ? TRUE : FALSE;
}

BOOL CDeviceLink::IsConnected() {
    if (m_connected) return TRUE;
    if (!m_library || !m_init.heRapiInit) return FALSE;
    // The zero timeout only looks at the event and does not wait. The result code has a meaning
    // once the event is signalled, hence the order of the two tests. Success is remembered until
    // Disconnect.
    if (WaitForSingleObject(m_init.heRapiInit, 0) == WAIT_OBJECT_0 && m_init.hrRapiInit == S_OK)
        m_connected = TRUE;
    return m_connected;
}

void CDeviceLink::Disconnect() {
    if (m_library) {
        // The API must be stopped while its code is still loaded. A second call finds no library
        // and just clears the flag.
        m_api->CeRapiUninit();
        Unload();
    }
    m_connected = FALSE;
}

void CDeviceLink::Unload() {
    // The table goes with the library, since its pointers lead into it; with m_api null the other
    // methods refuse their work.
    delete m_api;
    m_api = nullptr;
    dlclose(m_library);
    m_library = nullptr;
    m_init = RAPIINIT{};
}

// Copies in pieces of kChunk bytes. CREATE_ALWAYS empties a file that exists, and a failed copy is
// deleted, so after a failure past the opening the old device file is gone as well.
BOOL CDeviceLink::CopyFileToDevice(const QString& desktopPath, const QString& devicePath) {
    if (!m_api) return FALSE;
    QFile in(desktopPath);
    if (!in.open(QIODevice::ReadOnly)) return FALSE;
    const std::u16string device = Wide(devicePath);
    HANDLE h = m_api->CeCreateFile(device.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE || !h) return FALSE;
    bool ok = true;
    std::vector<char> chunk(kChunk);
    for (;;) {
        const qint64 n = in.read(chunk.data(), kChunk);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        DWORD written = 0;
        // A short write counts as a failure, as the rest of the piece is not offered again.
        if (!m_api->CeWriteFile(h, chunk.data(), static_cast<DWORD>(n), &written, nullptr) ||
            written != static_cast<DWORD>(n)) {
            ok = false;
            break;
        }
    }
    // The handle is closed first, so that the partial file is no longer open when it is deleted.
    m_api->CeCloseHandle(h);
    if (!ok) m_api->CeDeleteFile(device.c_str());
    return ok ? TRUE : FALSE;
}

// The device file is opened before the desktop file, so a missing source leaves an existing
// desktop file untouched. Once the desktop file is truncated, a failure removes it.
BOOL CDeviceLink::CopyFileFromDevice(const QString& devicePath, const QString& desktopPath) {
    if (!m_api) return FALSE;
    const std::u16string device = Wide(devicePath);
    HANDLE h = m_api->CeCreateFile(device.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE || !h) return FALSE;
    QFile out(desktopPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_api->CeCloseHandle(h);
        return FALSE;
    }
    bool ok = true;
    std::vector<char> chunk(kChunk);
    for (;;) {
        DWORD read = 0;
        if (!m_api->CeReadFile(h, chunk.data(), kChunk, &read, nullptr)) {
            ok = false;
            break;
        }
        if (read == 0) break;
        if (out.write(chunk.data(), read) != static_cast<qint64>(read)) {
            ok = false;
            break;
        }
    }
    m_api->CeCloseHandle(h);
    // QFile buffers its writes, so a full disk may show only when close flushes the rest; the
    // error is therefore looked at afterwards.
    out.close();
    if (ok && out.error() != QFileDevice::NoError) ok = false;
    if (!ok) QFile::remove(desktopPath);
    return ok ? TRUE : FALSE;
}

BOOL CDeviceLink::DeleteDeviceFile(const QString& devicePath) {
    if (!m_api) return FALSE;
    return m_api->CeDeleteFile(Wide(devicePath).c_str());
}

// The fallback stands for every failure: no library, a missing key or value, another type than
// REG_SZ, or a query that fails because the text does not fit the buffer.
QString CDeviceLink::ReadRegString(const QString& path, const QString& fallback) {
    if (!m_api) return fallback;
    KeyWalk walk(*m_api, path, false);
    if (!walk.ok()) return fallback;
    char16_t buffer[128];  // 256 bytes
    DWORD type = 0;
    DWORD size = sizeof buffer;
    const std::u16string name = walk.name();
    if (m_api->CeRegQueryValueEx(walk.key(), name.c_str(), nullptr, &type,
                                 reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return fallback;
    // The text ends at the returned size, counted in UTF-16 units within the buffer, or at its
    // first NUL, whichever comes first.
    const qsizetype units = std::min<qsizetype>(size / 2, std::size(buffer));
    // For "hello" stored with its NUL the size is 12, so units is 6 and the count stops at 5. Text
    // stored without a NUL ends at units instead.
    qsizetype n = 0;
    while (n < units && buffer[n]) ++n;
    return QString::fromUtf16(buffer, n);
}

// Missing keys on the path are created, and they remain even if setting the value then fails.
BOOL CDeviceLink::WriteValue(const QString& path, DWORD type, const BYTE* data, DWORD size) {
    if (!m_api) return FALSE;
    KeyWalk walk(*m_api, path, true);
    if (!walk.ok()) return FALSE;
    const std::u16string name = walk.name();
    return m_api->CeRegSetValueEx(walk.key(), name.c_str(), 0, type, data, size) == ERROR_SUCCESS
               ? TRUE
               : FALSE;
}

BOOL CDeviceLink::WriteRegString(const QString& path, const QString& text) {
    const std::u16string w = Wide(text);
    // The size is in bytes and includes the closing NUL: "abc" gives (3 + 1) * 2 = 8.
    return WriteValue(path, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                      static_cast<DWORD>((w.size() + 1) * 2));
}

BOOL CDeviceLink::WriteRegDword(const QString& path, DWORD value) {
    return WriteValue(path, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

BOOL CDeviceLink::PostDeviceMessage(const QString& text, UINT message, DWORD wParam, DWORD lParam) {
    if (!m_api) return FALSE;
    const std::u16string w = Wide(text);
    // Twelve bytes of head, the text and a two-byte NUL: "OK" gives 12 + 4 + 2 = 18. The NUL comes
    // from the zeroed block, as only the text's own units are copied.
    const DWORD size = static_cast<DWORD>(2 * w.size() + 14);
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(size));
    if (!block) return FALSE;
    memset(block, 0, size);
    const uint32_t head[3] = {message, wParam, lParam};
    memcpy(block, head, sizeof head);
    memcpy(block + 12, w.data(), 2 * w.size());
    DWORD cbOut = 0;
    BYTE* out = nullptr;
    // Without a stream argument the call returns after the device function has finished, so its
    // result is the answer.
    const HRESULT hr =
        m_api->CeRapiInvoke(u"QzPsIO", u"QzPostMessage", size, block, &cbOut, &out, nullptr, 0);
    if (out) CoTaskMemFree(out);
    return hr == S_OK ? TRUE : FALSE;
}

// Sends the head and text as the input block, then the data over the stream that the call opens,
// and last reads a four-byte answer. TRUE needs every step to succeed and the answer to be 1.
BOOL CDeviceLink::CopyDataToDevice(const QString& text, DWORD code, const void* data,
                                   DWORD length) {
    if (!m_api) return FALSE;
    const std::u16string w = Wide(text);
    // The head is two values here, so "OK" gives 8 + 4 + 2 = 14 bytes. The data's length travels
    // in the head, ahead of the data itself.
    const DWORD size = static_cast<DWORD>(2 * w.size() + 10);
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(size));
    if (!block) return FALSE;
    memset(block, 0, size);
    const uint32_t head[2] = {code, length};
    memcpy(block, head, sizeof head);
    memcpy(block + 8, w.data(), 2 * w.size());
    DWORD cbOut = 0;
    BYTE* out = nullptr;
    IRAPIStream* stream = nullptr;
    const HRESULT hr =
        m_api->CeRapiInvoke(u"QzPsIO", u"QzCopyData", size, block, &cbOut, &out, &stream, 0);
    if (out) CoTaskMemFree(out);
    // A call that succeeds but gives no stream is a failure too, since the data would have no way
    // to go.
    if (FAILED(hr) || !stream) {
        if (stream) stream->Release();
        return FALSE;
    }
    bool ok = true;
    const auto* p = static_cast<const char*>(data);
    DWORD left = length;
    // A write may take part of the data, and the next goes on from there: of 1000 bytes, 600 taken
    // leave 400. After a failure ok ends the loop, so p and left are not used again. A length of 0
    // goes straight to the answer.
    while (ok && left > 0) {
        ULONG written = 0;
        // A write that takes nothing would never end: it counts as failed.
        if (FAILED(stream->Write(p, left, &written)) || written == 0 || written > left) ok = false;
        p += written;
        left -= written;
    }
    uint32_t answer = 0;
    ULONG read = 0;
    if (ok && (FAILED(stream->Read(&answer, sizeof answer, &read)) || read != sizeof answer))
        ok = false;
    stream->Release();
    return ok && answer == 1 ? TRUE : FALSE;
}
