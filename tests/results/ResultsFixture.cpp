/*
 * Builds a survey project in a temporary folder and fills its database with sessions whose Unit ID
 * and Name follow from their index, so tests can predict them. The points are created before the
 * sessions, which set values by point name.
 */
#include "tests/results/ResultsFixture.h"

#include "core/BasePoint.h"
#include "core/Page.h"
#include "platform/com/Variant.h"
#include "platform/mfc/Profile.h"

#include <QDir>

#include <gtest/gtest.h>

ResultsFixture::ResultsFixture(int sessions) {
    // The grid writes its view settings to the profile when destroyed, so without this reset one
    // test's layout would carry over to the next.
    ResetResultsProfile();
    project->SetPathName(dir.filePath("survey.orp"));
    project->SetProjectId(0x5EED1234);
    project->m_title = "Survey";
    CPage* first = project->AddPage();
    first->m_caption = "First";
    auto add = [](CPage* page, const char* n, bool stored) {
        CBasePoint* p = page->CreatePoint(3, -1, nullptr);
        p->m_name = QString::fromUtf8(n);
        p->m_includeInDataStore = stored ? 1 : 0;
        return p;
    };
    name = add(first, "Name", true);
    add(first, "", true);
    add(first, "Hidden", false);
    picture = add(first, "Picture", true);
    add(first, "An exceedingly long point name for a column", true);
    CPage* second = project->AddPage();
    second->m_caption = "Nothing stored";
    add(second, "Unstored", false);
    EXPECT_TRUE(project->GetDatabase());
    AddSessions(sessions);
}

void ResultsFixture::AddSessions(int n) {
    CSessionDatabase* db = Db();
    // Numbering goes on from the stored count: with 3 sessions present, adding 2 gives U3 and U4.
    const int base = db->GetCount();
    for (int i = base; i < base + n; ++i) {
        auto* s = new CSession(project.get(), TRUE);
        s->SetUnitId(QStringLiteral("U%1").arg(i));
        s->SetDate(SYSTEMTIME{2024, 5, 0, 6, 14, 7, 0, 0});
        s->SetValueText("Name", QStringLiteral("Name %1").arg(i));
        SAFEARRAYBOUND bound{4, 0};
        VARIANT blob;
        VariantInit(&blob);
        blob.vt = VT_ARRAY | VT_UI1;
        blob.parray = SafeArrayCreate(VT_UI1, 1, &bound);
        s->SetValue("Picture", blob);
        VariantClear(&blob);
        EXPECT_TRUE(db->SaveSession(s));
        s->ExternalRelease();
    }
}

void ResetResultsProfile() {
    // Zero means vertical and oldest first. In the horizontal view the widths below put the first
    // session at x = 16 + 180 = 196 and the second at 196 + 128 = 324.
    for (const char* v : {"Orientation", "Order"}) WriteProfileInt("Results", v, 0);
    WriteProfileInt("Results", "PointWidth", 180);
    WriteProfileInt("Results", "SessionWidth", 128);
}

void SaveShot(const QImage& image, const char* name) {
    QDir().mkpath(ORDL_SHOTS_DIR);
    image.save(QStringLiteral(ORDL_SHOTS_DIR "/%1.png").arg(name));
}
