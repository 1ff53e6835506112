// The member tables of IPages and IPoints (ORDER DISPID IPages, ORDER DISPID
// IPoints).
#include "core/interfaces/IPages.h"

#include "core/interfaces/IApplication.h"
#include "core/interfaces/IPage.h"
#include "core/interfaces/IPoint.h"
#include "core/interfaces/IPoints.h"
#include "core/interfaces/IProject.h"

// Describes the page and point collections to late-bound callers, one descriptor per function,
// each built on the first call and kept for the rest of the run. A row binds a member pointer to
// its public name and DISPID, so changing a number here without the note in the interface header
// leaves the two in disagreement.
const InterfaceDesc& PagesTable() {
    static const InterfaceDesc desc =
        Describe<IPages>(u"IPages", IID_IPages,
                         {
                             Get<&IPages::get_Application>(u"Application", 1),
                             Get<&IPages::get_Project>(u"Project", 2),
                             Get<&IPages::get__NewEnum>(u"_NewEnum", DISPID_NEWENUM),
                             Get<&IPages::get_Item>(u"Item", DISPID_VALUE, {u"Index"}),
                             Get<&IPages::get_Count>(u"Count", 3),
                             Method<&IPages::Add>(u"Add", 4, {u"Before"}),
                             Method<&IPages::Remove>(u"Remove", 5, {u"Index"}),
                         });
    return desc;
}

// The ids don't carry over from the pages' table: Page takes 3 here, which moves Count from 3 to
// 4, Add from 4 to 5 and Remove from 5 to 6. Add's names stand in parameter order, the type code
// before the position.
const InterfaceDesc& PointsTable() {
    static const InterfaceDesc desc =
        Describe<IPoints>(u"IPoints", IID_IPoints,
                          {
                              Get<&IPoints::get_Application>(u"Application", 1),
                              Get<&IPoints::get_Project>(u"Project", 2),
                              Get<&IPoints::get_Page>(u"Page", 3),
                              Get<&IPoints::get__NewEnum>(u"_NewEnum", DISPID_NEWENUM),
                              Get<&IPoints::get_Item>(u"Item", DISPID_VALUE, {u"Index"}),
                              Get<&IPoints::get_Count>(u"Count", 4),
                              Method<&IPoints::Add>(u"Add", 5, {u"TypeCode", u"Before"}),
                              Method<&IPoints::Remove>(u"Remove", 6, {u"Index"}),
                          });
    return desc;
}
