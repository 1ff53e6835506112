// The ORDL type library's identity: LIBID, version, locale, coclasses and the
// interfaces it declares, in the library's order. Header-only so that plug-ins
// (which never link the host) use the same constants as the host.
//
// Tables that must stay in step carry the tag ORDER TYPELIB with the
// interface's position: the IIDs below, kOrdlInterfaces, and the member-table
// list in TypeLibrary.cpp.
#pragma once

#include "platform/com/Base.h"

struct TypeLibDesc;

// ---- the library ----
inline constexpr GUID LIBID_ORDL =
    ORDL_GUID(0xE67499E5, 0x7114, 0x4BA2, 0x9F, 0x08, 0x5E, 0xFB, 0xDB, 0x42, 0xD0, 0xFC);
inline constexpr WORD kOrdlTypeLibMajor = 1;
inline constexpr WORD kOrdlTypeLibMinor = 0;
inline constexpr LCID kOrdlTypeLibLcid = 0x409;  // 1033
inline constexpr const char16_t* kOrdlTypeLibName = u"ORDL";

// ---- interfaces (ORDER TYPELIB) ----
inline constexpr GUID IID_IApplication =  // ORDER TYPELIB 1
    ORDL_GUID(0x9D280542, 0xF97D, 0x4C27, 0xAC, 0xFA, 0x3D, 0x5D, 0x25, 0xC8, 0x35, 0xC1);
inline constexpr GUID IID_IProjects =  // ORDER TYPELIB 2
    ORDL_GUID(0x69FEB361, 0x060A, 0x45BA, 0xBB, 0x3A, 0x1F, 0x66, 0x16, 0xE9, 0x58, 0x70);
inline constexpr GUID IID_IProject =  // ORDER TYPELIB 3
    ORDL_GUID(0x8F17C12D, 0x0236, 0x4B9A, 0x98, 0x11, 0x6D, 0x76, 0xAA, 0x74, 0x47, 0xD5);
inline constexpr GUID IID_IPages =  // ORDER TYPELIB 4
    ORDL_GUID(0x8B273FFC, 0x04D3, 0x46CF, 0x9F, 0x97, 0x11, 0xAA, 0x42, 0x3F, 0x62, 0x23);
inline constexpr GUID IID_IPage =  // ORDER TYPELIB 5
    ORDL_GUID(0x4CB51DD1, 0x4A49, 0x428B, 0xA7, 0x01, 0xFF, 0x2C, 0xE5, 0xD8, 0x1E, 0x87);
inline constexpr GUID IID_IPoints =  // ORDER TYPELIB 6
    ORDL_GUID(0xEC1D89D2, 0x7647, 0x493E, 0x8D, 0xA8, 0xC0, 0x89, 0xFB, 0x94, 0x17, 0x66);
inline constexpr GUID IID_IPoint =  // ORDER TYPELIB 7
    ORDL_GUID(0xD9D92A56, 0xC556, 0x454D, 0x85, 0xE4, 0x94, 0xA2, 0x73, 0x65, 0xFA, 0x1C);
inline constexpr GUID IID_IDatabase =  // ORDER TYPELIB 8
    ORDL_GUID(0x11A33C92, 0x6807, 0x47CC, 0x97, 0x3F, 0xEB, 0x91, 0x1D, 0x4E, 0x18, 0x0A);
inline constexpr GUID IID_ISession =  // ORDER TYPELIB 9
    ORDL_GUID(0x36B44B0D, 0x3057, 0x44F1, 0x84, 0xF4, 0x9D, 0x6C, 0x8A, 0x4A, 0x05, 0xAB);
inline constexpr GUID IID_ITelegram =  // ORDER TYPELIB 10
    ORDL_GUID(0x1B1BBC81, 0xEA9F, 0x42C5, 0x86, 0x35, 0x1F, 0x95, 0x3F, 0xFE, 0xD1, 0xD2);
inline constexpr GUID IID_IImageService =  // ORDER TYPELIB 11
    ORDL_GUID(0xC9DC8F8F, 0xD043, 0x4BAA, 0xA5, 0xB6, 0xDC, 0x78, 0xE5, 0xD2, 0x1C, 0x7C);
