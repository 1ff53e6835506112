// The project strings file: every text of a project's pages and points as a plain text file
// for translators, and reading such a file back.
//
// Format (Windows-1252 text, lines ended by CR LF, no header), one section per page in page
// order, an empty line before every section but the first:
//   [Page:<unique id, decimal>]
//   Caption=<page caption>
//   Text=<introduction text>
//   Help=<help text>
//   <key>.Caption=<point caption>      for every point of the page, in order
//   <key>.Help=<point help>
//   <key>.Text=<text>                  Layout points only
// The key is the point's Name; a point without a Name, or whose Name itself has the form of
// a position ("Point" and decimal digits, any case), is written under its position on the page
// ("Point001" for the first, "Point1000" for the thousandth). Every line break in a value
// (CR LF, LF or CR) is written "{n}"; nothing else is escaped.
//
// Reading also understands:
//   empty lines and lines starting with ';' or '#': comments;
//   [Page:<id>]         the id in decimal or with "0x" in hexadecimal (never octal); any
//                       other line starting with '[' ends the current section;
//   <key>.replace=<a>   then <key>.with=<b>: replaces a by b in every item of a Drop List or
//                       Selection point (the replace text lasts until the next section).
// Keys and attributes are read without regard to case; values are trimmed and "{n}" becomes
// CR LF; a text that comes back differing only in the form of its line breaks stays as stored.
// Lines naming unknown pages or points, or without '=', are skipped.
#pragma once

#include "platform/com/Base.h"

#include <QByteArray>
#include <QHash>
#include <QString>

class CBasePoint;
class CPage;
class CQuartoProject;

// The whole file's text, already in Windows-1252 bytes.
QByteArray ExportProjectStrings(CQuartoProject* project);

// The largest strings file read back: far more than every text a project can hold.
inline constexpr qint64 kMaxStringsFileBytes = qint64(64) << 20;

// Reads the file line by line into project.
class CStringsImport {
public:
    explicit CStringsImport(CQuartoProject* project) : m_project(project) {}
    // The bytes of the strings file at path: opened without waiting and read only when it
    // is a regular file of at most kMaxStringsFileBytes (a FIFO or a device named there
    // must not hold the designer up). FALSE, bytes empty, otherwise.
    static BOOL ReadFile(const QString& path, QByteArray* bytes);
    // One line without its line end.
    void ReadLine(const QString& line);
    // Every line of bytes (Windows-1252, lines ended by LF with or without CR).
    void ReadAll(const QByteArray& bytes);

    // The section's page (NULL: none).
    CPage* CurrentPage() const { return m_page; }

    // "[Page:" id text: decimal or "0x" hexadecimal, into 32 bits; FALSE without digits.
    static BOOL ParsePageId(const QString& text, uint32_t* id);
    // The 1-based position a point key names, 0 for a Name, -1 for a position no page has. A
    // key of exactly 8 characters whose first five are "point" is a position: the number
    // after them, read as a decimal integer is (white space and a sign before it, up to the
    // first character that is no digit); 0, a negative number or none names no point. Any
    // other key ("point1", "point0002") is a Name.
    static int PositionOfKey(const QString& lowerKey);

private:
    void ReadPointLine(const QString& key, const QString& value);
    // The project's pages by unique id and points by Name (case-folded), each the first in
    // project order as the project's own look-ups find them; built at the first need (a
    // file names every page and point once, a scan per line would grow with the square).
    void BuildIndex();

    CQuartoProject* m_project;
    bool m_indexed = false;
    QHash<uint32_t, CPage*> m_pagesById;
    QHash<QString, CBasePoint*> m_pointsByName;
    CPage* m_page = nullptr;
    QString m_replace;
};
