// CPathwayOutput: the base of every output of the data pathway (XML, HTML,
// database, Excel), with the output file-name templates they all share, and
// the small helpers every output uses to turn a session into text.
//
// An output's life in one run:
//
//   Begin(session)        one session (per-session outputs), or NULL for a run
//                         over all stored sessions (data-window outputs, exports)
//   ExportSession(s)      once per session; the caller keeps the sessions alive
//                         until End has returned, so an output may keep the
//                         pointers and write them only in End
//   End(display)          finishes the result; display = open it when done
//
// Each step answers TRUE when it worked. A derived class overrides the steps;
// the base answers FALSE to each (an output that does not work is never
// counted as having taken a session).
//
// File-name templates. The template is the output's file name with tokens
// between two "%" (or between "<%" and "%>"); MakeOutputFileName expands them
// against one session (table in PathwayOutput.cpp). Inserted text comes from
// handhelds and files, so it is made safe for a file name first and is never
// scanned for tokens again; the expanded name always stays inside the output's
// folder.
#pragma once

#include "platform/com/Base.h"
#include "platform/com/Variant.h"
#include "platform/mfc/File.h"

#include <QString>

#include <functional>

class CArchive;

// "Unable to extract and save the file "%s"."
inline constexpr UINT IDS_ATTACHMENT_NOT_WRITTEN = 272;
class CBasePoint;
class CQuartoProject;
class CSession;

class CPathwayOutput {
public:
    // displayName: "XML", "HTML", "Database" or "Excel" (a fixed text).
    CPathwayOutput(CQuartoProject* project, const char* displayName);
    virtual ~CPathwayOutput();
    CPathwayOutput(const CPathwayOutput&) = delete;
    CPathwayOutput& operator=(const CPathwayOutput&) = delete;

    // ---- virtual operations, in slot order ----
    // The output's record of the pathway file at that file version; the base
    // part is int32 enabled, CString folder, CString file-name template.
    virtual void Serialize(CArchive& ar, int version);
    // The output's options dialog; TRUE on OK. Base: FALSE.
    virtual BOOL Configure();
    virtual BOOL Begin(CSession* session);
    virtual BOOL ExportSession(CSession* session);
    virtual BOOL End(BOOL display);
    // End in two halves, for a run that keeps the user-interface thread free:
    // EndInMemory does what End does up to writing the result, and answers the
    // writing as a job that reaches nothing of the program or its sessions, so
    // that it may run on another thread (empty: nothing to write); EndWritten
    // then does the rest of End with the job's answer. The base has no job, and
    // its EndWritten answers End.
    virtual std::function<bool()> EndInMemory() { return {}; }
    virtual BOOL EndWritten(bool written, BOOL display);
    // One session: Begin, ExportSession and End(FALSE), TRUE when all three
    // worked (an output that began is always ended). With later given, an
    // output whose file goes through WriteFile hands its writing over as a
    // job (as EndInMemory's) for the caller to run, maybe on another thread,
    // and *laterBytes (when given) is the size of what it writes; *later is
    // empty when nothing is left to write or the session failed.
    BOOL ExportOne(CSession* session, std::function<bool()>* later = nullptr,
                   size_t* laterBytes = nullptr);

    // The output file for session (NULL: no session, as for a run over all
    // sessions): FALSE with out unchanged when the template is empty or the
    // expanded name would leave the folder.
    BOOL MakeOutputFileName(QString& out, CSession* session) const;
    // FALSE when the output is done with each session once ExportSession has
    // returned, so that a run may free it then; the base keeps them to End.
    virtual BOOL KeepsSessions() const { return TRUE; }

    CQuartoProject* GetProject() const { return m_project; }
    QString GetDisplayName() const { return QString::fromLatin1(m_displayName); }
    BOOL IsEnabled() const { return m_enabled; }
    void SetEnabled(BOOL on) { m_enabled = on ? TRUE : FALSE; }
    const QString& GetFolder() const { return m_folder; }
    void SetFolder(const QString& folder) { m_folder = folder; }
    const QString& GetTemplate() const { return m_template; }
    void SetTemplate(const QString& text) { m_template = text; }

