#include "platform/rapi/SimulatedHandheld.h"

#include "platform/com/Registry.h"
#include "platform/mfc/Profile.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include <map>

namespace {

struct Value {
    QString name;
    DWORD type = 0;
    QByteArray data;
};

struct Key {
    QString path;                     // as first written
    std::map<QString, Value> values;  // by lower-case name
};

using Hive = std::map<QString, Key>;  // by lower-case key path

QString Escape(const QString& s) {
    QString out;
    for (QChar c : s) {
        switch (c.unicode()) {
        case u'\\': out += u"\\\\"; break;
        case u'\t': out += u"\\t"; break;
        case u'\n': out += u"\\n"; break;
        case u'\r': out += u"\\r"; break;
        default: out += c;
        }
    }
    return out;
}

QString Unescape(const QString& s) {
    QString out;
    for (int i = 0; i < s.size(); ++i) {
        if (s[i] != u'\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const QChar n = s[++i];
        out += n == u't' ? QChar(u'\t') : n == u'n' ? QChar(u'\n') : n == u'r' ? QChar(u'\r') : n;
    }
    return out;
}

QString NormalKey(QString path) {
    path.replace(u'/', u'\\');
    QStringList parts = path.split(u'\\', Qt::SkipEmptyParts);
    return parts.join(u'\\');
}

void SplitPath(const QString& path, QString* key, QString* name) {
    const QString p = NormalKey(path);
    const qsizetype at = p.lastIndexOf(u'\\');
    *key = at < 0 ? QString() : p.left(at);
    *name = at < 0 ? p : p.mid(at + 1);
}

QByteArray Utf16Bytes(const QString& text) {
    QByteArray b(reinterpret_cast<const char*>(text.utf16()), (text.size() + 1) * 2);
    return b;
}

class CHiveFile {
public:
    explicit CHiveFile(QString path) : m_path(std::move(path)) { Load(); }

    Hive hive;

    bool Save() const {
        QSaveFile f(m_path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
        QTextStream out(&f);
        out.setEncoding(QStringConverter::Utf8);
        for (const auto& [lower, key] : hive) {
            if (key.values.empty()) out << Escape(key.path) << "\t\tKEY\t\n";
            for (const auto& [ln, v] : key.values) {
                out << Escape(key.path) << '\t' << Escape(v.name) << '\t';
                if (v.type == REG_SZ) {
                    QString text = QString::fromUtf16(
                        reinterpret_cast<const char16_t*>(v.data.constData()), v.data.size() / 2);
                    const qsizetype nul = text.indexOf(QChar(0));
                    if (nul >= 0) text.truncate(nul);
                    out << "SZ\t" << Escape(text);
                } else if (v.type == REG_DWORD && v.data.size() == 4) {
                    DWORD d;
                    memcpy(&d, v.data.constData(), 4);
                    out << "DWORD\t" << d;
                } else {
                    out << "BINARY\t" << QString::fromLatin1(v.data.toHex());
                }
                out << '\n';
            }
        }
        out.flush();
        return f.commit();
    }

    Key& Ensure(const QString& keyPath) {
        const QString k = NormalKey(keyPath);
        // Every parent exists with its child.
        const QStringList parts = k.split(u'\\', Qt::SkipEmptyParts);
        QString walk;
        for (const QString& part : parts) {
            walk = walk.isEmpty() ? part : walk + u'\\' + part;
            Key& node = hive[walk.toLower()];
            if (node.path.isEmpty()) node.path = walk;
        }
        Key& node = hive[k.toLower()];
        if (node.path.isEmpty()) node.path = k;
        return node;
    }

    bool Exists(const QString& keyPath) const {
        const QString k = NormalKey(keyPath).toLower();
        if (k.isEmpty()) return true;  // the hive's root
        return hive.count(k) != 0;
    }

private:
    void Load() {
        QFile f(m_path);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return;
        QTextStream in(&f);
        in.setEncoding(QStringConverter::Utf8);
        while (!in.atEnd()) {
            const QStringList cols = in.readLine().split(u'\t');
            if (cols.size() < 4) continue;
            Key& key = Ensure(Unescape(cols[0]));
            if (cols[2] == u"KEY") continue;
            Value v;
            v.name = Unescape(cols[1]);
            if (cols[2] == u"SZ") {
                v.type = REG_SZ;
                v.data = Utf16Bytes(Unescape(cols[3]));
            } else if (cols[2] == u"DWORD") {
                v.type = REG_DWORD;
                const DWORD d = cols[3].toUInt();
                v.data = QByteArray(reinterpret_cast<const char*>(&d), 4);
            } else {
                v.type = REG_BINARY;
                v.data = QByteArray::fromHex(cols[3].toLatin1());
            }
            key.values[v.name.toLower()] = v;
        }
    }

    QString m_path;
};

}  // namespace

CSimulatedHandheld::CSimulatedHandheld(const QString& folder) : m_folder(folder) {}

QString CSimulatedHandheld::ConfiguredFolder() {
    return GetProfileString(QStringLiteral("Handheld"), QStringLiteral("Folder"), QString());
}

void CSimulatedHandheld::SetConfiguredFolder(const QString& folder) {
    WriteProfileString(QStringLiteral("Handheld"), QStringLiteral("Folder"), folder);
}

bool CSimulatedHandheld::Create() const {
    QDir d;
    return d.mkpath(m_folder + QStringLiteral("/files")) &&
           d.mkpath(m_folder + QStringLiteral("/received"));
}

QString CSimulatedHandheld::LocalPath(const QString& devicePath) const {
    QString p = devicePath;
    p.replace(u'/', u'\\');
    const QStringList parts = p.split(u'\\', Qt::SkipEmptyParts);
    if (parts.isEmpty()) return QString();
    QString local = m_folder + QStringLiteral("/files");
    for (const QString& part : parts) {
        if (part == u"." || part == u"..") return QString();
        QString name = part;
        const QDir dir(local);
        for (const QString& entry :
             dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            if (entry.compare(part, Qt::CaseInsensitive) == 0) {
                name = entry;
                break;
            }
        }
        local += u'/' + name;
    }
    return local;
}

bool CSimulatedHandheld::KeyExists(const QString& keyPath) const {
    return CHiveFile(m_folder + QStringLiteral("/registry")).Exists(keyPath);
}

bool CSimulatedHandheld::CreateKey(const QString& keyPath) const {
    CHiveFile h(m_folder + QStringLiteral("/registry"));
    h.Ensure(keyPath);
    return h.Save();
}

bool CSimulatedHandheld::ReadValue(const QString& path, DWORD* type, QByteArray* data) const {
    QString key, name;
    SplitPath(path, &key, &name);
    CHiveFile h(m_folder + QStringLiteral("/registry"));
    auto k = h.hive.find(NormalKey(key).toLower());
    if (k == h.hive.end()) return false;
    auto v = k->second.values.find(name.toLower());
    if (v == k->second.values.end()) return false;
    if (type) *type = v->second.type;
    if (data) *data = v->second.data;
    return true;
}

bool CSimulatedHandheld::WriteValue(const QString& path, DWORD type, const QByteArray& data) const {
    QString key, name;
    SplitPath(path, &key, &name);
    CHiveFile h(m_folder + QStringLiteral("/registry"));
    Key& k = h.Ensure(key);
    Value& v = k.values[name.toLower()];
    if (v.name.isEmpty()) v.name = name;
    v.type = type;
    v.data = data;
    return h.Save();
}

QString CSimulatedHandheld::ReadString(const QString& path, const QString& fallback) const {
    DWORD type = 0;
    QByteArray data;
    if (!ReadValue(path, &type, &data) || type != REG_SZ) return fallback;
    QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(data.constData()), data.size() / 2);
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0) text.truncate(nul);
    return text;
}

