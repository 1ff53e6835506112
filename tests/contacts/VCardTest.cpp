// Reading vCard text: unfolding, escapes, groups and the three ways of giving types.
#include "platform/contacts/VCard.h"

#include "tests/support/FileFaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

TEST(VCard, LinesUnfoldEscapesAndTypesRead) {
    const QString text = QStringLiteral(
        "junk before\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\n"
        "item1.EMAIL;type=INTERNET;TYPE=work,Pref:a@example.org\r\n"
        "TEL;WORK;FAX:123\r\n"
        "NOTE:one\\, two\\; three\\nfour \\\\ five\r\n"
        "  folded\r\n"
        "ADR;TYPE=\"home\":;;Street;Town;;99;Land\r\n"
        "X-PARAM;LABEL=\"a:b\":value\r\n"
        "no colon here\r\n"
        "END:VCARD\r\n"
        "BEGIN:VCARD\nFN:Second\n");  // not closed: taken as it stands
    const std::vector<VCard> cards = ParseVCards(text);
    ASSERT_EQ(cards.size(), 2u);
    const VCard& c = cards[0];
    const VCardProperty* email = c.Find("EMAIL", {"work"});
    ASSERT_TRUE(email);
    EXPECT_EQ(email->types, (QStringList{"internet", "work", "pref"}));
    EXPECT_EQ(email->components.first(), "a@example.org");
    EXPECT_TRUE(c.Find("TEL", {"work", "fax"}));
    EXPECT_EQ(c.Text("NOTE"), "one, two; three\nfour \\ five folded");
    const VCardProperty* adr = c.Find("ADR", {"home"});
    ASSERT_TRUE(adr);
    EXPECT_EQ(adr->components, (QStringList{"", "", "Street", "Town", "", "99", "Land"}));
    EXPECT_EQ(c.Text("X-PARAM"), "value");
    EXPECT_EQ(cards[1].Text("FN"), "Second");
    EXPECT_TRUE(ParseVCards("BEGIN:VCARDX\nFN:no\n").empty());
}

// The contacts folder holding, beside a card, files a reader must not take:
// a link to a FIFO (it would wait for ever), a link to /dev/zero (it would read
// without end) and a file above the cap. Only the card is read, at once.
TEST(VCard, AFolderGivesTheCardsOfItsRegularFilesOnly) {
    QTemporaryDir dir;
    {
        QFile f(dir.filePath("a.vcf"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("BEGIN:VCARD\r\nFN:Ann Example\r\nEND:VCARD\r\n");
        QFile big(dir.filePath("d.vcf"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.write(QByteArray(4096, ' ') + "BEGIN:VCARD\r\nFN:Too Big\r\nEND:VCARD\r\n");
    }
    ASSERT_EQ(mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
    ASSERT_TRUE(ordltest::PlantLink(dir.filePath("fifo"), dir.filePath("b.vcf")));
    ASSERT_TRUE(ordltest::PlantLink("/dev/zero", dir.filePath("c.vcf")));
    const int got = ordltest::InChild(5, [&] {
        std::vector<VCard> cards;
        if (!ReadVCardFolder(dir.path(), &cards, 1024)) return 100;
        if (cards.size() != 1) return 101 + int(std::min<size_t>(cards.size(), 100));
        return cards[0].Text("FN") == "Ann Example" ? 0 : 99;
    });
    EXPECT_EQ(got, 0) << "-1: the reader waited; 101 + n: n cards";
}

}  // namespace
