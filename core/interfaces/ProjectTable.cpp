// The member table of IProject (ORDER DISPID IProject).
#include "core/interfaces/IProject.h"

#include "core/interfaces/IApplication.h"
#include "core/interfaces/IPages.h"
#include "core/interfaces/IPoint.h"
#include "core/interfaces/ITelegram.h"

// Supplies the late-bound view of a project: each row joins a method of IProject to the name and
// DISPID a script uses. Row 3 of the type library's list points here. The rows must match
// IProject.h, because the two lists are written separately.
const InterfaceDesc& ProjectTable() {
    // Created on the first call and reused afterwards. Points names a parameter, so scripts call
    // it with a point's name, as in Points("x"). A writable property takes two rows with the same
    // DISPID, as Title does with 20, whereas Running and Path have only a Get and stay read-only.
    // A new member needs a DISPID not used by another member.
    static const InterfaceDesc desc =
        Describe<IProject>(u"IProject", IID_IProject,
                           {
                               Get<&IProject::get_Application>(u"Application", 1),
                               Get<&IProject::get_Pages>(u"Pages", 2),
                               Get<&IProject::get_Points>(u"Points", 3, {u"Name"}),
                               Get<&IProject::get_Database>(u"Database", 4),
                               Get<&IProject::get_Dirty>(u"Dirty", 10),
                               Put<&IProject::put_Dirty>(u"Dirty", 10),
                               Get<&IProject::get_Running>(u"Running", 11),
                               Get<&IProject::get_Title>(u"Title", 20),
                               Put<&IProject::put_Title>(u"Title", 20),
                               Get<&IProject::get_Company>(u"Company", 21),
                               Put<&IProject::put_Company>(u"Company", 21),
                               Get<&IProject::get_Author>(u"Author", 22),
                               Put<&IProject::put_Author>(u"Author", 22),
                               Get<&IProject::get_Copyright>(u"Copyright", 23),
                               Put<&IProject::put_Copyright>(u"Copyright", 23),
                               Get<&IProject::get_WebURL>(u"WebURL", 24),
                               Put<&IProject::put_WebURL>(u"WebURL", 24),
                               Get<&IProject::get_Notes>(u"Notes", 25),
                               Put<&IProject::put_Notes>(u"Notes", 25),
                               Method<&IProject::NewTelegram>(u"NewTelegram", 40),
                               Method<&IProject::Synchronise>(u"Synchronise", 41),
                               Get<&IProject::get_Path>(u"Path", 42),
                               Method<&IProject::Save>(u"Save", 43),
                           });
    // The same description serves every project object, as it holds nothing specific to one.
    return desc;
}