    // The folder outputs start with: the user's home folder (where the
    // desktop program of old used the system drive's root).
    static QString DefaultFolder();
    // The program's folder for "%ORDL_PATH%" (no trailing separator).
    // Default: the folder of the running executable.
    static QString ProgramFolder();
#ifdef ORDL_TEST_HOOKS
    static void SetProgramFolderForTest(const QString& folder);
#endif

protected:
    // End as the two halves in a row, the job run at once.
    BOOL EndInOneGo(BOOL display);
    // A whole file of the output (COutputFile::Write), written now, or handed
    // to the caller of ExportOne that asked for it later (answering TRUE).
    BOOL WriteFile(const QString& path, QByteArray bytes);
    // The same with the bytes made by make, now or by the job (make then
    // reaches nothing of the program); bytes is what make holds meanwhile.
    BOOL WriteFile(const QString& path, std::function<QByteArray()> make, size_t bytes);
    // MakeOutputFileName over the given folder and file-name template.
    BOOL MakeFileName(const QString& folder, const QString& nameTemplate, QString& out,
                      CSession* session) const;

    CQuartoProject* m_project;
    const char* m_displayName;
    BOOL m_enabled = FALSE;
    QString m_folder;
    QString m_template;

private:
    std::function<bool()>* m_later = nullptr;  // set during ExportOne(.., later)
    size_t m_laterBytes = 0;
};

// An output file that appears whole under its name: the bytes go to a hidden
// temporary file of its own beside it (CReplacingFile: a name no file mask of
// a watched folder lists, made so that nothing planted there is followed),
// which is then renamed over the name, replacing a file that was there. No
// disk flush is forced: an output writes many files a second, and what it
// writes can be made again from the stored sessions.
class COutputFile {
public:
    COutputFile() = default;
    ~COutputFile() { Cancel(); }
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;
    // Creates the temporary file; FALSE when the folder cannot take it.
    BOOL Open(const QString& path);
    // Writes bytes, closes and renames; FALSE (nothing left behind) on failure.
    BOOL Commit(const QByteArray& bytes);
    // Drops the temporary file.
    void Cancel() { m_file.Abort(); }
    BOOL IsOpen() const { return m_file.IsOpen(); }
    // Open and Commit in one.
    static BOOL Write(const QString& path, const QByteArray& bytes);

private:
    CReplacingFile m_file;
};

// The output text of point's value in session (a file value or a sketch is
// written as a file next to baseFile, and the text is that file's name).
// FALSE with out empty when the session holds no value for the point, or when
// a file it holds could not be written (said with string 272, naming the file
// it would have been). The session is in g_pOutputSession while the point
// works.
BOOL GetSessionPointOutput(CSession* session, CBasePoint* point, const QString& baseFile,
                           QString& out, int index);

// TRUE when name ends in .bmp, .jpg, .gif, .jpeg, .png or .wmf (any case), and
// that dot is not the name's first character.
BOOL IsImageFileName(const QString& name);

// A flag field of the pathway file (int32): any non-zero value means set, and
// the value read is kept, so that a file written again holds what it held.
void SerializeFlag(CArchive& ar, BOOL& flag);

// Replaces each occurrence of find in text by replacement, left to right and
// never inside a replacement already made; answers the count.
int ReplaceAllText(QString& text, const QString& find, const QString& replacement);

// A session's GUID as outputs write it: 36 upper-case hexadecimal characters
// with hyphens and no braces.
QString SessionGuidText(const GUID& g);

// A session time as file names and pages show it: the date as "yyyy-M-d",
// the time as hours and minutes, two digits each, with separator between.
QString OutputDateText(const SYSTEMTIME& t);
QString OutputTimeText(const SYSTEMTIME& t, QChar separator);

// Text from a session made safe to stand inside one file name: path
// separators, "..", NUL and control characters become "_".
QString SanitizeFileNamePart(const QString& text);
