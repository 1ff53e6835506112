// Discovery of the custom point plug-ins.
#include "core/PointPlugins.h"

#include "core/interfaces/ICustomPoint.h"
#include "platform/com/Categories.h"
#include "platform/com/ComRuntime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Base names of plug-in files of the older packaging, deleted on sight.
constexpr const char* kLegacyPlugins[] = {"Tivenor", "Cascadel", "GPS",
                                          "Cifrel",  "Snapwell", "Incrementor"};
constexpr LCID kCategoryLcid = 0x409;
constexpr char16_t kCategoryDescription[] = u"Orrindale Points";

CPointClassList* g_classList = nullptr;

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

int RegisterPointPlugins(const QString& folder, BOOL registerIt) {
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
    for (const QFileInfo& object : objects) {
        // A link to an object elsewhere is not one of the folder's objects.
        if (QFileInfo(object.canonicalFilePath()).absolutePath() != canonicalFolder) continue;
        const QByteArray path = QFile::encodeName(object.canonicalFilePath());
        // The runtime refuses objects outside the trusted folder and answers
        // an error for objects without the export.
        if (SUCCEEDED(CallServerRegistration(path.constData(), registerIt))) ++succeeded;
    }
    return succeeded;
}

int RegisterPointPlugins(BOOL registerIt) {
    const std::vector<std::string> folders = TrustedLibraryFolders();
    if (folders.empty()) return 0;
    return RegisterPointPlugins(QFile::decodeName(QByteArray::fromStdString(folders.front())),
                                registerIt);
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
