// The member table of IPage (ORDER DISPID IPage).
#include "core/interfaces/IPage.h"

#include "core/interfaces/IApplication.h"
#include "core/interfaces/IPoints.h"
#include "core/interfaces/IProject.h"

// Gives late-bound callers the names, DISPIDs and parameters of a page's members, built on demand
// when row 5 of the type library's list is followed.
const InterfaceDesc& PageTable() {
    // Constructed on the first call only. Caption, Text and Help each need a Get and a Put row
    // under one DISPID; Unique has no Put and is read-only to scripts. ShowHelp names its
    // parameters in call order.
    static const InterfaceDesc desc =
        Describe<IPage>(u"IPage", IID_IPage,
                        {
                            Get<&IPage::get_Application>(u"Application", 1),
                            Get<&IPage::get_Project>(u"Project", 2),
                            Get<&IPage::get_Points>(u"Points", 3),
                            Get<&IPage::get_Unique>(u"Unique", 10),
                            Get<&IPage::get_Caption>(u"Caption", 20),
                            Put<&IPage::put_Caption>(u"Caption", 20),
                            Get<&IPage::get_Text>(u"Text", 21),
                            Put<&IPage::put_Text>(u"Text", 21),
                            Get<&IPage::get_Help>(u"Help", 22),
                            Put<&IPage::put_Help>(u"Help", 22),
                            Method<&IPage::Activate>(u"Activate", 40),
                            Method<&IPage::Refresh>(u"Refresh", 41),
                            Method<&IPage::ShowHelp>(u"ShowHelp", 42, {u"Caption", u"Help"}),
                        });
    // Callers share the static and must not free it.
    return desc;
}
