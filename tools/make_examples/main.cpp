// make_examples: writes the new-project template and the example projects that a new
// installation offers (Examples/Template.orp, SalesForce.orp, Breathalyser.orp, Courier.orp)
// through the object model, so that they always match the project file format of this build.
//
//   make_examples <folder>
//
// To extend an example, add a point to its table below. A point whose type has no class in
// this build is left out (its project could not be read back), so entries for the types
// still to come may be written now: they appear, with the fields every point has, the day
// their class is built. A type's own settings go in the entry's configure step.
#include "core/BasePoint.h"
#include "core/Page.h"
#include "core/PointFactory.h"
#include "core/QuartoProject.h"
#include "core/points/BooleanPoint.h"
#include "core/points/DropListPoint.h"
#include "core/points/EditPoint.h"
#include "core/points/MathPoint.h"
#include "core/points/SelectionPoint.h"
#include "core/points/SketchPoint.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

// One row of a page's table. The fields after the caption have defaults, so an entry may stop
// there, as the one for "Contact" does. Values are matched by position: an entry that is required
// but needs no settings of its own must still give {} for configure before the 1.
struct PointSpec {
    int32_t type;
    const char* name;
    const char* caption;
    const char* help = "";
    // Runs on the finished point in Write. Left empty, it is skipped.
    std::function<void(CBasePoint*)> configure = {};
    int32_t required = 0;
};

// Nothing here has a default, so an entry spells out every field. An empty point list is valid and
// gives a page with text alone, as on the title pages.
struct PageSpec {
    const char* caption;
    const char* text;
    const char* help;
    std::vector<PointSpec> points;
};

// The strings are plain pointers that nobody frees, so they must outlive the table; string
// literals do.
struct ProjectSpec {
    // Serves both as the name of the output file and as the source of the project id, so renaming
    // an example also changes its id.
    const char* file;
    const char* title;
    const char* notes;
    std::vector<PageSpec> pages;
};

// ---- type-specific settings ----

std::function<void(CBasePoint*)> Choices(std::vector<const char*> items) {
    // The list is captured by value because the lambda runs later, in Write, when the parameter of
    // Choices is long gone.
    return [items](CBasePoint* p) {
        // Both list types are tried, so one helper serves selections and drop lists alike. A
        // failed cast gives null, and a point of another type is left as it was.
        if (auto* s = dynamic_cast<CSelectionPoint*>(p))
            for (const char* item : items) s->AddItem(QString::fromUtf8(item));
        if (auto* d = dynamic_cast<CDropListPoint*>(p))
            for (const char* item : items) d->m_items.push_back(QString::fromUtf8(item));
    };
}

// Turns an edit point into a number field with limits. Number(1, 999) stores 1 as the minimum and
// 999 as the maximum; m_range must be set along with them. The limits are stored as given, without
// a check that low is below high.
std::function<void(CBasePoint*)> Number(int32_t low, int32_t high) {
    return [low, high](CBasePoint* p) {
        if (auto* e = dynamic_cast<CEditPoint*>(p)) {
            e->m_styleNumbers = 1;
            e->m_range = TRUE;
            e->m_rangeMin = low;
            e->m_rangeMax = high;
        }
    };
}

// Sets the size of an edit point: Lines(4) on "Notes" stores 4 in m_physicalSize.
std::function<void(CBasePoint*)> Lines(int32_t lines) {
    return [lines](CBasePoint* p) {
        if (auto* e = dynamic_cast<CEditPoint*>(p)) e->m_physicalSize = lines;
    };
}

std::function<void(CBasePoint*)> YesNo() {
    return [](CBasePoint* p) {
        if (auto* b = dynamic_cast<CBooleanPoint*>(p)) {
            b->m_tick = QStringLiteral("Yes");
            b->m_cross = QStringLiteral("No");
            b->m_style = 0;  // tick and cross
        }
    };
}

std::function<void(CBasePoint*)> Formula(const char* expression) {
    // Only the pointer is captured, not the text, so the expression must still exist when Write
    // runs the step. A string literal does; the buffer of a temporary string would not.
    return [expression](CBasePoint* p) {
        if (auto* m = dynamic_cast<CMathPoint*>(p)) m->m_expression = QString::fromUtf8(expression);
    };
}

