// A custom point whose plug-in class cannot be created: it opens as a
// placeholder that draws the missing class's name, behaves as a plain point,
// and writes its record back exactly as it was read.
#include "core/Page.h"
#include "core/QuartoProject.h"
#include "core/VisualStyle.h"
#include "core/points/CustomPointHost.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"
#include "tests/custompoint/HostFixture.h"
#include "tests/support/ProjectPtr.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

namespace {

// Creates a custom point for a class id that nothing registers and checks what the host does with
// no plug-in object behind it. Creation leaves the point without a class id, so the tests set the
// id, the type name or the properties by hand, as a loaded record would. Those values then feed
// three paths: the project's bytes and back, drawing into an image, and the name shown to the
// user.
constexpr CLSID kMissing = {0x00000001, 0x0002, 0x0003, {4, 5, 6, 7, 8, 9, 10, 11}};

// The project owns the page and the point; page and host are plain pointers that stay usable only
// while it lives.
class PlaceholderTest : public ::testing::Test {
protected:
    void SetUp() override {
        project->GetVisualStyle()->Build();
        page = project->AddPage();
        host = static_cast<CCustomPointHost*>(page->CreatePoint(POINT_CUSTOM, -1, &kMissing));
        host->m_name = "Q1";
        host->m_caption = "Count";
    }
    ProjectPtr project{new CQuartoProject()};
    CPage* page = nullptr;
    CCustomPointHost* host = nullptr;
};

}  // namespace

TEST_F(PlaceholderTest, NewPointOfAClassThatCannotBeCreatedHasNoClass) {
    EXPECT_EQ(host->m_typeCode, POINT_CUSTOM);
    EXPECT_STREQ(host->m_typeName, "Custom");
    EXPECT_EQ(host->m_classId, GUID_NULL);
    EXPECT_EQ(host->GetPlugin(), nullptr);
    // Starts as a non-null value so that the null below proves get_Custom wrote it. S_FALSE still
    // counts as success in COM, so callers have to check the pointer.
    IDispatch* custom = reinterpret_cast<IDispatch*>(1);
    EXPECT_EQ(host->GetIPoint()->get_Custom(&custom), S_FALSE);
    EXPECT_EQ(custom, nullptr);
}

TEST_F(PlaceholderTest, RecordIsWrittenInItsLayoutAndReadBackUnchanged) {
    // Creation cleared the id, so it is set by hand to get the state of a record whose class is
    // missing.
    host->m_classId = kMissing;
    host->m_pluginType = "ORDL.X";
    VARIANT five;
    VariantInit(&five);
    five.vt = VT_I4;
    five.lVal = 5;
    host->m_properties.SetValue("n", five);
    const std::vector<BYTE> first = ProjectBytes(project.get());
    // The custom part closes the file: count, class id, type name, properties.
    const std::vector<BYTE> tail = {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x03,
                                    0x00, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                                    0x06, 'O',  'R',  'D',  'L',  '.',  'X',  0x01, 'n',
                                    0x03, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00};
    // Checked first because the next line steps back from the end by the tail's size, which must
    // not pass the beginning.
    ASSERT_GE(first.size(), tail.size());
    EXPECT_EQ(std::vector<BYTE>(first.end() - std::ptrdiff_t(tail.size()), first.end()), tail);

    ProjectPtr again(new CQuartoProject());
    LoadProjectBytes(again.get(), first);
    auto* read = static_cast<CCustomPointHost*>(again->GetPage(0)->GetPoint(0));
    EXPECT_EQ(read->GetPlugin(), nullptr);
    EXPECT_EQ(read->m_classId, kMissing);
    EXPECT_EQ(read->m_pluginType, "ORDL.X");
    // Stored as "n" and found as "N": property names are looked up without regard to case. The
    // integer 5 reads back as the text "5".
    EXPECT_EQ(read->m_properties.GetValueText("N"), "5");
    EXPECT_EQ(ProjectBytes(again.get()), first) << "a placeholder keeps its record byte for byte";
}

