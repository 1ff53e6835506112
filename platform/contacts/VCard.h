// Reading the user's address book: vCard 3.0 and 4.0 files (RFC 2426, RFC 6350), one or
// more cards per file, UTF-8.
//
// Grammar (after unfolding: a line break followed by a blank or a tab continues the line):
//
//   card     = "BEGIN:VCARD" { line } "END:VCARD"
//   line     = [ group "." ] name { ";" param } ":" value
//   param    = pname "=" pvalue { "," pvalue } | pvalue          (bare values: 2.1 style)
//   value    = components separated by unescaped ";"
//   escapes  = "\n" / "\N" newline, "\," "\;" "\\" themselves
//
// Names and parameter names are matched without regard to case. Lines that do not parse are
// skipped; a card without END:VCARD at the end of its file is taken as it stands.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

struct VCardProperty {
    QString name;            // upper case, without its group
    QStringList types;       // the TYPE values, lower case
    QStringList components;  // the value split at unescaped ";", then unescaped
};

struct VCard {
    std::vector<VCardProperty> properties;

    // The first property of that name (and, when given, having every listed type), or null.
    const VCardProperty* Find(const QString& name, const QStringList& types = {}) const;
    // Every property of that name, in file order.
    std::vector<const VCardProperty*> All(const QString& name) const;
    // The first component of the first property of that name, or empty.
    QString Text(const QString& name) const;
};

// The cards of one file's text.
std::vector<VCard> ParseVCards(const QString& text);
// The cards of every "*.vcf" file directly in folder, files in name order. Only regular files
// of at most maxFileBytes are read (opened without waiting, so that a FIFO or a device there
// cannot hold the caller); any other is skipped with a line on stderr. FALSE when the folder
// does not exist.
bool ReadVCardFolder(const QString& folder, std::vector<VCard>* cards,
                     qint64 maxFileBytes = 64 * 1024 * 1024);