// Shared by all the sketch points in the tables, so a change here alters the signature fields of
// every example.
std::function<void(CBasePoint*)> Signature() {
    return [](CBasePoint* p) {
        if (auto* s = dynamic_cast<CSketchPoint*>(p)) {
            s->m_canvasSize = 3;
            s->m_colourPalette = 0;
        }
    };
}

// ---- the projects ----

const char* const kTitleText =
    "Tap Next to begin. Fill in every page; tap a question for help about it.";

// Builds the whole table anew at each call and returns it by value. Pages and points are created
// in the order written here. A formula names other points by their name field: "Quantity * 12.5"
// relies on the point "Quantity" on the same page, so rename both together. The price also stands
// in that point's caption and has to be changed there too.
std::vector<ProjectSpec> Projects() {
    return {
        {"Template.orp",
         "New Project",
         "The starting point of every new project.",
         {{"Title Page",
           kTitleText,
           "<h1>Title page</h1>\r\nThe first page the handheld shows.",
           {}}}},
        {"SalesForce.orp",
         "Sales Visit Report",
         "An example: what a sales representative records at each customer visit.",
         {{"Sales Visit Report", kTitleText, "", {}},
          {"Customer",
           "Who was visited, and why.",
           "",
           {{POINT_EDIT, "Customer", "Customer name", "The company or shop visited.", {}, 1},
            {POINT_EDIT, "Contact", "Contact person"},
            {POINT_TIMESTAMP, "VisitTime", "Time of the visit"},
            {POINT_SELECTION, "VisitType", "Type of visit", "",
             Choices({"New customer", "Follow-up", "Complaint", "Delivery check"}), 1}}},
          {"Order",
           "What the customer ordered.",
           "",
           {{POINT_BOOLEAN, "Ordered", "Was an order placed?", "", YesNo()},
            {POINT_DROPLIST, "Product", "Product", "",
             Choices({"Standard pump", "Compact pump", "Filter set", "Service contract"})},
            {POINT_EDIT, "Quantity", "Quantity", "From 1 to 999.", Number(1, 999)},
            {POINT_MATH, "Total", "Order total (at 12.50 each)", "", Formula("Quantity * 12.5")}}},
          {"Notes",
           "Anything else worth knowing.",
           "",
           {{POINT_EDIT, "Notes", "Notes", "", Lines(4)},
            {POINT_SKETCH, "CustomerSignature", "Customer signature", "", Signature()}}}}},
        {"Breathalyser.orp",
         "Breath Test Record",
         "An example: a roadside breath test as an officer records it.",
         {{"Breath Test Record", kTitleText, "", {}},
          {"Subject",
           "The person tested.",
           "",
           {{POINT_EDIT, "Officer", "Officer number", "", Number(1, 99999), 1},
            {POINT_EDIT, "Subject", "Name of the person tested", "", {}, 1},
            {POINT_TIMESTAMP, "TestTime", "Time of the test"},
            {POINT_BOOLEAN, "Consent", "Did the person agree to the test?", "", YesNo(), 1}}},
          {"Test",
           "The reading of the device.",
           "",
           {{POINT_EDIT, "Device", "Device serial number"},
            {POINT_EDIT, "Reading", "Reading (micrograms per 100 ml of breath)",
             "As the device shows it, from 0 to 500.", Number(0, 500), 1},
            {POINT_SELECTION, "Result", "Result", "", Choices({"Pass", "Warn", "Fail"}), 1}}},
          {"Sign-off",
           "Both sign here.",
           "",
           {{POINT_SKETCH, "SubjectSignature", "Signature of the person tested", "", Signature()},
            {POINT_SKETCH, "OfficerSignature", "Signature of the officer", "", Signature()}}}}},
        {"Courier.orp",
         "Proof of Delivery",
         "An example: a courier's proof that a consignment was delivered.",
         {{"Proof of Delivery", kTitleText, "", {}},
          {"Delivery",
           "The consignment and who took it.",
           "",
           {{POINT_EDIT, "Consignment", "Consignment number", "As printed on the label.", {}, 1},
            {POINT_EDIT, "Parcels", "Number of parcels", "From 1 to 99.", Number(1, 99)},
            {POINT_TIMESTAMP, "DeliveredAt", "Time of delivery"},
            {POINT_SELECTION, "Condition", "Condition on delivery", "",
             Choices({"Good", "Damaged", "Refused"}), 1},
            {POINT_BOOLEAN, "Neighbour", "Left with a neighbour?", "", YesNo()},
            {POINT_EDIT, "ReceivedBy", "Received by", "The name of the person who signs."}}},
          {"Signature",
           "The receiver signs for the consignment.",
           "",
           {{POINT_SKETCH, "Signature", "Signature", "", Signature()},
            {POINT_FILE, "Photo", "Photo of the parcel"}}}}},
    };
}

