// The probe: a plug-in built from the plug-in base only for the tests, using
// every part of the contract the way the real plug-ins do:
//   - settings "Label" (text) and "Count" (integer) in the host's bag;
//     Configure adds one to Count and reports a change;
//   - Paint draws the caption through the site, then a band in the colour of
//     its own image resource 130 with the label in it, and places an edit
//     control (id 100) on the page window below the band; a NULL HDC hides it;
//   - Init starts a 1000 ms timer through the application's timer source;
//     each tick sets the value "tick <n>";
//   - OnCommand from its own edit copies the edit's text into the value;
//   - OnDep sets "dep:<precedent's value>", OnTelegram "telegram:<Item 'Note'>";
//   - SetValue stores through the site and throws when the site refuses, so
//     that the base's answer to an exception shows;
//   - its destructor deletes its timer through the site and writes whether the
//     site answered under kProbeRegistryKey ("LastRelease": "ok" or "failed");
//   - loading its settings writes the name the site gives then there too
//     ("NameAtLoad").
// It answers IDispatch, so IPoint.Custom can hand it out.
#include "core/interfaces/IApplication.h"
#include "core/interfaces/IORDLTimer.h"
#include "core/interfaces/IPoint.h"
#include "core/interfaces/ITelegram.h"
#include "platform/com/Registry.h"
#include "platform/win/Window.h"
#include "plugins/base/CustomPoint.h"
#include "plugins/base/PluginModule.h"
#include "tests/custompoint/probe/ProbeIds.h"

#include <stdexcept>

namespace probe {

using ordlplugin::CCustomPoint;

QString Text(BSTR b) {
    return b ? QString::fromUtf16(reinterpret_cast<const char16_t*>(b), SysStringLen(b))
             : QString();
}

class CProbePoint final : public CCustomPoint {
public:
    CProbePoint() {
        m_pClsid = &kProbeClsid;
        AnswerDispatch();
    }
    ~CProbePoint() override {
        if (m_edit) DestroyWindow(m_edit);
        if (!m_timer) return;
        // The host may have dropped the timer already (S_FALSE): what counts
        // is whether the site still answered.
        IORDLTimerSource* timers = TimerSource();
        if (timers) {
            timers->DeleteTimer(m_timer);
            timers->Release();
        }
        RegWriteString(HKEY_CURRENT_USER, kProbeRegistryKey, u"LastRelease",
                       timers ? u"ok" : u"failed");
    }

