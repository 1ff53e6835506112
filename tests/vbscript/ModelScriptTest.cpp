// Scripts driving the object model: arrays and their elements passed to the
// model's methods arrive by reference and are taken as the values they hold.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/FileBlob.h"
#include "core/Session.h"
#include "core/SessionDatabase.h"
#include "core/interfaces/TypeLibrary.h"
#include "tests/vbscript/ScriptCases.h"
#include "tests/vbscript/TestHost.h"

namespace {

// The length is passed on, in UTF-16 units, so no terminator is searched for.
std::u16string Path(const QString& p) {
    return std::u16string(reinterpret_cast<const char16_t*>(p.utf16()), size_t(p.size()));
}

// A file that cannot be opened reads as empty, which makes the comparison fail instead of the
// helper.
QByteArray Bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(VBScriptModel, ArraysReachTheModelsMethodsByReference) {
    // Late binding to the model finds its members through the type library.
    ASSERT_EQ(RegisterOrdlTypeLibrary(u"/opt/ordl/bin/ORDL"), S_OK);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath("photo.jpg");
    {
        // The inner scope closes the file, so its bytes are written out before the script loads
        // it.
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not really a picture");
    }
    // The interface is taken before ExternalRelease gives up the creator's hold; from then on idb
    // keeps the object alive until the Release at the end. The session below follows the same
    // order.
    auto* db = new CSessionDatabase(nullptr);
    IDatabase* idb = db->GetIDatabase();
    db->ExternalRelease();
    auto* session = new CSession(nullptr, TRUE);
    session->SetValueText("Name", "Ann");
    ISession* is = session->GetISession();
    session->ExternalRelease();

    vbstest::Session s;
    s.AddItem(u"Db", idb);
    s.AddItem(u"Record", is);
    // photo is saved once as a plain variable and once as the array element held(0), and both
    // files must match the source. Record is asked for "name" and "photo" though "Name" and
    // "Photo" were set, so lookup has to ignore case.
    const std::u16string script = u"photo = Db.LoadFromFile(\"" + Path(source) +
                                  u"\")\r\n"
                                  u"Db.SaveToFile photo, \"" +
                                  Path(dir.filePath("a.jpg")) +
                                  u"\"\r\n"
                                  u"Dim held(0) : held(0) = photo\r\n"
                                  u"Db.SaveToFile held(0), \"" +
                                  Path(dir.filePath("b.jpg")) +
                                  u"\"\r\n"
                                  u"keys = Array(\"name\")\r\n"
                                  u"Host.Print Record(keys(0))\r\n"
                                  u"Dim fixedKeys(0) : fixedKeys(0) = \"Name\"\r\n"
                                  u"Host.Print Record.Item(fixedKeys(0))\r\n"
                                  u"Record(\"Photo\") = photo\r\n"
                                  u"Host.Print IsArray(Record(\"photo\"))\r\n";
    EXPECT_EQ(s.Run(script), S_OK);
    EXPECT_TRUE(s.site.errors.empty())
        << (s.site.errors.empty() ? "" : vbstest::u8(s.site.errors[0].description));
    EXPECT_EQ(vbstest::u8(s.Output()), "Ann|Ann|True");
    EXPECT_EQ(Bytes(dir.filePath("a.jpg")), "not really a picture");
    EXPECT_EQ(Bytes(dir.filePath("b.jpg")), "not really a picture");
    // Closed while both interfaces are still held, since the script's items and variables may
    // refer to them.
    s.script->Close();
    is->Release();
    idb->Release();
}