// The last step for a project, taken whether or not the save succeeded. The pointer must not be
// used afterwards.
void Release(CQuartoProject* project) {
    project->Detach();
    project->ExternalRelease();
}

// Each example's own project id, the same at every build: FNV-1a of its file name. A new
// project draws its id from the clock, which gives every project written in the same tick
// the same id; handhelds and pathway files tell projects apart by it.
uint32_t ExampleProjectId(const char* file) {
    // The unsigned 32-bit product wraps round, which the hash relies on. For the one-letter name
    // "a", 0x811C9DC5 ^ 0x61 gives 0x811C9DA4, and the multiplication leaves 0xE40C292C.
    uint32_t h = 2166136261u;
    // The cast keeps a byte above 127 from being sign-extended where char is signed, which would
    // give another id on such platforms.
    for (const char* c = file; *c; ++c) h = (h ^ uint8_t(*c)) * 16777619u;
    // A hash of 0 is turned into 1, so the id is never 0.
    return h ? h : 1;
}

// Builds one project in memory from its table, saves it into the folder and returns whether the
// save worked. A failure is reported here, so the caller need only remember it.
bool Write(const ProjectSpec& spec, const QDir& folder) {
    auto* project = new CQuartoProject();
    project->InitNew(folder.filePath(QString::fromLatin1(spec.file)));
    // Comes after InitNew, so that the id made from the file name is the one in place when the
    // project is saved.
    project->SetProjectId(ExampleProjectId(spec.file));
    project->m_title = QString::fromUtf8(spec.title);
    project->m_notes = QString::fromUtf8(spec.notes);
    for (const PageSpec& pageSpec : spec.pages) {
        CPage* page = project->AddPage();
        page->m_caption = QString::fromUtf8(pageSpec.caption);
        page->m_text = QString::fromUtf8(pageSpec.text);
        page->m_help = QString::fromUtf8(pageSpec.help);
        for (const PointSpec& p : pageSpec.points) {
            // The type picks the kind of point, but only the base class is seen here. The fields
            // common to all points are filled below, and the rest is left to configure.
            CBasePoint* point = page->CreatePoint(p.type);
            point->m_name = QString::fromUtf8(p.name);
            point->m_caption = QString::fromUtf8(p.caption);
            point->m_help = QString::fromUtf8(p.help);
            point->m_required = p.required;
            // Runs after the common fields are set, so a configure step may read or replace them.
            // The test is needed because calling an empty std::function throws.
            if (p.configure) p.configure(point);
        }
    }
    // The result is kept in a variable because the project is released before the function
    // returns.
    const bool ok = project->Save();
    if (!ok) std::fprintf(stderr, "make_examples: cannot write %s\n", spec.file);
    Release(project);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before Qt starts, so a wrong call gets the usage text without loading a platform.
    // The exit code is 2 for wrong usage, 1 when a folder or file could not be written and 0 when
    // all went well.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_examples <folder>\n");
        return 2;
    }
    // The visual style builds fonts: a GUI application without a screen does.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform is chosen above because the constructor reads the variable; setting it later
    // would have no effect. A value already in the environment is kept. The object must live until
    // the last project is written.
    QGuiApplication app(argc, argv);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // Creates missing parent folders as well, and succeeds if the folder already exists.
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "make_examples: cannot make %s\n", argv[1]);
        return 1;
    }
    bool ok = true;
    // Write stands to the left of && so that it runs even after an earlier failure. If the second
    // of the four projects fails, the third and fourth are still written and ok stays false.
    for (const ProjectSpec& spec : Projects()) ok = Write(spec, folder) && ok;
    return ok ? 0 : 1;
}