inline constexpr GUID IID_ICustomPointSite =  // ORDER TYPELIB 12
    ORDL_GUID(0x5CA2E304, 0x8DAD, 0x450D, 0x81, 0x34, 0x8A, 0x24, 0xEB, 0x60, 0x24, 0x77);
inline constexpr GUID IID_ICustomPointSite2 =  // ORDER TYPELIB 13
    ORDL_GUID(0xE4D7939A, 0x51A3, 0x442E, 0x8C, 0x68, 0x1B, 0xDE, 0x6E, 0x27, 0xE4, 0x40);
inline constexpr GUID IID_ICustomPoint =  // ORDER TYPELIB 14
    ORDL_GUID(0xDBE13F08, 0x7DED, 0x4443, 0x9C, 0x21, 0x10, 0x02, 0x0C, 0xB4, 0xC1, 0x04);
inline constexpr GUID IID_ICustomPoint2 =  // ORDER TYPELIB 15
    ORDL_GUID(0x9E08BB5D, 0xBEFA, 0x415E, 0xBB, 0x9F, 0x46, 0x6B, 0x84, 0x20, 0x3B, 0x20);
inline constexpr GUID IID_IORDLTimerSink =  // ORDER TYPELIB 16
    ORDL_GUID(0x32BCE58A, 0xB517, 0x4B78, 0xB2, 0xA7, 0x65, 0x05, 0x0B, 0x00, 0xE2, 0x98);
inline constexpr GUID IID_IORDLTimerSource =  // ORDER TYPELIB 17
    ORDL_GUID(0xDFF90983, 0x5E3D, 0x4F13, 0x8E, 0x3A, 0x41, 0xA3, 0x22, 0x6B, 0xD1, 0x24);

enum class OrdlInterfaceKind : uint8_t {
    Dual,          // derives from IDispatch; dispatched through its member table
    UnknownBased,  // called through its virtual table only
};

struct OrdlInterfaceInfo {
    const char16_t* name;
    const IID* iid;
    OrdlInterfaceKind kind;
    const IID* base;  // the interface it derives from when that is another of the library's
};

inline constexpr int kOrdlInterfaceCount = 17;
inline constexpr OrdlInterfaceInfo kOrdlInterfaces[kOrdlInterfaceCount] = {
    {u"IApplication", &IID_IApplication, OrdlInterfaceKind::Dual, nullptr},  // ORDER TYPELIB 1
    {u"IProjects", &IID_IProjects, OrdlInterfaceKind::Dual, nullptr},        // ORDER TYPELIB 2
    {u"IProject", &IID_IProject, OrdlInterfaceKind::Dual, nullptr},          // ORDER TYPELIB 3
    {u"IPages", &IID_IPages, OrdlInterfaceKind::Dual, nullptr},              // ORDER TYPELIB 4
    {u"IPage", &IID_IPage, OrdlInterfaceKind::Dual, nullptr},                // ORDER TYPELIB 5
    {u"IPoints", &IID_IPoints, OrdlInterfaceKind::Dual, nullptr},            // ORDER TYPELIB 6
    {u"IPoint", &IID_IPoint, OrdlInterfaceKind::Dual, nullptr},              // ORDER TYPELIB 7
    {u"IDatabase", &IID_IDatabase, OrdlInterfaceKind::Dual, nullptr},        // ORDER TYPELIB 8
    {u"ISession", &IID_ISession, OrdlInterfaceKind::Dual, nullptr},          // ORDER TYPELIB 9
    {u"ITelegram", &IID_ITelegram, OrdlInterfaceKind::Dual, nullptr},        // ORDER TYPELIB 10
    {u"IImageService", &IID_IImageService, OrdlInterfaceKind::UnknownBased,
     nullptr},  // ORDER TYPELIB 11
    {u"ICustomPointSite", &IID_ICustomPointSite, OrdlInterfaceKind::UnknownBased,
     nullptr},  // ORDER TYPELIB 12
    {u"ICustomPointSite2", &IID_ICustomPointSite2, OrdlInterfaceKind::UnknownBased,
     &IID_ICustomPointSite},  // ORDER TYPELIB 13
    {u"ICustomPoint", &IID_ICustomPoint, OrdlInterfaceKind::UnknownBased,
     nullptr},  // ORDER TYPELIB 14
    {u"ICustomPoint2", &IID_ICustomPoint2, OrdlInterfaceKind::UnknownBased,
     &IID_ICustomPoint},  // ORDER TYPELIB 15
    {u"IORDLTimerSink", &IID_IORDLTimerSink, OrdlInterfaceKind::UnknownBased,
     nullptr},  // ORDER TYPELIB 16
    {u"IORDLTimerSource", &IID_IORDLTimerSource, OrdlInterfaceKind::UnknownBased,
     nullptr},  // ORDER TYPELIB 17
};

