// The thirteen entry points of the remote API over the simulated handheld. Every call is
// logged in the handheld's calls.log; faults come from its faults file, read at each call,
// so a test can change them between calls.
#include "platform/rapi/Rapi.h"
#include "platform/rapi/SimulatedHandheld.h"

#include "platform/com/ComRuntime.h"
#include "platform/com/Registry.h"
#include "platform/com/UnknownImpl.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#define RAPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_mutex;
std::unique_ptr<CSimulatedHandheld> g_handheld;  // set while the remote API is started

QString Text(const OLECHAR* s) { return s ? QString::fromUtf16(s) : QString(); }

CSimulatedHandheld* Handheld() { return g_handheld.get(); }

void Log(const QString& line) {
    if (CSimulatedHandheld* h = Handheld()) h->Log(line);
}

long long FaultNumber(const QString& name, long long fallback) {
    CSimulatedHandheld* h = Handheld();
    if (!h) return fallback;
    const QString v = h->Fault(name);
    if (v.isEmpty()) return fallback;
    bool ok = false;
    const long long n = v.startsWith(u"0x", Qt::CaseInsensitive) ? v.mid(2).toLongLong(&ok, 16)
                                                                 : v.toLongLong(&ok, 10);
    return ok ? n : fallback;
}

HRESULT FaultResult(const QString& name) {
    return static_cast<HRESULT>(static_cast<uint32_t>(FaultNumber(name, 0)));
}

// The start event: answers at the n-th test, or never.
class CStartEvent : public CKernelObject {
public:
    CStartEvent(RAPIINIT* init, long long after, bool never)
        : m_init(init), m_left(after), m_never(never) {}
    bool Wait(DWORD) override {
        if (m_never) return false;
        if (m_left > 0) {
            --m_left;
            if (m_left > 0) return false;
        }
        if (m_init) m_init->hrRapiInit = FaultResult(QStringLiteral("connect_result"));
        return true;
    }

private:
    RAPIINIT* m_init;
    long long m_left;
    bool m_never;
};

CStartEvent* g_start = nullptr;

struct CeKeyObject {
    QString path;
};

QString KeyPath(CEHKEY key) {
    if (key == CE_HKEY_CURRENT_USER) return QString();
    return reinterpret_cast<CeKeyObject*>(key)->path;
}

QString Join(const QString& a, const QString& b) {
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    return a + u'\\' + b;
}

class CDeviceFile : public CKernelObject {
public:
    bool Wait(DWORD) override { return true; }
    QFile file;
    QString devicePath;
};

class CCopyDataStream final : public CUnknownImpl<CCopyDataStream, IRAPIStream> {
public:
    CCopyDataStream(DWORD code, QString text, DWORD length)
        : m_code(code), m_text(std::move(text)), m_length(length) {}

    HRESULT Read(void* data, ULONG size, ULONG* read) noexcept override {
        if (read) *read = 0;
        std::lock_guard<std::mutex> lock(g_mutex);
        if (FaultNumber(QStringLiteral("copydata_fail_read"), 0)) return E_FAIL;
        const DWORD answer = static_cast<DWORD>(FaultNumber(QStringLiteral("copydata_answer"), 1));
        const ULONG n = std::min<ULONG>(size, 4);
        memcpy(data, &answer, n);
        if (read) *read = n;
        return S_OK;
    }
    HRESULT Write(const void* data, ULONG size, ULONG* written) noexcept override {
        if (written) *written = 0;
        std::lock_guard<std::mutex> lock(g_mutex);
        if (FaultNumber(QStringLiteral("copydata_fail_write"), 0)) return E_FAIL;
        try {
            m_data.append(static_cast<const char*>(data), size);
            if (written) *written = size;
            if (!m_stored && static_cast<DWORD>(m_data.size()) >= m_length) {
                m_stored = true;
                Log(QStringLiteral("QzCopyData data %1").arg(m_data.size()));
                if (CSimulatedHandheld* h = Handheld()) h->AddReceived(m_data);
            }
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

private:
    DWORD m_code;
    QString m_text;
    DWORD m_length;
    QByteArray m_data;
    bool m_stored = false;
};

uint32_t U32(const BYTE* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

QString BlockText(const BYTE* p, DWORD size) {
    QString s;
    for (DWORD i = 0; i + 1 < size; i += 2) {
        const char16_t c = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
        if (!c) break;
        s += QChar(c);
    }
    return s;
}

}  // namespace

RAPI_EXPORT HRESULT CeRapiInitEx(RAPIINIT* init) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!init || init->cbSize < sizeof(DWORD) * 3) return E_INVALIDARG;
    const QString folder = CSimulatedHandheld::ConfiguredFolder();
    const bool present = !folder.isEmpty() && QFileInfo(folder).isDir();
    g_handheld = present ? std::make_unique<CSimulatedHandheld>(folder) : nullptr;
    Log(QStringLiteral("CeRapiInitEx"));
    const HRESULT hr = FaultResult(QStringLiteral("init_result"));
    if (FAILED(hr)) return hr;
    delete g_start;
    g_start = new CStartEvent(init, FaultNumber(QStringLiteral("connect_after"), 0),
                              !present || FaultNumber(QStringLiteral("never_connect"), 0) != 0);
    init->heRapiInit = ToHandle(g_start);
    init->hrRapiInit = E_PENDING;
    return S_OK;
}

