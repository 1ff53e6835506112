// Discovery of the custom point plug-ins.
#include "core/PointPlugins.h"

#include "core/interfaces/ICustomPoint.h"
#include "platform/com/Categories.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/Registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>

namespace {

// Base names of plug-in files of the older packaging, deleted on sight.
constexpr const char* kLegacyPlugins[] = {"Tivenor", "Cascadel", "GPS",
                                          "Cifrel",  "Snapwell", "Incrementor"};
constexpr LCID kCategoryLcid = 0x409;
constexpr char16_t kCategoryDescription[] = u"Orrindale Points";

CPointClassList* g_classList = nullptr;

// Which file each plug-in registration was made from, kept beside the registrations in the
// same hive: value name the object's canonical path, data its FileStamp. A store that
// lost the registrations lost these with them.
constexpr char16_t kRegisteredFilesKey[] = u"ORDL.RegisteredPlugins";

// The file's identity and its last change; empty when it cannot be read. Replacing or
// rewriting the file (even with its old modification time) changes the status-change time.
std::u16string FileStamp(const QByteArray& path) {
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) return {};
    return QStringLiteral("%1:%2:%3:%4.%5:%6.%7")
        .arg(qulonglong(st.st_dev))
        .arg(qulonglong(st.st_ino))
        .arg(qlonglong(st.st_size))
        .arg(qlonglong(st.st_mtim.tv_sec))
        .arg(qlonglong(st.st_mtim.tv_nsec), 9, 10, QLatin1Char('0'))
        .arg(qlonglong(st.st_ctim.tv_sec))
        .arg(qlonglong(st.st_ctim.tv_nsec), 9, 10, QLatin1Char('0'))
        .toStdU16String();
}

void ForgetRegisteredFile(const std::u16string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, kRegisteredFilesKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValue(key, name.c_str());
    RegCloseKey(key);
}

template <class I>
I* CreateCategoryManager(REFIID iid) {
    I* manager = nullptr;
    if (FAILED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, iid,
                                reinterpret_cast<void**>(&manager))))
        return nullptr;
    return manager;
}

}  // namespace

BOOL RegisterPointCategory(BOOL registerIt) {
    ICatRegister* reg = CreateCategoryManager<ICatRegister>(IID_ICatRegister);
    if (!reg) return FALSE;
    HRESULT hr;
    if (registerIt) {
        CATEGORYINFO info{};
        info.catid = CATID_CustomPoint;
        info.lcid = kCategoryLcid;
        std::copy(std::begin(kCategoryDescription), std::end(kCategoryDescription),
                  info.szDescription);
        hr = reg->RegisterCategories(1, &info);
    } else {
        CATID id = CATID_CustomPoint;
        hr = reg->UnRegisterCategories(1, &id);
    }
    reg->Release();
    return SUCCEEDED(hr);
}

int RegisterPointPlugins(const QString& folder, BOOL registerIt, BOOL evenIfCurrent) {
    if (folder.isEmpty()) return 0;
    const QDir dir(folder);
    for (const char* name : kLegacyPlugins) {
        const QString legacy = dir.filePath(QString::fromLatin1(name) + QStringLiteral("_X86.dll"));
        if (QFileInfo(legacy).isFile()) QFile::remove(legacy);
    }
    int succeeded = 0;
    const QFileInfoList objects =
        dir.entryInfoList({QStringLiteral("*.so")}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const std::vector<std::string> trustedFolders = TrustedLibraryFolders();
    const bool trusted =
        std::find(trustedFolders.begin(), trustedFolders.end(),
                  QFile::encodeName(canonicalFolder).toStdString()) != trustedFolders.end();
    for (const QFileInfo& object : objects) {
        // A link to an object elsewhere is not one of the folder's objects.
        if (QFileInfo(object.canonicalFilePath()).absolutePath() != canonicalFolder) continue;
        const QByteArray path = QFile::encodeName(object.canonicalFilePath());
        const std::u16string name = object.canonicalFilePath().toStdU16String();
        // An object registered from this very file is not loaded again: a start then opens
        // none of them (one brings a serial-port library and the device manager's).
        const std::u16string stamp = registerIt ? FileStamp(path) : std::u16string();
        std::u16string registeredFrom;
        if (registerIt && !evenIfCurrent && trusted && !stamp.empty() &&
            RegReadString(HKEY_CLASSES_ROOT, kRegisteredFilesKey, name, &registeredFrom) &&
            registeredFrom == stamp) {
            ++succeeded;
            continue;
        }
        // The runtime refuses objects outside the trusted folder and answers
        // an error for objects without the export.
        if (SUCCEEDED(CallServerRegistration(path.constData(), registerIt))) {
            ++succeeded;
            if (registerIt && !stamp.empty()) {
                RegWriteString(HKEY_CLASSES_ROOT, kRegisteredFilesKey, name, stamp);
                continue;
            }
        }
        ForgetRegisteredFile(name);
    }
    return succeeded;
}

int RegisterPointPlugins(BOOL registerIt) {
    const std::vector<std::string> folders = TrustedLibraryFolders();
    if (folders.empty()) return 0;
    return RegisterPointPlugins(QFile::decodeName(QByteArray::fromStdString(folders.front())),
                                registerIt, TRUE);
}

BOOL EnumeratePointPlugins(const std::function<void(REFCLSID)>& sink) {
    ICatInformation* info = CreateCategoryManager<ICatInformation>(IID_ICatInformation);
    if (!info) return FALSE;
    IEnumGUID* classes = nullptr;
    const CATID category = CATID_CustomPoint;
    HRESULT hr = info->EnumClassesOfCategories(1, &category, ULONG(-1), nullptr, &classes);
    info->Release();
    if (FAILED(hr) || !classes) return FALSE;
    CLSID clsid;
    ULONG fetched = 0;
    while (classes->Next(1, &clsid, &fetched) == S_OK && fetched == 1) sink(clsid);
    classes->Release();
    return TRUE;
}

BOOL IsPointPluginClass(REFCLSID clsid) {
    if (IsEqualGUID(clsid, GUID_NULL)) return FALSE;  // a custom point not yet given a plug-in
    ICatInformation* info = CreateCategoryManager<ICatInformation>(IID_ICatInformation);
    if (!info) return FALSE;
    const CATID category = CATID_CustomPoint;
    const HRESULT hr = info->IsClassOfCategories(clsid, 1, &category, ULONG(-1), nullptr);
    info->Release();
    return hr == S_OK;
}

void SetPointClassList(CPointClassList* list) noexcept { g_classList = list; }
CPointClassList* GetPointClassList() noexcept { return g_classList; }
