// The file attachment value: a whole file as a point value, a VARIANT of type
// VT_ARRAY | VT_UI1 over a one-dimensional byte array (lower bound 0):
//
//   offset     width   content
//   0          8       "ORDLFILE"
//   8          u32     n, the file name's length in UTF-16 code units (little-endian)
//   12         2 x n   the file name without its folder, UTF-16LE (from the ANSI
//                      code page), no terminator
//   12 + 2n    ...     the file's bytes, to the end of the array
//
// An attachment has at least 13 bytes and begins with the magic; it is well
// formed when also n >= 1 and 12 + 2n does not exceed the array.
// Example: "a.txt" holding "hi" is 4F 52 44 4C 46 49 4C 45 05 00 00 00
// 61 00 2E 00 74 00 78 00 74 00 68 69 (24 bytes).
#pragma once

#include "platform/com/Variant.h"

#include <QString>

#include <cstdint>

BOOL IsFileBlob(const VARIANT& value);
// TRUE for a well-formed attachment, with its name and the size of its file
// part; otherwise FALSE with an empty name and size 0.
BOOL GetFileBlobInfo(const VARIANT& value, QString* name, DWORD* size);
// The file part of a well-formed attachment (inside the value's array, valid
// while the value lives) and its size; nullptr and 0 otherwise.
const BYTE* GetFileBlobData(const VARIANT& value, DWORD* size);
// The display text: "name (size)" for a well-formed attachment, else
// "No File Attached".
QString FormatFileBlobText(const VARIANT& value);
// The size part of that text: "%lu bytes" up to 1023, "%.2f KB" up to
// 1048575, "%.2f MB" up to 1073741823, empty above.
QString FormatFileBlobSize(uint64_t size);
// The most elements one dimension of an array in a session record may have:
// an attachment (name and file together) is at most this many bytes.
inline constexpr uint64_t kMaxRecordArrayElements = 33554432;  // 2^25
// The largest file an attachment named name can carry.
uint64_t MaxFileBlobFileSize(const QString& name);

// Why LoadFileBlob refused a file: a sentence naming it, and whether it was
// only its size (a file no session can hold).
struct FileBlobRefusal {
    QString text;
    bool tooLarge = false;
    bool notRegular = false;  // a FIFO, a device, a folder...
    bool link = false;        // a symbolic link, where the caller refuses links
};

// Clears *value and builds an attachment of the file at path, named after the
// part of the path behind its last '\' or '/'. Only a regular file is read
// (a FIFO or a device is refused without waiting on it). FALSE (value empty)
// when the file cannot be read, is no regular file, is too large for a
// session to hold, or the array cannot be made; *why (when given) then
// tells which. With followLink false a path that is a link is refused (a
// file that a document names must be the one in its folder, not one a link
// reaches elsewhere).
BOOL LoadFileBlob(VARIANT* value, const QString& path, FileBlobRefusal* why = nullptr,
                  bool followLink = true);
// Writes the file part of a well-formed attachment to path (created or
// replaced in one step, CReplacingFile). FALSE when the value is none or the
// file cannot be written.
BOOL SaveFileBlob(const VARIANT& value, const QString& path);
