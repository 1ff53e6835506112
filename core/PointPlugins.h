// Discovery of the custom point plug-ins: the component category their
// classes are registered in, the registration of every plug-in object of the
// program folder, and the list of registered classes.
//
// A plug-in object is a shared object ("*.so") lying directly in the program
// folder, which is the folder the runtime trusts for loading (see
// SetTrustedLibraryFolders); objects elsewhere are never loaded, and an
// object without the registration export is skipped.
#pragma once

#include "platform/com/Base.h"

#include <QString>

#include <functional>

// Registers (or, with FALSE, unregisters) CATID_CustomPoint with LCID 0x409
// and the description "Orrindale Points". TRUE when the manager did it.
BOOL RegisterPointCategory(BOOL registerIt);

// Deletes the files of the older packaging ("<name>_X86.dll" for the legacy
// names) from folder, then calls DllRegisterServer (DllUnregisterServer with
// FALSE) of every "*.so" directly in folder, in name order. Answers the
// number of objects whose call succeeded. An object of a trusted folder whose
// last registration succeeded from the same file (the same file identity, size
// and change times) counts as registered without being loaded, unless
// evenIfCurrent; a failed call or an unregistration forgets that.
int RegisterPointPlugins(const QString& folder, BOOL registerIt, BOOL evenIfCurrent = FALSE);
// The same over the program folder (the first trusted folder), every object
// registered again (a class that could not be created asks for it); 0 without
// one.
int RegisterPointPlugins(BOOL registerIt);

// Hands every class of CATID_CustomPoint to sink. TRUE when the enumeration
// could be started.
BOOL EnumeratePointPlugins(const std::function<void(REFCLSID)>& sink);

// Whether clsid is registered in CATID_CustomPoint: only such classes are
// created as custom points (a project file names any CLSID it likes).
BOOL IsPointPluginClass(REFCLSID clsid);

// What the program keeps of the registered classes, installed by the
// designer (none: no scan, every class shows the Custom point's image).
class CPointClassList {
public:
    // The first call in a run registers the plug-ins and lists their classes.
    virtual void EnsureScanned() = 0;
    // The class's image in the point-type image list; 0 when it has none.
    virtual int ImageIndexOf(REFCLSID clsid) = 0;

protected:
    ~CPointClassList() = default;
};
void SetPointClassList(CPointClassList* list) noexcept;
CPointClassList* GetPointClassList() noexcept;