RAPI_EXPORT HRESULT CeRapiUninit() {
    std::lock_guard<std::mutex> lock(g_mutex);
    Log(QStringLiteral("CeRapiUninit"));
    delete g_start;
    g_start = nullptr;
    g_handheld.reset();
    return S_OK;
}

RAPI_EXPORT HRESULT CeRapiInvoke(const OLECHAR* dll, const OLECHAR* function, DWORD cbInput,
                                 BYTE* input, DWORD* cbOutput, BYTE** output, IRAPIStream** stream,
                                 DWORD) {
    std::lock_guard<std::mutex> lock(g_mutex);
    struct Free {
        BYTE* p;
        ~Free() { CoTaskMemFree(p); }
    } freeInput{input};
    if (cbOutput) *cbOutput = 0;
    if (output) *output = nullptr;
    if (stream) *stream = nullptr;
    const QString name = Text(function);
    if (Text(dll).compare(u"QzPsIO", Qt::CaseInsensitive) != 0 || !Handheld()) {
        Log(QStringLiteral("CeRapiInvoke %1 %2").arg(Text(dll), name));
        return E_FAIL;
    }
    if (name == u"QzPostMessage" && !stream && input && cbInput >= 14) {
        Log(QStringLiteral("QzPostMessage %1 %2 %3 %4")
                .arg(U32(input))
                .arg(U32(input + 4))
                .arg(U32(input + 8))
                .arg(BlockText(input + 12, cbInput - 12)));
        return FaultResult(QStringLiteral("post_message_result"));
    }
    if (name == u"QzCopyData" && stream && input && cbInput >= 10) {
        const DWORD code = U32(input);
        const DWORD length = U32(input + 4);
        const QString text = BlockText(input + 8, cbInput - 8);
        Log(QStringLiteral("QzCopyData %1 %2 %3").arg(code).arg(length).arg(text));
        const HRESULT hr = FaultResult(QStringLiteral("copydata_result"));
        if (FAILED(hr)) return hr;
        *stream = new CCopyDataStream(code, text, length);
        return S_OK;
    }
    Log(QStringLiteral("CeRapiInvoke %1 %2").arg(Text(dll), name));
    return E_NOTIMPL;
}

RAPI_EXPORT LONG CeRegOpenKeyEx(CEHKEY key, const OLECHAR* subKey, DWORD, DWORD, CEHKEY* result) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (result) *result = nullptr;
    const QString path = Join(KeyPath(key), Text(subKey));
    Log(QStringLiteral("CeRegOpenKeyEx %1").arg(path));
    if (!Handheld() || !result) return ERROR_INVALID_PARAMETER;
    if (!Handheld()->KeyExists(path)) return ERROR_FILE_NOT_FOUND;
    *result = reinterpret_cast<CEHKEY>(new CeKeyObject{path});
    return ERROR_SUCCESS;
}

RAPI_EXPORT LONG CeRegCreateKeyEx(CEHKEY key, const OLECHAR* subKey, DWORD, OLECHAR*, DWORD, DWORD,
                                  void*, CEHKEY* result, DWORD* disposition) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (result) *result = nullptr;
    const QString path = Join(KeyPath(key), Text(subKey));
    Log(QStringLiteral("CeRegCreateKeyEx %1").arg(path));
    if (!Handheld() || !result) return ERROR_INVALID_PARAMETER;
    const bool existed = Handheld()->KeyExists(path);
    if (!existed && !Handheld()->CreateKey(path)) return ERROR_WRITE_FAULT;
    if (disposition) *disposition = existed ? 2 : 1;  // opened existing : created new
    *result = reinterpret_cast<CEHKEY>(new CeKeyObject{path});
    return ERROR_SUCCESS;
}

RAPI_EXPORT LONG CeRegCloseKey(CEHKEY key) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!key || key == CE_HKEY_CURRENT_USER) return ERROR_INVALID_HANDLE;
    Log(QStringLiteral("CeRegCloseKey %1").arg(KeyPath(key)));
    delete reinterpret_cast<CeKeyObject*>(key);
    return ERROR_SUCCESS;
}

