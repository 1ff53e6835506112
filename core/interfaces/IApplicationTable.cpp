// The member tables of IApplication and IProjects (ORDER DISPID IApplication,
// ORDER DISPID IProjects).
#include "core/interfaces/IApplication.h"

#include "core/interfaces/IImageService.h"
#include "core/interfaces/IProject.h"
#include "core/interfaces/IProjects.h"

// Builds the descriptors that tie the members of the application root and the project collection
// to the names and DISPIDs late-bound callers use. Each function fills a local static on its first
// call and returns a reference to that same object afterwards, so callers may keep the reference
// but must not free it.
const InterfaceDesc& ApplicationTable() {
    // The numbers jump from 4 to 40 where the methods begin, so a row's position can't stand in
    // for its DISPID. The name lists cover the arguments passed in and leave out the final out
    // pointer: LoadImage has six parameters but five names.
    static const InterfaceDesc desc = Describe<IApplication>(
        u"IApplication", IID_IApplication,
        {
            Get<&IApplication::get_Application>(u"Application", 1),
            Get<&IApplication::get_Version>(u"Version", 2),
            Get<&IApplication::get_Projects>(u"Projects", 3),
            // A handle of this process: plug-ins only.
            Get<&IApplication::get_DesignImageList>(
                u"DesignImageList", DISPID_APPLICATION_DESIGNIMAGELIST, {}, MEMBER_NOLATEBIND),
            Method<&IApplication::MsgBox>(u"MsgBox", 40, {u"Text"}),
            Method<&IApplication::Print>(u"Print", 41, {u"Text"}),
            Method<&IApplication::CreateImageService>(u"CreateImageService", 42),
            // An address in this process: plug-ins only.
            Method<&IApplication::LoadImage>(u"LoadImage", DISPID_APPLICATION_LOADIMAGE,
                                             {u"Source", u"Count", u"Width", u"Height", u"Flags"},
                                             MEMBER_NOLATEBIND),
        });
    return desc;
}

// DISPID_VALUE (0) makes Item the default member, which a script reaches by indexing the
// collection directly, and DISPID_NEWENUM (-4) is the id For Each asks for.
const InterfaceDesc& ProjectsTable() {
    static const InterfaceDesc desc =
        Describe<IProjects>(u"IProjects", IID_IProjects,
                            {
                                Get<&IProjects::get_Application>(u"Application", 1),
                                Get<&IProjects::get__NewEnum>(u"_NewEnum", DISPID_NEWENUM),
                                Get<&IProjects::get_Item>(u"Item", DISPID_VALUE, {u"Index"}),
                                Get<&IProjects::get_Count>(u"Count", 4),
                                Method<&IProjects::Create>(u"Create", 5, {u"Path"}),
                                Method<&IProjects::Open>(u"Open", 6, {u"Path"}),
                            });
    return desc;
}
