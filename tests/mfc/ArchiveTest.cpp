#include "platform/mfc/Archive.h"
#include "platform/mfc/CodePage.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Hex(const std::vector<BYTE>& b, size_t limit = 64) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < b.size() && i < limit; ++i) {
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

std::vector<BYTE> Bytes(const std::string& hex) {
    std::vector<BYTE> out;
    std::string h;
    for (char c : hex)
        if (c != ' ') h += c;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(BYTE(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<BYTE> Store(const std::function<void(CArchive&)>& write) {
    CMemFile mem;
    CArchive ar(&mem, CArchive::store);
    write(ar);
    ar.Close();
    return mem.Data();
}

TEST(ArchiveEncoding, FixedWidthValuesAreLittleEndian) {
    struct Case {
        const char* what;
        std::function<void(CArchive&)> write;
        const char* bytes;
        std::function<bool(CArchive&)> readBack;
    } cases[] = {
        {"BYTE", [](CArchive& a) { a << BYTE(0xAB); }, "ab",
         [](CArchive& a) {
             BYTE v;
             a >> v;
             return v == 0xAB;
         }},
        {"WORD", [](CArchive& a) { a << WORD(0x1234); }, "3412",
         [](CArchive& a) {
             WORD v;
             a >> v;
             return v == 0x1234;
         }},
        {"SHORT", [](CArchive& a) { a << SHORT(-2); }, "feff",
         [](CArchive& a) {
             SHORT v;
             a >> v;
             return v == -2;
         }},
        {"DWORD", [](CArchive& a) { a << DWORD(0x89ABCDEF); }, "efcdab89",
         [](CArchive& a) {
             DWORD v;
             a >> v;
             return v == 0x89ABCDEF;
         }},
        {"LONG", [](CArchive& a) { a << LONG(-2); }, "feffffff",
         [](CArchive& a) {
             LONG v;
             a >> v;
             return v == -2;
         }},
        {"BOOL", [](CArchive& a) { a << BOOL(TRUE); }, "01000000",
         [](CArchive& a) {
             BOOL v;
             a >> v;
             return v == TRUE;
         }},
        {"int64", [](CArchive& a) { a << int64_t(-0x0102030405060708); }, "f8f8f9fafbfcfdfe",
         [](CArchive& a) {
             int64_t v;
             a >> v;
             return v == -0x0102030405060708;
         }},
        {"uint64", [](CArchive& a) { a << uint64_t(0x1122334455667788); }, "8877665544332211",
         [](CArchive& a) {
             uint64_t v;
             a >> v;
             return v == 0x1122334455667788;
         }},
        {"float", [](CArchive& a) { a << 1.5f; }, "0000c03f",
         [](CArchive& a) {
             float v;
             a >> v;
             return v == 1.5f;
         }},
        {"double", [](CArchive& a) { a << -2.0; }, "00000000000000c0",
         [](CArchive& a) {
             double v;
             a >> v;
             return v == -2.0;
         }},
        {"count 0", [](CArchive& a) { a.WriteCount(0); }, "0000",
         [](CArchive& a) { return a.ReadCount() == 0; }},
        {"count 0xFFFE", [](CArchive& a) { a.WriteCount(0xFFFE); }, "feff",
         [](CArchive& a) { return a.ReadCount() == 0xFFFE; }},
        {"count 0xFFFF", [](CArchive& a) { a.WriteCount(0xFFFF); }, "ffffffff0000",
         [](CArchive& a) { return a.ReadCount() == 0xFFFF; }},
        {"count 0x12345", [](CArchive& a) { a.WriteCount(0x12345); }, "ffff45230100",
         [](CArchive& a) { return a.ReadCount() == 0x12345; }},
        {"string Hi", [](CArchive& a) { a << QString("Hi"); }, "024869",
         [](CArchive& a) { return a.ReadString() == "Hi"; }},
        {"unicode Hi", [](CArchive& a) { a.WriteStringUnicode("Hi"); }, "fffeff0248006900",
         [](CArchive& a) { return a.ReadString() == "Hi"; }},
        {"string in code page", [](CArchive& a) { a << QString::fromUtf8("é€…"); }, "03e98085",
         [](CArchive& a) { return a.ReadString() == QString::fromUtf8("é€…"); }},
        {"string outside it", [](CArchive& a) { a << QString::fromUtf8("a日😀"); }, "03613f3f",
         [](CArchive& a) { return a.ReadString() == "a??"; }},
        {"unicode outside it", [](CArchive& a) { a.WriteStringUnicode(QString::fromUtf8("日")); },
         "fffeff01e565", [](CArchive& a) { return a.ReadString() == QString::fromUtf8("日"); }},
        {"empty", [](CArchive& a) { a << QString(); }, "00",
         [](CArchive& a) { return a.ReadString().isEmpty(); }},
        {"empty unicode", [](CArchive& a) { a.WriteStringUnicode(""); }, "fffeff00",
         [](CArchive& a) { return a.ReadString().isEmpty(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> got = Store(c.write);
        EXPECT_EQ(Hex(got), c.bytes);
        CMemFile mem(got.data(), got.size());
        CArchive ar(&mem, CArchive::load);
        EXPECT_TRUE(c.readBack(ar));
        EXPECT_EQ(ar.BytesRemaining(), 0u);
    }
}

// Every boundary of the length prefix in both forms.
TEST(ArchiveEncoding, StringLengthPrefixBoundaries) {
    struct Case {
        int length;
        const char* prefix;
    } cases[] = {
        {254, "fe"},
        {255, "ffff00"},
        {65533, "fffdff"},
        {65534, "fffffffeff0000"},  // 32-bit: FF FEFF would read as the marker
        {65535, "ffffffffff0000"},
        {70000, "ffffff70110100"},
    };
    for (const Case& c : cases) {
        for (bool unicode : {false, true}) {
            SCOPED_TRACE(std::to_string(c.length) + (unicode ? " unicode" : " ansi"));
            QString s;
            for (int i = 0; i < c.length; ++i)
                s += QChar(unicode ? char16_t(0x100 + i % 500) : char16_t('a' + i % 26));
            std::vector<BYTE> got = Store([&](CArchive& a) {
                if (unicode)
                    a.WriteStringUnicode(s);
                else
                    a << s;
            });
            std::string prefix = (unicode ? "fffeff" : "") + std::string(c.prefix);
            EXPECT_EQ(Hex(got, prefix.size() / 2), prefix);
            EXPECT_EQ(got.size(), prefix.size() / 2 + size_t(c.length) * (unicode ? 2 : 1));
            CMemFile mem(got.data(), got.size());
            CArchive ar(&mem, CArchive::load);
            EXPECT_EQ(ar.ReadString(), s);
        }
    }
}

// Lengths that promise more than the data holds end in endOfFile before any
// buffer is made for them (a reader that allocated first would fail with
// bad_alloc or length_error on the 64-bit lengths, or take gigabytes).
TEST(ArchiveEncoding, HostileLengthsThrowEndOfFile) {
    struct Case {
        const char* what;
        const char* bytes;
    } cases[] = {
        {"one byte short", "036162"},
        {"16-bit length, 3 bytes", "ff00ff616263"},
        {"32-bit length of 256 MB", "ffffff00000010616263"},
        {"32-bit length just under 4 GB", "fffffffeffffff61"},
        {"64-bit length", "ffffffffffffffffffffffffffffff7f61"},
        {"unicode 2^31 units", "fffeffffffff00000080"},
        {"unicode length 2^63", "fffeffffffffffffffff0000000000000080"},
        {"unicode odd byte short", "fffeff02410042"},
        {"cut inside the prefix", "ffff"},
        {"cut inside the marker", "fffe"},
        {"count cut short", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> b = Bytes(c.bytes);
        CMemFile mem(b.data(), b.size());
        CArchive ar(&mem, CArchive::load);
        try {
            if (std::string(c.what) == "count cut short")
                ar.ReadCount();
            else
                ar.ReadString();
            ADD_FAILURE() << "no exception";
        } catch (const CArchiveException& e) {
            EXPECT_EQ(e.m_cause, CArchiveException::endOfFile);
        }
    }
    // A fixed-width read past the end throws as well.
    BYTE three[3] = {1, 2, 3};
    CMemFile mem(three, 3);
    CArchive ar(&mem, CArchive::load);
    DWORD d;
    EXPECT_THROW(ar >> d, CArchiveException);
}

TEST(ArchiveEncoding, WrongDirectionThrows) {
    CMemFile mem;
    CArchive st(&mem, CArchive::store);
    QString s;
    EXPECT_THROW(st >> s, CArchiveException);
    st.Close();
    CArchive ld(&mem, CArchive::load);
    EXPECT_THROW(ld << DWORD(1), CArchiveException);
    EXPECT_TRUE(ld.IsLoading());
    EXPECT_FALSE(ld.IsStoring());
    EXPECT_EQ(ld.GetFile(), &mem);
}

// An empty block read into an empty vector (whose data() is null), at the
// start, in the middle and at the end of the data, reads nothing and moves
// nothing.
TEST(ArchiveEncoding, AnEmptyBlockNeedsNoBuffer) {
    const BYTE bytes[] = {1, 0, 0, 0, 2, 0, 0, 0};
    CMemFile mem(bytes, sizeof bytes);
    CArchive ar(&mem, CArchive::load);
    std::vector<BYTE> none;
    DWORD v = 0;
    ar.ReadExact(none.data(), 0);
    ar >> v;
    EXPECT_EQ(v, 1u);
    ar.ReadExact(none.data(), 0);
    EXPECT_EQ(ar.Read(none.data(), 0), 0u);
    ar >> v;
    EXPECT_EQ(v, 2u);
    ar.ReadExact(none.data(), 0);
    EXPECT_EQ(ar.BytesRemaining(), 0u);
}

// Through a real file with a small buffer, so fields straddle buffer refills;
// a loading archive's Flush leaves the file where reading stopped.
TEST(ArchiveFile, MixedFieldsAcrossBufferBoundaries) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString path = dir.filePath("mixed.bin");
    std::vector<BYTE> block(1000);
    for (size_t i = 0; i < block.size(); ++i) block[i] = BYTE(i * 7);
    {
        CFile f(path, CFile::modeCreate | CFile::modeWrite);
        CArchive ar(&f, CArchive::store, 128);
        for (int i = 0; i < 50; ++i) {
            ar << DWORD(i) << QString("field %1").arg(i) << 0.25 * i;
            ar.WriteStringUnicode(QString::fromUtf8("ü%1").arg(i));
            ar.WriteCount(DWORD(i * 1000));
        }
        ar.Write(block.data(), UINT(block.size()));
        ar << WORD(0xBEEF);
        ar.Close();
        f.Close();
    }
    CFile f(path, CFile::modeRead);
    CArchive ar(&f, CArchive::load, 128);
    for (int i = 0; i < 50; ++i) {
        DWORD d;
        double x;
        QString a, u;
        ar >> d >> a >> x >> u;
        ASSERT_EQ(d, DWORD(i));
        ASSERT_EQ(a, QString("field %1").arg(i));
        ASSERT_EQ(x, 0.25 * i);
        ASSERT_EQ(u, QString::fromUtf8("ü%1").arg(i));
        ASSERT_EQ(ar.ReadCount(), DWORD(i * 1000));
    }
    EXPECT_EQ(ar.BytesRemaining(), block.size() + 2);
    std::vector<BYTE> back(block.size());
    ar.ReadExact(back.data(), UINT(back.size()));
    EXPECT_EQ(back, block);
    EXPECT_EQ(ar.BytesRemaining(), 2u);
    ULONGLONG before = f.GetLength() - 2;
    ar.Flush();
    EXPECT_EQ(f.GetPosition(), before);
    WORD w = 0;
    EXPECT_EQ(f.Read(&w, 2), 2u);
    EXPECT_EQ(w, 0xBEEF);
}

// Strings written into the buffer directly and through the slow path (too
// long for what is left) give the same bytes, characters outside the code
// page and surrogate pairs included.
TEST(ArchiveEncoding, AnsiStringsAreTheSameWhereverTheyAreBuffered) {
    const QString texts[] = {QString(), QStringLiteral("Ab"),
                             QString::fromUtf8("é€…\xF0\x9F\x98\x80z\u4E2D"),
                             QString(254, QChar(0x2019)), QString(300, QChar('x'))};
    std::vector<BYTE> one;
    for (const QString& t : texts) {
        const QByteArray ansi = ToAnsi(t);
        std::vector<BYTE> expected;
        const size_t n = size_t(ansi.size());
        if (n < 0xFF) {
            expected.push_back(BYTE(n));
        } else {
            expected.insert(expected.end(), {0xFF, BYTE(n), BYTE(n >> 8)});
        }
        expected.insert(expected.end(), ansi.begin(), ansi.end());
        one.insert(one.end(), expected.begin(), expected.end());
        EXPECT_EQ(Store([&](CArchive& a) { a << t; }), expected) << t.size();
    }
    // Many strings through a small buffer: each lands at a different fill.
    CMemFile out;
    {
        CArchive a(&out, CArchive::store, 128);
        for (int round = 0; round < 3; ++round)
            for (const QString& t : texts) a << t;
        a.Close();
    }
    std::vector<BYTE> expected3;
    for (int round = 0; round < 3; ++round)
        expected3.insert(expected3.end(), one.begin(), one.end());
    const std::vector<BYTE>& all = out.Data();
    EXPECT_EQ(all, expected3);
    CMemFile mem(all.data(), all.size());
    CArchive ar(&mem, CArchive::load, 128);
    for (int round = 0; round < 3; ++round)
        for (const QString& t : texts) EXPECT_EQ(ar.ReadString(), FromAnsi(ToAnsi(t)));
}

// Strings of every length up to 200 one after another through the smallest
// buffer: each string's prefix and characters fall at every place relative to
// the end of the bytes read ahead, in and out of the short-string path.
TEST(ArchiveEncoding, StringsReadBackAtEveryPlaceInTheBuffer) {
    std::vector<QString> texts;
    for (int n = 0; n <= 200; ++n) {
        QString t;
        for (int i = 0; i < n; ++i) t += QChar(u"ab\u20AC\u00E9xyz\u2019"[(n + i) % 8]);
        texts.push_back(t);
    }
    CMemFile out;
    {
        CArchive a(&out, CArchive::store, 128);
        for (const QString& t : texts) a << t;
        a.Close();
    }
    const std::vector<BYTE>& all = out.Data();
    CMemFile mem(all.data(), all.size());
    CArchive ar(&mem, CArchive::load, 128);
    for (const QString& t : texts) ASSERT_EQ(ar.ReadString(), t) << t.size();
    EXPECT_EQ(ar.BytesRemaining(), 0u);
}

// Short strings are widened 16 bytes at a time, reading past their end: a
// byte of 0x80..0x9F in them (first, last, in the middle) is still converted,
// one just after them (in the next string) must not matter, and each ends
// where it should, however full the text block is.
TEST(ArchiveEncoding, ShortStringsConvertWhateverFollowsThem) {
    const unsigned char kinds[] = {0x80, 0x9F, 0xA0, 0xFF, 0x7F};
    std::vector<QByteArray> texts;
    for (int n = 1; n <= 17; ++n)
        for (unsigned char odd : kinds)
            for (int at = 0; at <= n; ++at) {
                QByteArray bytes(n, 'q');
                if (at < n) bytes[at] = char(odd);
                texts.push_back(bytes);
                texts.push_back(QByteArray(20, char(0x85)));  // read past by the one before
            }
    std::vector<BYTE> all;
    for (const QByteArray& t : texts) {
        all.push_back(BYTE(t.size()));
        all.insert(all.end(), t.begin(), t.end());
    }
    CMemFile mem(all.data(), all.size());
    CArchive ar(&mem, CArchive::load, 64 * 1024);
    std::vector<QString> read;
    for (const QByteArray& t : texts) {
        read.push_back(ar.ReadString());
        ASSERT_EQ(read.back(), FromAnsi(t)) << Hex(std::vector<BYTE>(t.begin(), t.end()));
    }
    for (size_t i = 0; i < read.size(); ++i) {
        ASSERT_EQ(read[i], FromAnsi(texts[i])) << i;
        ASSERT_EQ(read[i].utf16()[read[i].size()], u'\0') << i;
    }
}

// Short strings read from one archive share blocks of text. Each must still
// behave as a string of its own: changed, grown, cleared or given to another
// thread without touching the others, terminated where it ends, and alive
// after the archive and the strings it shared with are gone (the sanitizers
// catch a block freed too early; the leak check one never freed).
TEST(ArchiveEncoding, StringsReadTogetherStayIndependent) {
    std::vector<QString> texts;
    for (int i = 0; i < 300; ++i) texts.push_back(QString("text %1 of the file").arg(i));
    CMemFile out;
    {
        CArchive a(&out, CArchive::store);
        for (const QString& t : texts) a << t;
        a.Close();
    }
    const std::vector<BYTE>& all = out.Data();
    std::vector<QString> read;
    {
        CMemFile mem(all.data(), all.size());
        CArchive ar(&mem, CArchive::load);
        for (size_t i = 0; i < texts.size(); ++i) read.push_back(ar.ReadString());
    }
    ASSERT_EQ(read, texts);
    for (const QString& s : read) ASSERT_EQ(s.utf16()[s.size()], u'\0') << s.toStdString();

    read[0] += " and more";  // grows while the block is shared
    read[1].replace("text", "word");
    read[2].prepend(u'>');
    read[3].clear();
    read[4].data()[0] = u'T';
    EXPECT_EQ(read[0], texts[0] + " and more");
    EXPECT_EQ(read[1], QString("word 1 of the file"));
    EXPECT_EQ(read[2], ">" + texts[2]);
    EXPECT_TRUE(read[3].isEmpty());
    EXPECT_EQ(read[4], "T" + texts[4].mid(1));
    for (size_t i = 5; i < read.size(); ++i) ASSERT_EQ(read[i], texts[i]) << i;

    // Released on another thread, copies kept here.
    std::vector<QString> copies(read.begin() + 100, read.begin() + 200);
    std::thread([moved = std::move(read)]() mutable { moved.clear(); }).join();
    for (size_t i = 0; i < copies.size(); ++i) ASSERT_EQ(copies[i], texts[100 + i]) << i;

    // The last one left of its block may grow in it without harm.
    copies.resize(1);
    copies[0].append(QString(500, u'x'));
    EXPECT_EQ(copies[0], texts[100] + QString(500, u'x'));
}

// The block conversion gives each byte's character whatever the length and
// wherever a byte of 0x80..0x9F (the only ones that are not their own
// character) lies, first, last or in the middle of a block.
TEST(CodePage, BlocksConvertAsSingleBytes) {
    const unsigned char kinds[] = {'a', 0x80, 0x9F, 0xA0, 0xFF, 0x7F};
    for (int n = 0; n <= 48; ++n)
        for (unsigned char odd : kinds)
            for (int at = 0; at <= n; ++at) {
                QByteArray bytes(n, 'q');
                if (at < n) bytes[at] = char(odd);
                QString expected;
                for (char b : bytes) expected += QChar(CharFromAnsi(static_cast<unsigned char>(b)));
                ASSERT_EQ(FromAnsi(bytes), expected)
                    << "length " << n << ", byte " << int(odd) << " at " << at;
            }
}

TEST(CodePage, Windows1252BothWays) {
    // Every byte survives a round trip.
    QByteArray all;
    for (int i = 0; i < 256; ++i) all += char(i);
    EXPECT_EQ(ToAnsi(FromAnsi(all)), all);
    struct Case {
        unsigned char byte;
        char16_t ch;
    } cases[] = {
        {0x41, u'A'},   {0x80, 0x20AC}, {0x81, 0x0081}, {0x85, 0x2026},
        {0x8A, 0x0160}, {0x92, 0x2019}, {0x9D, 0x009D}, {0x9F, 0x0178},
        {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CharFromAnsi(c.byte), c.ch) << int(c.byte);
        EXPECT_EQ(AnsiFromChar(c.ch), c.byte) << int(c.byte);
    }
    EXPECT_EQ(AnsiFromChar(0x0080), '?') << "a C1 control the code page replaced";
    EXPECT_EQ(ToAnsi(u"x\u0100\u65E5\U0001F600y"), QByteArray("x???y"));
    EXPECT_EQ(ToAnsi(QString(QChar(0xD800)) + "z"), QByteArray("?z")) << "lone surrogate";
}

}  // namespace
