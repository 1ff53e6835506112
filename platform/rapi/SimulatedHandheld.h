// The simulated handheld behind the cable link's remote API (librapi.so).
//
// A handheld is a folder of ours:
//   files/       the handheld's file system; device path "\Program Files\ORDL\a.ord" is
//                files/Program Files/ORDL/a.ord, each name matched without regard to case
//   registry     its HKEY_CURRENT_USER, one line per key or value (format below)
//   calls.log    every remote call in order, one line each
//   faults       switches, one "name=value" per line (below)
//   received/    the data blocks handed over with QzCopyData, numbered from 1
// The program finds the folder in its settings, section "Handheld", value "Folder"; without
// one (or when the folder does not exist) the link starts but the handheld never answers,
// as with no handheld in the cradle.
//
// registry lines: key \t name \t type \t data, the key "\"-separated; type KEY (a key with no
// value of its own, name and data empty), SZ (text with \\ \t \n \r escaped), DWORD
// (decimal) or BINARY (hex).
//
// faults:
//   connect_after=N         the handheld answers at the N-th test of the start event (0)
//   never_connect=1         it never answers
//   connect_result=HEX      the start's outcome once it answers (0)
//   init_result=HEX         what starting the remote API itself answers (0)
//   short_write_at=N        a write that would take a file past N bytes stops at N
//   fail_read_at=N          a read that reaches offset N of a file fails
//   post_message_result=HEX what QzPostMessage answers (0)
//   copydata_result=HEX     what starting QzCopyData answers (0)
//   copydata_answer=N       the handheld's answer to QzCopyData (1)
//   copydata_fail_write=1   writing the stream fails; copydata_fail_read=1: reading it fails
//   installer_version=TEXT  the version the software installer stand-in records (the
//                           desktop program's version when absent)
#pragma once

#include "platform/com/Base.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class __attribute__((visibility("default"))) CSimulatedHandheld {
public:
    explicit CSimulatedHandheld(const QString& folder);

    // The folder the settings name, empty when none is set.
    static QString ConfiguredFolder();
    static void SetConfiguredFolder(const QString& folder);

    const QString& Folder() const { return m_folder; }
    // Makes the folder and its parts.
    bool Create() const;

    // The desktop path of a device path, matching each name without regard to case; names
    // that do not exist yet keep their spelling. Empty for a path that would leave the
    // handheld's files (a ".." part) or is empty.
    QString LocalPath(const QString& devicePath) const;

    // Registry values by "\"-separated path, the last part the value name.
    bool KeyExists(const QString& keyPath) const;
    bool CreateKey(const QString& keyPath) const;
    // type 0 when missing.
    bool ReadValue(const QString& path, DWORD* type, QByteArray* data) const;
    bool WriteValue(const QString& path, DWORD type, const QByteArray& data) const;
    QString ReadString(const QString& path, const QString& fallback = QString()) const;
    bool WriteString(const QString& path, const QString& text) const;
    bool WriteDword(const QString& path, DWORD value) const;
    DWORD ReadDword(const QString& path, DWORD fallback = 0) const;

    QString Fault(const QString& name) const;
    void SetFault(const QString& name, const QString& value) const;
    void ClearFaults() const;

    QStringList Calls() const;
    void ClearCalls() const;
    void Log(const QString& line) const;

    QList<QByteArray> Received() const;
    void AddReceived(const QByteArray& data) const;

private:
    QString m_folder;
};
