// What the tests of the design window and the property sheets share: the application object
// with its fonts, images and strings, scripted user interface services (each modal dialog
// is handed to the next script step, which plays the user), and saving renders to look at.
#pragma once

#include "core/QuartoProject.h"
#include "designer/shell/OrdlApp.h"
#include "designer/shell/UiServices.h"
#include "platform/mfc/Services.h"
#include "resources/designer/DesignerResources.h"
#include "tests/support/ProjectPtr.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

class ScriptedUi : public CUiServices {
public:
    // A step plays the user in a modal dialog and answers its result.
    using Step = std::function<int(QDialog*)>;
    ScriptedUi() { SetUiServices(this); }
    ~ScriptedUi() override { SetUiServices(nullptr); }

    QString GetSaveFileName(QWidget*, const QString& filter, const QString& ext, BOOL) override {
        lastFilter = filter;
        lastExt = ext;
        return saveName;
    }
    QString GetOpenFileName(QWidget*, const QString& filter, const QString& ext) override {
        lastFilter = filter;
        lastExt = ext;
        return openName;
    }
    int RunModal(QDialog* dialog) override {
        modal.push_back(typeid(*dialog).name());
        if (steps.empty()) return QDialog::Rejected;
        Step step = std::move(steps.front());
        steps.pop_front();
        const int r = step(dialog);
        return r;
    }
    UINT TrackPopupMenu(QMenu* menu, QPoint at) override {
        menus.push_back(menu);
        QStringList texts;
        for (QAction* a : menu->actions()) texts << a->text();
        menuTexts.push_back(texts);
        menuPoints.push_back(at);
        if (menuChoices.empty()) return 0;
        const UINT choice = menuChoices.front();
        menuChoices.pop_front();
        return choice;
    }
    QString BrowseForFolder(QWidget*, const QString& title) override {
        folderTitles.push_back(title);
        return folderName;
    }
    BOOL IsShiftDown() override { return FALSE; }
    BOOL OpenUrl(const QUrl&) override { return TRUE; }
    BOOL ChooseColor(QWidget*, COLORREF* colour) override {
        if (colours.empty()) return FALSE;
        *colour = colours.front();
        colours.pop_front();
        return TRUE;
    }
    BOOL ChooseFont(QWidget* owner, LOGFONT* font, COLORREF* colour) override {
        if (realFontDialog) return CUiServices::ChooseFont(owner, font, colour);
        fontOffered.push_back(*font);
        if (fonts.empty()) return FALSE;
        *font = fonts.front().first;
        *colour = fonts.front().second;
        fonts.pop_front();
        return TRUE;
    }

    std::deque<Step> steps;
    std::vector<std::string> modal;
    std::vector<QMenu*> menus;  // gone once the call returned
    std::vector<QStringList> menuTexts;
    std::vector<QPoint> menuPoints;
    std::deque<UINT> menuChoices;  // the commands chosen, then none
    QString folderName;            // the folder chosen (empty: cancelled)
    std::vector<QString> folderTitles;
    QString saveName, openName, lastFilter, lastExt;
    std::deque<COLORREF> colours;
    std::deque<std::pair<LOGFONT, COLORREF>> fonts;
    bool realFontDialog = false;  // the program's own font dialog, for the test to drive
    std::vector<LOGFONT> fontOffered;
};

void PumpEvents(int ms = 0);

// Plays the user in the next font dialog that opens (the program's own, over QFontDialog):
// act changes what a user would change, then OK is pressed.
class QFontDialog;
void OnNextFontDialog(std::function<void(QFontDialog*)> act);

// The application object with its fonts and point images, the program's strings, and a
// fresh project (no pages).
class DesignerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A page appended to the project with the given caption.
    CPage* AddPage(const QString& caption);
    // A point of type code appended to page, with a name and caption.
    CBasePoint* AddPoint(CPage* page, int32_t type, const QString& name, const QString& caption);
    // Saves a render under the build tree's shots folder and answers it.
    QImage Shot(QWidget* widget, const QString& name);
    QString Path(const QString& name) const { return m_dir.path() + "/" + name; }

    QTemporaryDir m_dir;
    CScriptedPrompts m_prompts;
    ScriptedUi m_ui;
    std::unique_ptr<COrdlApp> m_app;
    ProjectPtr m_project;
};
