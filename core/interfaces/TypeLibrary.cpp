// The compiled-in ORDL type library: the interfaces of TypeLibrary.h with
// their member tables.
#include "core/interfaces/TypeLibrary.h"

#include "platform/com/Dispatch.h"

// The tables of the interfaces described so far (each beside its interface).
const InterfaceDesc& ProjectTable();
const InterfaceDesc& PageTable();
const InterfaceDesc& PointTable();
const InterfaceDesc& DatabaseTable();
const InterfaceDesc& SessionTable();
const InterfaceDesc& ApplicationTable();
const InterfaceDesc& ProjectsTable();
const InterfaceDesc& PagesTable();
const InterfaceDesc& PointsTable();
const InterfaceDesc& TelegramTable();

namespace {

using TableFn = const InterfaceDesc& (*)();

// The member table of each interface, in the library's order. A dual
// interface's table arrives with the object that implements it: its function
// is declared beside the interface (e.g. `const InterfaceDesc& PointTable();`
// in IPoint.h) and named in its row here. Until then its type information is not found
// and late-bound calls to it fail. IUnknown-based interfaces keep nullptr:
// they are called through their virtual tables only.
constexpr TableFn kTables[kOrdlInterfaceCount] = {
    &ApplicationTable,  // ORDER TYPELIB 1  IApplication
    &ProjectsTable,     // ORDER TYPELIB 2  IProjects
    &ProjectTable,      // ORDER TYPELIB 3  IProject
    &PagesTable,        // ORDER TYPELIB 4  IPages
    &PageTable,         // ORDER TYPELIB 5  IPage
    &PointsTable,       // ORDER TYPELIB 6  IPoints
    &PointTable,        // ORDER TYPELIB 7  IPoint
    &DatabaseTable,     // ORDER TYPELIB 8  IDatabase
    &SessionTable,      // ORDER TYPELIB 9  ISession
    &TelegramTable,     // ORDER TYPELIB 10 ITelegram
    nullptr,            // ORDER TYPELIB 11 IImageService: virtual table only
    nullptr,            // ORDER TYPELIB 12 ICustomPointSite: virtual table only
    nullptr,            // ORDER TYPELIB 13 ICustomPointSite2: virtual table only
    nullptr,            // ORDER TYPELIB 14 ICustomPoint: virtual table only
    nullptr,            // ORDER TYPELIB 15 ICustomPoint2: virtual table only
    nullptr,            // ORDER TYPELIB 16 IORDLTimerSink: virtual table only
    nullptr,            // ORDER TYPELIB 17 IORDLTimerSource: virtual table only
};

struct Entries {
    TypeLibEntry rows[kOrdlInterfaceCount];
    constexpr Entries() : rows{} {
        for (int i = 0; i < kOrdlInterfaceCount; ++i) {
            const OrdlInterfaceInfo& info = kOrdlInterfaces[i];
            rows[i] =
                TypeLibEntry{info.name, info.iid, info.kind == OrdlInterfaceKind::Dual, kTables[i]};
        }
    }
};

constexpr Entries kEntries;

constexpr TypeLibDesc kLibrary{kOrdlTypeLibName,   LIBID_ORDL,       kOrdlTypeLibMajor,
                               kOrdlTypeLibMinor,  kOrdlTypeLibLcid, kEntries.rows,
                               kOrdlInterfaceCount};

}  // namespace

const TypeLibDesc& OrdlTypeLibrary() noexcept { return kLibrary; }

HRESULT RegisterOrdlTypeLibrary(const char16_t* modulePath) noexcept {
    ITypeLib* lib = nullptr;
    HRESULT hr = LoadCompiledTypeLib(kLibrary, &lib);
    if (FAILED(hr)) return hr;
    hr = RegisterTypeLib(lib, modulePath ? modulePath : u"", nullptr);
    lib->Release();
    return hr;
}
