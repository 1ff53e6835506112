// CCheckCombo: a drop-down list combo box with a check box in front of every
// item. The user ticks items in the open list (which stays open while items are
// clicked); the closed control shows the ticked items' texts joined by "; ".
// An item's tick is its item data (0 unticked).
#pragma once

#include "platform/win/Window.h"

#include <QString>

class CCheckCombo {
public:
    CCheckCombo();
    ~CCheckCombo();
    CCheckCombo(const CCheckCombo&) = delete;
    CCheckCombo& operator=(const CCheckCombo&) = delete;

    // Creates the window with style plus CBS_DROPDOWNLIST, CBS_OWNERDRAWVARIABLE
    // and CBS_HASSTRINGS. Toggles are told to parent as WM_COMMAND CBN_SELCHANGE.
    BOOL Create(DWORD style, const RECT& rect, HWND parent, UINT id);
    void DestroyWindow();
    HWND GetHwnd() const { return m_hwnd; }

    int AddString(const QString& text);
    int GetCount() const;
    // Writes the tick without telling the owner.
    void SetCheck(int index, BOOL ticked);
    BOOL GetCheck(int index) const;
    // The ticked items' texts joined by "; " (the window text).
    QString GetJoinedText();

    // The owner-draw operations (public for the tests that draw items).
    void MeasureItem(MEASUREITEMSTRUCT* mis);
    void DrawItem(const DRAWITEMSTRUCT* dis);

private:
    static LRESULT ComboProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
    static LRESULT CheckListProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    void OnCtlColorListBox(HWND list);
    void UpdateText();
    void ToggleCheck(int index, BOOL notify);
    QString ItemText(int index) const;

    HWND m_hwnd = nullptr;
    HWND m_listBox = nullptr;
    QString m_text;
    BOOL m_textStale = TRUE;
    BOOL m_itemHeightSet = FALSE;
    WNDPROC m_prevListProc = nullptr;
    WNDPROC m_prevComboProc = nullptr;
};
