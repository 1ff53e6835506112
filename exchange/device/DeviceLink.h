// CDeviceLink: the program's one way to a handheld over the cable, a thin object over the
// remote API library loaded by name at the first connection. It starts the remote API, copies
// files both ways in 10,240-byte chunks (a failed copy leaves no partial file behind), deletes
// device files, reads and writes string and DWORD values of the handheld's HKEY_CURRENT_USER,
// and calls the handheld helper library's QzPostMessage (block mode) and QzCopyData (stream
// mode).
//
// States: not loaded -> loaded (Connect found the library and started the remote API) ->
// connected (IsConnected first saw the start succeed) -> not loaded (Disconnect). Every call
// blocks the calling thread until the handheld answers.
//
// Device paths and registry paths are "\"-separated; a registry path is relative to the
// handheld's HKEY_CURRENT_USER and ends with the value name.
#pragma once

#include "platform/rapi/Rapi.h"

#include <QByteArray>
#include <QString>

class CDeviceLink {
public:
    static constexpr DWORD kChunk = 10240;

    CDeviceLink();
    virtual ~CDeviceLink();
    CDeviceLink(const CDeviceLink&) = delete;
    CDeviceLink& operator=(const CDeviceLink&) = delete;

    // Loads the library when needed (all thirteen entry points or nothing) and starts the
    // remote API. FALSE when the library is missing or incomplete, when already connected, or
    // when the start was refused. The caller then polls IsConnected.
    BOOL Connect();
    BOOL IsConnected();
    void Disconnect();
    BOOL IsLoaded() const { return m_library != nullptr; }

    BOOL CopyFileToDevice(const QString& desktopPath, const QString& devicePath);
    BOOL CopyFileFromDevice(const QString& devicePath, const QString& desktopPath);
    BOOL DeleteDeviceFile(const QString& devicePath);

    QString ReadRegString(const QString& path, const QString& fallback = QString());
    BOOL WriteRegString(const QString& path, const QString& text);
    BOOL WriteRegDword(const QString& path, DWORD value);

    BOOL PostDeviceMessage(const QString& text, UINT message, DWORD wParam, DWORD lParam);
    BOOL CopyDataToDevice(const QString& text, DWORD code, const void* data, DWORD length);

#ifdef ORDL_TEST_HOOKS
    // Tests load another library under the same rules; empty restores the default name.
    static void SetLibraryNameForTest(const QString& name);
#endif

private:
    struct EntryPoints;
    class KeyWalk;
    BOOL WriteValue(const QString& path, DWORD type, const BYTE* data, DWORD size);
    void Unload();

    BOOL m_connected = FALSE;
    RAPIINIT m_init{};
    void* m_library = nullptr;
    EntryPoints* m_api = nullptr;
};