    BOOL LoadProperties() override {
        BSTR name = nullptr;
        if (SUCCEEDED(m_pSite->GetName(&name)))
            RegWriteString(HKEY_CURRENT_USER, kProbeRegistryKey, u"NameAtLoad",
                           reinterpret_cast<const char16_t*>(name ? name : u""));
        SysFreeString(name);
        ReadStringProperty("Label", m_label);
        ReadIntProperty("Count", m_count);
        return TRUE;
    }
    BOOL SaveProperties() override {
        return WriteStringProperty("Label", m_label) && WriteIntProperty("Count", m_count);
    }
    BOOL Configure() override {
        ++m_count;
        return TRUE;
    }
    void Init() override {
        IORDLTimerSource* timers = TimerSource();
        if (!timers) return;
        if (!m_timer) timers->CreateTimer(1000, &m_sink, &m_timer);
        timers->Release();
    }
    void SetValue(const QString& text) override {
        if (FAILED(SetSiteValue(text))) throw std::runtime_error("the site refused the value");
    }
    int GetHeight(HDC dc, UINT width) override { return CCustomPoint::GetHeight(dc, width) + 40; }
    void Paint(HDC dc, RECT* rect) override {
        if (!dc) {
            if (m_edit) ShowWindow(m_edit, SW_HIDE);
            return;
        }
        CCustomPoint::Paint(dc, rect);  // the caption; the rectangle's top moves below it
        const QImage image = ordlplugin::LoadModuleImage(130);
        const QRgb band = image.isNull() ? qRgb(255, 0, 0) : image.pixel(0, 0);
        HBRUSH brush = CreateSolidBrush(RGB(qRed(band), qGreen(band), qBlue(band)));
        RECT top{rect->left, rect->top, rect->right, rect->top + 16};
        FillRect(dc, &top, brush);
        DeleteObject(brush);
        SetTextColor(dc, RGB(255, 255, 255));
        TextOut(dc, rect->left + 2, rect->top + 1, m_label);
        HWND page = nullptr;
        if (m_pSite) m_pSite->GetHWND(&page);
        if (page && !m_edit)
            m_edit = CreateWindow(QStringLiteral("EDIT"), QString(),
                                  WS_CHILD | WS_BORDER | ES_AUTOHSCROLL, 0, 0, 10, 10, page,
                                  kProbeEditId);
        if (m_edit) {
            RECT control{rect->left, rect->top + 18, rect->right, rect->top + 38};
            PlaceChildControl(m_edit, &control);
        }
    }
    void OnCommand(WPARAM wParam, LPARAM lParam) override {
        // Every point hears every child's notifications: only its own edit counts.
        if (!m_edit || lParam != LPARAM(m_edit) || HIWORD(wParam) != EN_CHANGE) return;
        SetSiteValue(GetWindowText(m_edit));
    }
    void OnDep(IPoint* precedent) override {
        if (!precedent) return;
        BSTR value = nullptr;
        if (SUCCEEDED(precedent->get_Value(&value))) SetSiteValue("dep:" + Text(value));
        SysFreeString(value);
    }
    void OnTelegram(ITelegram* telegram) override {
        VARIANT key, item;
        VariantInit(&key);
        VariantInit(&item);
        key.vt = VT_BSTR;
        key.bstrVal = SysAllocString(u"Note");
        if (SUCCEEDED(telegram->get_Item(key, &item)) && item.vt == VT_BSTR)
            SetSiteValue("telegram:" + Text(item.bstrVal));
        VariantClear(&key);
        VariantClear(&item);
    }

private:
    class CSink final : public IORDLTimerSink {
    public:
        explicit CSink(CProbePoint* owner) : m_owner(owner) {}
        HRESULT QueryInterface(REFIID iid, void** ppv) noexcept override {
            if (iid == IID_IORDLTimerSink) {
                *ppv = static_cast<IORDLTimerSink*>(this);
                AddRef();
                return S_OK;
            }
            // The point's identity, so that the host finds the sink's owner.
            return m_owner->ExternalQueryInterface(iid, ppv);
        }
        ULONG AddRef() noexcept override { return m_owner->ExternalAddRef(); }
        ULONG Release() noexcept override { return m_owner->ExternalRelease(); }
        HRESULT OnTimerSink(UINT) noexcept override {
            ++m_owner->m_ticks;
            m_owner->SetSiteValue(QStringLiteral("tick %1").arg(m_owner->m_ticks));
            return S_OK;
        }

    private:
        CProbePoint* m_owner;
    };

    IORDLTimerSource* TimerSource() {
        IApplication* app = nullptr;
        if (!m_pSite || FAILED(m_pSite->GetApplication(&app)) || !app) return nullptr;
        IORDLTimerSource* timers = nullptr;
        app->QueryInterface(IID_IORDLTimerSource, reinterpret_cast<void**>(&timers));
        app->Release();
        return timers;
    }

    QString m_label = QStringLiteral("Probe");
    int32_t m_count = 0;
    HWND m_edit = nullptr;
    UINT m_timer = 0;
    int m_ticks = 0;
    CSink m_sink{this};
};

}  // namespace probe

const ordlplugin::CPluginModuleInfo& ordlplugin::PluginModuleInfo() {
    static const StringTableEntry strings[] = {{130, "Probe point"}};
    static const CPluginModuleInfo info{
        "probe",
        &kProbeClsid,
        kProbeProgId,
        [] { return static_cast<CCustomPoint*>(new (std::nothrow) probe::CProbePoint); },
        strings,
        std::size(strings),
    };
    return info;
}