TEST_F(PlaceholderTest, BehavesAsAPlainPointAndDrawsTheMissingClassName) {
    host->m_pluginType = "ORDL.Cascadel";
    host->Show(nullptr);
    EXPECT_TRUE(host->Verify(TRUE));
    EXPECT_TRUE(host->Verify(FALSE));
    // With no plug-in there is nothing to configure, so it reports no change. A value set below is
    // likewise dropped and not stored.
    EXPECT_FALSE(host->Configure());
    host->SetValue("ignored");
    EXPECT_EQ(host->GetValueText(), "");
    EXPECT_EQ(host->GetImageIndex(), POINT_CUSTOM);

    QImage image(200, 120, QImage::Format_RGB32);
    image.fill(Qt::white);
    HDC dc = CreateImageDC(&image);
    ASSERT_NE(dc, nullptr);
    const int height = host->GetHeight(dc, 200);
    // The placeholder's box adds 32 to the height of the plain point.
    EXPECT_EQ(height, host->CBasePoint::GetHeight(dc, 200) + 32);
    // Painting works within m_rect, so the measured height is stored there first. Paint then
    // returns that same height, or 0 without a device context.
    host->m_rect = RECT{0, 0, 200, height};
    EXPECT_EQ(host->Paint(dc), height);
    EXPECT_EQ(host->Paint(nullptr), 0);
    DeleteDC(dc);
    QDir().mkpath(ORDL_TEST_OUTPUT_DIR);
    image.save(QDir(ORDL_TEST_OUTPUT_DIR).filePath("custompoint_placeholder.png"));
    // The box below the caption has a dark outline and text inside.
    const int captionBottom = host->CBasePoint::GetHeight(nullptr, 200);
    // Half of the 32 pixel box below the caption, at its left edge, so this pixel lies on the
    // outline. The mask drops the alpha byte, leaving white as 0xFFFFFF.
    EXPECT_NE(image.pixel(0, captionBottom + 16) & 0xFFFFFF, 0xFFFFFFu);
    int dark = 0;
    // The scan stays 2 pixels inside the box, x from 2 to 197 of 200, so that the outline is not
    // counted as text. A pixel is dark when its blue byte is below 0x80.
    for (int y = captionBottom + 2; y < height - 2; ++y)
        for (int x = 2; x < 198; ++x) dark += (image.pixel(x, y) & 0xFF) < 0x80;
    EXPECT_GT(dark, 20) << "the class name is written inside the box";
}

TEST_F(PlaceholderTest, DisplayNameShowsTheClassAndACutCaption) {
    // A point with a name shows just that unless the full form is asked for; otherwise the class
    // goes in brackets before the caption. "ORDL." is dropped, Snapwell appears as Camera, and a
    // type without the prefix is shown whole. A caption of 24 letters fits, while one of 25 is cut
    // to 24 followed by "...".
    const struct {
        const char* type;
        const char* name;
        const char* caption;
        BOOL full;
        const char* expected;
    } cases[] = {
        {"ORDL.Snapwell", "", "Photo", FALSE, "[Camera] Photo"},
        {"ORDL.Cascadel", "Site", "Where", FALSE, "Site"},
        {"ORDL.Cascadel", "Site", "Where", TRUE, "[Cascadel] Where"},
        {"Other", "", "", FALSE, "[Other] "},
        {"ORDL.Cifrel", "", "abcdefghijklmnopqrstuvwx", FALSE, "[Cifrel] abcdefghijklmnopqrstuvwx"},
        {"ORDL.Cifrel", "", "abcdefghijklmnopqrstuvwxy", FALSE,
         "[Cifrel] abcdefghijklmnopqrstuvwx..."},
    };
    for (const auto& c : cases) {
        host->m_pluginType = c.type;
        host->m_name = c.name;
        host->m_caption = c.caption;
        QString out;
        host->GetDisplayName(out, c.full);
        EXPECT_EQ(out, c.expected) << c.type << " / " << c.caption;
    }
}