bool CSimulatedHandheld::WriteString(const QString& path, const QString& text) const {
    return WriteValue(path, REG_SZ, Utf16Bytes(text));
}

bool CSimulatedHandheld::WriteDword(const QString& path, DWORD value) const {
    return WriteValue(path, REG_DWORD, QByteArray(reinterpret_cast<const char*>(&value), 4));
}

DWORD CSimulatedHandheld::ReadDword(const QString& path, DWORD fallback) const {
    DWORD type = 0;
    QByteArray data;
    if (!ReadValue(path, &type, &data) || type != REG_DWORD || data.size() != 4) return fallback;
    DWORD d;
    memcpy(&d, data.constData(), 4);
    return d;
}

QString CSimulatedHandheld::Fault(const QString& name) const {
    QFile f(m_folder + QStringLiteral("/faults"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return QString();
    QString found;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0 && line.left(eq).trimmed() == name) found = line.mid(eq + 1).trimmed();
    }
    return found;
}

void CSimulatedHandheld::SetFault(const QString& name, const QString& value) const {
    QFile f(m_folder + QStringLiteral("/faults"));
    if (f.open(QIODevice::Append | QIODevice::Text))
        f.write((name + u'=' + value + u'\n').toUtf8());
}

void CSimulatedHandheld::ClearFaults() const {
    QFile::remove(m_folder + QStringLiteral("/faults"));
}

QStringList CSimulatedHandheld::Calls() const {
    QFile f(m_folder + QStringLiteral("/calls.log"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void CSimulatedHandheld::ClearCalls() const {
    QFile::remove(m_folder + QStringLiteral("/calls.log"));
}

void CSimulatedHandheld::Log(const QString& line) const {
    QFile f(m_folder + QStringLiteral("/calls.log"));
    if (f.open(QIODevice::Append | QIODevice::Text)) f.write((line + u'\n').toUtf8());
}

QList<QByteArray> CSimulatedHandheld::Received() const {
    QList<QByteArray> out;
    for (int i = 1;; ++i) {
        QFile f(m_folder + QStringLiteral("/received/%1.bin").arg(i, 4, 10, QChar(u'0')));
        if (!f.open(QIODevice::ReadOnly)) break;
        out << f.readAll();
    }
    return out;
}

void CSimulatedHandheld::AddReceived(const QByteArray& data) const {
    QDir().mkpath(m_folder + QStringLiteral("/received"));
    const int n = static_cast<int>(Received().size()) + 1;
    QFile f(m_folder + QStringLiteral("/received/%1.bin").arg(n, 4, 10, QChar(u'0')));
    if (f.open(QIODevice::WriteOnly)) f.write(data);
}
