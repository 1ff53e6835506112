// Reading vCard text: unfolding, escapes, groups and the three ways of giving types.
#include "platform/contacts/VCard.h"

#include <gtest/gtest.h>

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

}  // namespace
