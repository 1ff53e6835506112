// Syntax colouring for the code editor: the line record the editor keeps, the colouriser base
// the editor calls to cut a line into runs of colour kinds 0 to 15, and the VBScript colouriser
// of the script window.
#pragma once

#include "platform/com/Base.h"

#include <QString>

#include <cstdint>
#include <vector>

// One run of characters of one colour kind. Starts and lengths are 32-bit, so a line longer
// than 65,535 characters still colours correctly.
struct ColourRun {
    int32_t start;
    int32_t length;
    uint8_t kind;
};

// One line of the editor: its text (no terminator), its colouring state and its runs.
class CCodeLine {
public:
    static constexpr uint8_t kStale = 0x80;        // the runs must be made again
    static constexpr uint8_t kCorrectCase = 0x01;  // correct known words when next coloured

    explicit CCodeLine(QString t = QString()) : text(std::move(t)) {}

    // Adds the run [start, end) of kind; nothing for an empty range, and a run of the same
    // kind as the last one extends it.
    void AddRun(int start, int end, int kind);

    QString text;
    uint8_t flags = kStale;
    uint8_t endState = 0;
    std::vector<ColourRun> runs;
};

class CSyntaxColourer {
public:
    CSyntaxColourer();
    virtual ~CSyntaxColourer() = default;

    // Word lists are blank-separated. Both answer FALSE in the base, which knows no words.
    virtual BOOL AddKeyword(const QString& list) { return FALSE; }
    virtual BOOL AddWord(const QString& list) { return FALSE; }
    // Colours text into the current line's runs; state carries from the end of the previous
    // line. TRUE when the text was rewritten (case correction). The base colours nothing.
    virtual BOOL ColourLine(QString& text, int& state, BOOL correctCase) { return FALSE; }

    // The line being coloured and the column offset added to every run; set by the editor.
    void SetCurrentLine(CCodeLine* line, int offset) {
        m_line = line;
        m_offset = offset;
    }

    BOOL m_caseSensitive = TRUE;
    BOOL m_independentLines = TRUE;
    COLORREF m_foreground[16];
    COLORREF m_background[16];
    QString m_fontFace;
    int m_fontSize = 10;
    // Editors using this colouriser (the editor raises it while attached).
    int m_useCount = 0;

protected:
    void AddRun(int start, int end, int kind) {
        if (m_line) m_line->AddRun(start + m_offset, end + m_offset, kind);
    }

    CCodeLine* m_line = nullptr;
    int m_offset = 0;
};

// VBScript: keywords and built-in functions, the object model's names, comments and string
// literals; known words are looked up without regard to case and their spelling corrected.
class CVBScriptColourer : public CSyntaxColourer {
public:
    enum Kind { kPlain = 0, kComment = 1, kKeyword = 2, kKnownWord = 3, kString = 4 };

    CVBScriptColourer();

    BOOL AddKeyword(const QString& list) override;
    BOOL AddWord(const QString& list) override;
    BOOL ColourLine(QString& text, int& state, BOOL correctCase) override;

    // Finds word among the known words; on success word becomes its canonical spelling and
    // *keyword tells whether it is a keyword or built-in function.
    BOOL LookupWord(QString& word, BOOL* keyword) const;

    // The object model's names, which the script window adds with AddWord.
    static const char* ObjectModelWords();

private:
    // Each store holds its words between blanks; the lowercase store matches the word store
    // character for character.
    QString m_keywords;
    QString m_words;
    QString m_lowerWords;
};
