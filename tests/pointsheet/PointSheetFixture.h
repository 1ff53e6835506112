// What the point sheet tests share: the designer fixture with a Shift key the test holds,
// the bytes of a point's record to compare before and after a sheet, and a way to run
// EditPointProperties while a step plays the user in the open sheet.
#pragma once

#include "core/BasePoint.h"
#include "core/Page.h"
#include "designer/design/PointSheet.h"
#include "designer/shell/PropertiesSheet.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"
#include "tests/designer/DesignerTestSupport.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>

#include <functional>

// The whole record of a point as the project file keeps it.
inline std::vector<BYTE> RecordBytes(CBasePoint* point) {
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        point->Serialize(ar);
        ar.Close();
    }
    return file.Data();
}

class ShiftUi : public ScriptedUi {
public:
    BOOL IsShiftDown() override { return shift; }
    BOOL shift = FALSE;
};

class PointSheetTest : public DesignerTest {
protected:
    using Play = std::function<void(CPropertiesSheet*)>;

    void SetUp() override {
        DesignerTest::SetUp();
        RegisterPointSheetStrings();
        m_page = AddPage("First");
    }
    void TearDown() override {
        m_shiftUi.reset();
        DesignerTest::TearDown();
    }
    // Holds (or releases) Shift for the sheets that open from now on.
    void HoldShift(BOOL down) {
        if (!m_shiftUi) {
            m_shiftUi = std::make_unique<ShiftUi>();
            m_shiftUi->steps.swap(m_ui.steps);
        }
        m_shiftUi->shift = down;
    }
    ScriptedUi& Ui_() { return m_shiftUi ? *m_shiftUi : m_ui; }

    // Runs the point's sheet: play acts in it, then button (kOk or kCancel) is pressed
    // (0: play ends the sheet itself). Answers what EditPointProperties answered.
    BOOL Run(CBasePoint* point, const Play& play, int button) {
        Ui_().steps.push_back([play, button](QDialog* d) {
            auto* sheet = dynamic_cast<CPropertiesSheet*>(d);
            EXPECT_NE(sheet, nullptr);
            if (!sheet) return int(QDialog::Rejected);
            if (play) play(sheet);
            if (button) {
                EXPECT_TRUE(sheet->PressButton(button)) << "the sheet stayed open";
            }
            if (sheet->result() == 0 && !button) sheet->PressButton(CPropertySheet::kCancel);
            return sheet->result();
        });
        return EditPointProperties(point);
    }

public:
    // A control of the sheet's active page, by id.
    template <class T>
    static T* Ctl(CPropertiesSheet* sheet, UINT id) {
        CPropertyPage* page = sheet->GetActivePage();
        T* c = page ? page->Control<T>(id) : nullptr;
        EXPECT_NE(c, nullptr) << "control " << id;
        return c;
    }
    static QStringList Tabs(CPropertiesSheet* sheet) {
        QStringList out;
        for (int i = 0; i < sheet->GetPageCount(); ++i) out << sheet->GetPage(i)->GetCaption();
        return out;
    }

protected:
    // The texts of the message boxes shown so far.
    QStringList Asked() const {
        QStringList out;
        for (const auto& p : m_prompts.Asked()) out << p.text;
        return out;
    }

    CPage* m_page = nullptr;
    std::unique_ptr<ShiftUi> m_shiftUi;
};
