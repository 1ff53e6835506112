// CCascadelPoint: the cascading drop list. Its entries are the items of a small
// table with named columns (CascadelTable.h), typed in, imported from a text
// file, taken from another Cascadel point, or reloaded from a text file on the
// desktop that is watched while the project is open. The list may be filtered
// by another point's value, each column's value of the chosen items may be
// pushed into another point, and with multiple selection every entry carries a
// check box.
#pragma once

#include "core/interfaces/IORDLTimer.h"
#include "plugins/base/CustomPoint.h"
#include "plugins/cascadel/CascadelTable.h"

#include <functional>
#include <memory>

class CCheckCombo;
struct IApplication;
struct IPoint;
struct IProject;

namespace cascadel {

// Reads the item file at path, appending its items to out; on failure warns
// (a file that cannot be opened, or one beyond the limits) and leaves out.
bool ReadItemFile(const QString& path, int columnCount, ItemList& out,
                  const std::function<void(const QString&)>& warn);

class CCascadelPoint final : public ordlplugin::CCustomPoint {
public:
    CCascadelPoint();
    ~CCascadelPoint() override;

    // The settings of fixed name; the columns and the items follow them.
    std::vector<ordlplugin::CPointProperty> Properties() override;
    BOOL LoadProperties() override;
    BOOL SaveProperties() override;
    BOOL Configure() override;
    void Init() override;
    void Show() override;
    void Hide() override;
    void SetValue(const QString& text) override;
    int GetHeight(HDC dc, UINT width) override;
    void Paint(HDC dc, RECT* rect) override;
    void OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnDep(IPoint* precedent) override;

    // ---- the table and its operations (the property pages use them too) ----
    void NewColumn() { m_columns.push_back({}); }
    void NewItem() { m_items.push_back({}); }
    int FindColumn(const QString& name) const { return cascadel::FindColumn(m_columns, name); }
    void ResolveSingleColumns();
    QString ExpandFormat(const CCascadelItem& item, const QString& format, int cached = -1) const {
        return cascadel::ExpandFormat(m_columns, item, format, cached);
    }
    void FillDropList();
    void PushOutputs(const std::vector<int>& chosen);
    // Appends the file's items; FALSE (with a warning) when it cannot be read.
    BOOL LoadItemsFromFile(const QString& path);
    BOOL LoadSharedItems();
    BOOL ReloadDesktopFile();
    // Appends a copy of the other point's items; FALSE for this point itself.
    BOOL CopyItemsFrom(const CCascadelPoint& other);
    void OnTimer(UINT id);

    // The live Cascadel point of this module behind a project point's plug-in
    // object (its Custom property); NULL for anything else: no plug-in, another
    // class, or an object that only says it is a Cascadel.
    static CCascadelPoint* FromPoint(IPoint* point);
    // The site (for the property pages); NULL before SetSite.
    ICustomPointSite* Site() const { return m_pSite; }
    using CCustomPoint::IsHostVersionAtLeast;

    // The persistent fields.
    QString m_sharePoint;
    QString m_displayFormat = QStringLiteral("<% Display %>");
    QString m_outputFormat = QStringLiteral("<% Value %>");
    QString m_filterPoint;
    QString m_filterColumn;
    int32_t m_filterAll = 0;
    int32_t m_expandLock = 1;
    int32_t m_size = 0;
    int32_t m_multiSelect = 0;
    QString m_localPath;
    QString m_desktopPath;
    int32_t m_desktopSave = 0;
    int32_t m_desktopMonitor = 0;
    QString m_desktopFileTime;
    ColumnList m_columns;
    ItemList m_items;

protected:
    void* QueryPointInterface(REFIID iid) override;

private:
    class XTimerSink final : public ordlplugin::CPointPart<IORDLTimerSink> {
    public:
        using CPointPart::CPointPart;
        HRESULT OnTimerSink(UINT timerId) noexcept override;
    };

    HWND ListWindow() const;
    void DestroyList();
    QString SiteValue() const;
    IProject* Project() const;
    IApplication* Application() const;
    void Print(const QString& text) const;
    void StartOrStopMonitor();
    void StopMonitor();
    // The output text of each item (no cache) and the items whose output text
    // the value holds.
    std::vector<int> ChosenForValue(const QString& value, QString* stored);
    void Warn(const QString& text) const;

    XTimerSink m_xTimerSink{this};
    HWND m_combo = nullptr;
    std::unique_ptr<CCheckCombo> m_checkCombo;
    // The item of every entry of the shown list, in list order.
    std::vector<int> m_entryItems;
    UINT m_timerId = 0;
    int m_displayCache = -1;
    int m_outputCache = -1;
    bool m_outputsHeld = false;
    bool m_busy = false;
    // Set while this point pushes its outputs: a value that comes back through
    // another point's outputs in that time pushes nothing again.
    bool m_pushing = false;
};

}  // namespace cascadel