// ---- coclasses (each creatable, each with one default interface) ----
inline constexpr GUID CLSID_Application =
    ORDL_GUID(0x30D64577, 0x4EAB, 0x4321, 0xBC, 0xD7, 0x46, 0xA8, 0xCF, 0x47, 0xB5, 0x7D);
inline constexpr GUID CLSID_Project =
    ORDL_GUID(0x41FFDDF7, 0x80E5, 0x4771, 0xAE, 0x05, 0xB4, 0x67, 0x30, 0x34, 0xCE, 0xB2);
inline constexpr GUID CLSID_Page =
    ORDL_GUID(0xDA3DC946, 0x0CD1, 0x4F10, 0xA1, 0x66, 0xFC, 0xC0, 0x17, 0x15, 0x5E, 0x50);
inline constexpr GUID CLSID_Point =
    ORDL_GUID(0xC4234A48, 0x1E7B, 0x4FCE, 0xB2, 0x97, 0x12, 0xDC, 0xD7, 0xB0, 0xBA, 0x1B);
inline constexpr GUID CLSID_Database =
    ORDL_GUID(0x274BDA26, 0x4B29, 0x40B4, 0xBD, 0x9D, 0x54, 0x86, 0xC5, 0x8F, 0xD1, 0xA0);
inline constexpr GUID CLSID_Session =
    ORDL_GUID(0x5971E731, 0xE677, 0x4697, 0x8E, 0x1F, 0xE6, 0xC5, 0xD5, 0xB7, 0xCC, 0x07);
inline constexpr GUID CLSID_Telegram =
    ORDL_GUID(0x513B4A25, 0x991A, 0x4B3A, 0xB4, 0xCD, 0x71, 0x61, 0x25, 0xA4, 0x62, 0xDF);
// Implemented outside the program (the image service).
inline constexpr GUID CLSID_CImageServices =
    ORDL_GUID(0xFA06B9D7, 0x3D4D, 0x4F13, 0x8F, 0x99, 0x8D, 0xF6, 0xA1, 0x7E, 0x27, 0xD0);

struct OrdlCoclassInfo {
    const char16_t* name;
    const CLSID* clsid;
    const IID* defaultInterface;
};

inline constexpr OrdlCoclassInfo kOrdlCoclasses[] = {
    {u"Application", &CLSID_Application, &IID_IApplication},
    {u"Project", &CLSID_Project, &IID_IProject},
    {u"Page", &CLSID_Page, &IID_IPage},
    {u"Point", &CLSID_Point, &IID_IPoint},
    {u"Database", &CLSID_Database, &IID_IDatabase},
    {u"Session", &CLSID_Session, &IID_ISession},
    {u"Telegram", &CLSID_Telegram, &IID_ITelegram},
    {u"CImageServices", &CLSID_CImageServices, &IID_IImageService},
};

// The compiled-in library (host side: lives in libordlcore).
const TypeLibDesc& OrdlTypeLibrary() noexcept;

// Registers the library under HKEY_CLASSES_ROOT\TypeLib\{LIBID}\1.0, naming
// modulePath as the file that carries it. Until this has run, type
// information of the model's objects is not found (their virtual tables keep
// working). Returns the registration's HRESULT.
HRESULT RegisterOrdlTypeLibrary(const char16_t* modulePath) noexcept;