RAPI_EXPORT LONG CeRegQueryValueEx(CEHKEY key, const OLECHAR* name, DWORD*, DWORD* type, BYTE* data,
                                   DWORD* cbData) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const QString path = Join(KeyPath(key), Text(name));
    Log(QStringLiteral("CeRegQueryValueEx %1").arg(path));
    if (!Handheld()) return ERROR_INVALID_PARAMETER;
    DWORD t = 0;
    QByteArray bytes;
    if (!Handheld()->ReadValue(path, &t, &bytes)) return ERROR_FILE_NOT_FOUND;
    if (type) *type = t;
    if (!cbData) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    const DWORD size = static_cast<DWORD>(bytes.size());
    if (data && *cbData < size) {
        *cbData = size;
        return ERROR_MORE_DATA;
    }
    if (data) memcpy(data, bytes.constData(), size);
    *cbData = size;
    return ERROR_SUCCESS;
}

RAPI_EXPORT LONG CeRegSetValueEx(CEHKEY key, const OLECHAR* name, DWORD, DWORD type,
                                 const BYTE* data, DWORD cbData) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const QString path = Join(KeyPath(key), Text(name));
    Log(QStringLiteral("CeRegSetValueEx %1").arg(path));
    if (!Handheld() || (!data && cbData)) return ERROR_INVALID_PARAMETER;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(cbData));
    return Handheld()->WriteValue(path, type, bytes) ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

RAPI_EXPORT HANDLE CeCreateFile(const OLECHAR* path, DWORD access, DWORD, void*, DWORD creation,
                                DWORD, HANDLE) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const QString device = Text(path);
    const bool write = access & GENERIC_WRITE;
    Log(QStringLiteral("CeCreateFile %1 %2").arg(device, write ? u"write"_qs : u"read"_qs));
    if (!Handheld()) return INVALID_HANDLE_VALUE;
    const QString local = Handheld()->LocalPath(device);
    if (local.isEmpty()) return INVALID_HANDLE_VALUE;
    auto f = std::make_unique<CDeviceFile>();
    f->devicePath = device;
    f->file.setFileName(local);
    if (write) {
        if (creation != CREATE_ALWAYS) return INVALID_HANDLE_VALUE;
        QDir().mkpath(QFileInfo(local).path());
        if (!f->file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return INVALID_HANDLE_VALUE;
    } else {
        if (creation != OPEN_EXISTING || !QFileInfo(local).isFile() ||
            !f->file.open(QIODevice::ReadOnly))
            return INVALID_HANDLE_VALUE;
    }
    return ToHandle(f.release());
}

RAPI_EXPORT BOOL CeCloseHandle(HANDLE handle) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto* f = dynamic_cast<CDeviceFile*>(FromHandle(handle));
    if (!f) return FALSE;
    Log(QStringLiteral("CeCloseHandle %1").arg(f->devicePath));
    delete f;
    return TRUE;
}

RAPI_EXPORT BOOL CeDeleteFile(const OLECHAR* path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Log(QStringLiteral("CeDeleteFile %1").arg(Text(path)));
    if (!Handheld()) return FALSE;
    const QString local = Handheld()->LocalPath(Text(path));
    return !local.isEmpty() && QFileInfo(local).isFile() && QFile::remove(local);
}

RAPI_EXPORT BOOL CeWriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, void*) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (written) *written = 0;
    auto* f = dynamic_cast<CDeviceFile*>(FromHandle(file));
    if (!f || !f->file.isWritable()) return FALSE;
    Log(QStringLiteral("CeWriteFile %1 %2").arg(f->devicePath).arg(size));
    qint64 n = size;
    const long long limit = FaultNumber(QStringLiteral("short_write_at"), -1);
    if (limit >= 0 && f->file.pos() + n > limit) n = std::max<qint64>(0, limit - f->file.pos());
    const qint64 w = n ? f->file.write(static_cast<const char*>(data), n) : 0;
    if (w < 0) return FALSE;
    if (written) *written = static_cast<DWORD>(w);
    return TRUE;
}

RAPI_EXPORT BOOL CeReadFile(HANDLE file, void* data, DWORD size, DWORD* read, void*) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (read) *read = 0;
    auto* f = dynamic_cast<CDeviceFile*>(FromHandle(file));
    if (!f || !f->file.isReadable()) return FALSE;
    Log(QStringLiteral("CeReadFile %1 %2").arg(f->devicePath).arg(size));
    const long long limit = FaultNumber(QStringLiteral("fail_read_at"), -1);
    if (limit >= 0 && f->file.pos() + static_cast<qint64>(size) > limit &&
        f->file.pos() < f->file.size())
        return FALSE;
    const qint64 r = f->file.read(static_cast<char*>(data), size);
    if (r < 0) return FALSE;
    if (read) *read = static_cast<DWORD>(r);
    return TRUE;
}
