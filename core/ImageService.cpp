// CImageServices over QImageReader.
#include "core/ImageService.h"

#include "platform/com/ComRuntime.h"
#include "platform/com/UnknownImpl.h"
#include "platform/win/Gdi.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <atomic>

namespace {

std::atomic<int> g_objects{0};

class CImageServices final : public CUnknownImpl<CImageServices, IImageService> {
public:
    CImageServices() { ++g_objects; }
    ~CImageServices() { --g_objects; }

    // Width and height both 0 ask for the picture's own size. Past the first check, *bitmap is
    // NULL on every failure.
    HRESULT LoadImage(const BYTE* source, DWORD count, int32_t width, int32_t height, DWORD flags,
                      HBITMAP__** bitmap) noexcept override {
        if (!bitmap) return E_POINTER;
        *bitmap = nullptr;
        if (!source || count == 0 || width < 0 || height < 0) return E_INVALIDARG;
        if ((width == 0) != (height == 0)) return E_INVALIDARG;
        try {
            // fromRawData copies nothing, so source has to stay valid until read() has finished,
            // which happens within this call.
            QByteArray bytes =
                QByteArray::fromRawData(reinterpret_cast<const char*>(source), qsizetype(count));
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            // Orientation stored in the picture's metadata is not applied, so rows and columns
            // stay as encoded.
            reader.setAutoTransform(false);
            // The header's size is checked before the decoder allocates anything.
            QSize own = reader.size();
            if (!own.isValid() || own.isEmpty()) return E_FAIL;
            // The product is taken in 64 bits because 65536 x 65536 would overflow an int. Exactly
            // 8192 x 8192 equals the limit and passes; one more column is refused.
            if (int64_t(own.width()) * own.height() > kMaxImagePixels) return E_OUTOFMEMORY;
            // The requested size needs its own test, since a tiny picture can be asked to grow
            // past the limit.
            if (width > 0 && int64_t(width) * height > kMaxImagePixels) return E_OUTOFMEMORY;
            if (width > 0) reader.setScaledSize(QSize(width, height));
            QImage image = reader.read();
            if (image.isNull()) return E_FAIL;
            // Covers a reader that returned another size than the one set; the aspect ratio is
            // ignored so that the bitmap gets exactly the requested dimensions.
            if (width > 0 && image.size() != QSize(width, height))
                image =
                    image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            // RGB32 has no alpha channel, so transparency does not reach the bitmap.
            HBITMAP out = CreateBitmapFromImage(image.convertToFormat(QImage::Format_RGB32));
            if (!out) return E_OUTOFMEMORY;
            *bitmap = out;
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
};

class CImageServicesFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID iid, void** ppv) noexcept override {
        if (!ppv) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // A static object: the count is not needed.
    ULONG AddRef() noexcept override { return 2; }
    ULONG Release() noexcept override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) noexcept override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        IImageService* service = nullptr;
        // The new service starts with one reference, held here. QueryInterface adds the caller's
        // and Release drops ours; if iid is not supported, that Release destroys the object.
        HRESULT hr = CreateImageService(&service);
        if (FAILED(hr)) return hr;
        hr = service->QueryInterface(iid, ppv);
        service->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) noexcept override { return S_OK; }
};

CImageServicesFactory g_factory;

}  // namespace

HRESULT CreateImageService(IImageService** out) noexcept {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) CImageServices();
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT RegisterImageServiceClass() noexcept {
    // A nonzero cookie marks the class as registered; while it is 0, the next call tries again.
    static DWORD cookie = 0;
    if (cookie) return S_OK;
    return CoRegisterClassObject(CLSID_CImageServices, &g_factory, CLSCTX_INPROC_SERVER,
                                 REGCLS_MULTIPLEUSE, &cookie);
}
