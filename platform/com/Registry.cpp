// The per-user registry store.
//
// Each hive (HKEY_CURRENT_USER, HKEY_CLASSES_ROOT) lives in one text file in
// RegistryStoreDirectory(): "HKEY_CURRENT_USER.reg" and "HKEY_CLASSES_ROOT.reg".
// One line per record, fields separated by one blank, UTF-8 free (pure ASCII):
//
//   line                         meaning
//   ORDL-REGISTRY 1              signature and format version (first line)
//   K <time> =<path>             a key: last-write time as a decimal FILETIME,
//                                path of escaped names joined by '\' ("=" alone
//                                is the hive's root key); keys appear parents first
//   V <type> <data> =<name>      a value of the key above it: type as a decimal,
//                                data as lower-case hex bytes ("-" when empty),
//                                name escaped ("=" alone is the key's default value)
//   END <keys> <values>          the number of K and V lines (last line)
//
// Escaping: printable ASCII other than ' ', '%', '\\' and '=' stands for itself;
// every other UTF-16 code unit is '%' and four hex digits. Example:
//
//   ORDL-REGISTRY 1
//   K 133500000000000000 =
//   K 133500000000000000 =Software\Tallowfen\Orrindale\Design
//   V 4 0a000000 =Grid%0020Size
//   END 2 1
//
// A file that does not parse, or whose END line is missing or disagrees, is
// damaged: it is reported on stderr and renamed aside (".damaged-<time>"),
// and the hive starts empty. It is never overwritten in place.
//
// Concurrency. Within a process one mutex guards everything. Between
// processes every change is a read-modify-write under an exclusive flock() on
// "registry.lock" in the same folder: reload the hive when the file on disk is
// not the one last read, apply the change, write a temporary file, fsync it
// and rename it over the old one. Readers need no lock: rename() swaps whole
// files, so a reader sees either the old or the new file. The lock file is
// opened anew for every change so that a forked child never shares the
// parent's lock.
//
// Batches. Between RegistryBeginBatch and the matching RegistryEndBatch the
// changes of this process are made in memory only (every read sees them) and
// kept as a list; the end saves each hive they touched once, as above: under
// the lock, the file reread when another process replaced it and the list
// applied again over it, temporary file, fsync, rename. A change that leaves
// the tree as it was (the same value again, a key that exists) is no change:
// it is never saved and gives no key a new time. What a batch holds when the
// process ends through exit() is saved then; a crash loses only the batch's
// own changes, never the file.
//
// Handles name a hive and a key path, not a node, so that a reload never
// leaves a handle pointing at freed memory; a handle whose key has gone
// answers ERROR_KEY_DELETED.
#include "platform/com/Registry.h"

#include "platform/com/Variant.h"
#include "platform/mfc/File.h"

#include <QChar>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

struct HKEY__ {
    int hive;  // 0 = HKEY_CLASSES_ROOT, 1 = HKEY_CURRENT_USER
    std::vector<std::u16string> path;
    REGSAM sam;
};

namespace {

HKEY__ g_classesRoot{0, {}, KEY_ALL_ACCESS};
HKEY__ g_currentUser{1, {}, KEY_ALL_ACCESS};

constexpr REGSAM kSetValue = 0x0002;
constexpr REGSAM kCreateSubKey = 0x0004;
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;
constexpr DWORD kMaxValueData = 16 * 1024 * 1024;

char16_t Fold(char16_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? char16_t(c - 32) : c;
    return char16_t(QChar(c).toUpper().unicode());
}

bool SameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

bool NameLess(std::u16string_view a, std::u16string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        char16_t x = Fold(a[i]), y = Fold(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

uint64_t NowFileTime() {
    using namespace std::chrono;
    auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return uint64_t(ns / 100) + 116444736000000000ULL;
}

struct Value {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct Node {
    std::u16string name;
    uint64_t lastWrite = 0;
    std::vector<std::unique_ptr<Node>> children;  // sorted by NameLess
    std::vector<Value> values;                    // in the order they were created

    Node* Child(std::u16string_view n) const {
        for (auto& c : children)
            if (SameName(c->name, n)) return c.get();
        return nullptr;
    }
    Node* AddChild(std::u16string_view n, uint64_t now) {
        auto node = std::make_unique<Node>();
        node->name = std::u16string(n);
        node->lastWrite = now;
        auto at = std::lower_bound(children.begin(), children.end(), n,
                                   [](const std::unique_ptr<Node>& c, std::u16string_view k) {
                                       return NameLess(c->name, k);
                                   });
        return children.insert(at, std::move(node))->get();
    }
    Value* FindValue(std::u16string_view n) {
        for (auto& v : values)
            if (SameName(v.name, n)) return &v;
        return nullptr;
    }
};

// ---- file format ----

void AppendEscaped(std::string& out, std::u16string_view s) {
    static const char hex[] = "0123456789abcdef";
    for (char16_t c : s) {
        if (c > 0x20 && c < 0x7F && c != '%' && c != '\\' && c != '=') {
            out += char(c);
        } else {
            out += '%';
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
        }
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool Unescape(std::string_view s, std::u16string* out) {
    out->clear();
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c != '%') {
            if (c <= 0x20 || c >= 0x7F || c == '\\' || c == '=') return false;
            *out += char16_t(c);
            continue;
        }
        if (i + 4 >= s.size()) return false;
        unsigned v = 0;
        for (int k = 1; k <= 4; ++k) {
            int d = HexDigit(s[i + k]);
            if (d < 0) return false;
            v = v * 16 + unsigned(d);
        }
        *out += char16_t(v);
        i += 4;
    }
    return true;
}

struct Hive {
    std::unique_ptr<Node> root = std::make_unique<Node>();
    bool loaded = false;
    bool unavailable = false;  // the file exists but cannot be read
    // Identity of the file last read or written, to notice another process's change.
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
};

void SaveNode(const Node& n, std::string& path, std::string& out, size_t* keys, size_t* vals) {
    out += "K " + std::to_string(n.lastWrite) + " =" + path + "\n";
    ++*keys;
    static const char hex[] = "0123456789abcdef";
    for (auto& v : n.values) {
        out += "V " + std::to_string(v.type) + " ";
        if (v.data.empty()) out += '-';
        for (BYTE b : v.data) {
            out += hex[b >> 4];
            out += hex[b & 0xF];
        }
        out += " =";
        AppendEscaped(out, v.name);
        out += '\n';
        ++*vals;
    }
    for (auto& c : n.children) {
        size_t len = path.size();
        if (!path.empty()) path += '\\';
        AppendEscaped(path, c->name);
        SaveNode(*c, path, out, keys, vals);
        path.resize(len);
    }
}

std::string Serialize(const Node& root) {
    std::string out = "ORDL-REGISTRY 1\n";
    std::string path;
    size_t keys = 0, vals = 0;
    SaveNode(root, path, out, &keys, &vals);
    out += "END " + std::to_string(keys) + " " + std::to_string(vals) + "\n";
    return out;
}

bool ParseU64(std::string_view s, uint64_t* out) {
    if (s.empty() || s.size() > 20) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        uint64_t next = v * 10 + uint64_t(c - '0');
        if (next / 10 != v) return false;
        v = next;
    }
    *out = v;
    return true;
}

std::vector<std::string_view> SplitBlanks(std::string_view line) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == ' ') {
            parts.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// Parses a whole file; on failure returns false with a reason.
bool Parse(std::string_view text, std::unique_ptr<Node>* out, std::string* why) {
    auto root = std::make_unique<Node>();
    Node* current = nullptr;
    size_t keys = 0, vals = 0;
    size_t lineNo = 0;
    bool ended = false;
    size_t pos = 0;
    auto fail = [&](const char* reason) {
        *why = std::string(reason) + " at line " + std::to_string(lineNo);
        return false;
    };
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) return fail("unterminated line");
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        ++lineNo;
        if (ended) return fail("text after END");
        if (lineNo == 1) {
            if (line != "ORDL-REGISTRY 1") return fail("bad signature");
            continue;
        }
        auto f = SplitBlanks(line);
        if (f.empty()) return fail("empty line");
        if (f[0] == "K") {
            uint64_t t;
            if (f.size() != 3 || !ParseU64(f[1], &t) || f[2].empty() || f[2][0] != '=')
                return fail("bad key line");
            std::string_view p = f[2].substr(1);
            Node* n = root.get();
            if (!p.empty()) {
                size_t s = 0;
                while (true) {
                    size_t e = p.find('\\', s);
                    std::string_view seg =
                        p.substr(s, e == std::string_view::npos ? p.npos : e - s);
                    std::u16string name;
                    if (seg.empty() || !Unescape(seg, &name) || name.size() > kMaxKeyName)
                        return fail("bad key name");
                    Node* c = n->Child(name);
                    bool last = e == std::string_view::npos;
                    if (!c) {
                        if (!last) return fail("key before its parent");
                        c = n->AddChild(name, t);
                    } else if (last) {
                        return fail("key listed twice");
                    }
                    n = c;
                    if (last) break;
                    s = e + 1;
                }
            } else if (keys != 0) {
                return fail("root key not first");
            }
            n->lastWrite = t;
            current = n;
            ++keys;
        } else if (f[0] == "V") {
            uint64_t type;
            if (!current || f.size() != 4 || !ParseU64(f[1], &type) || type > 0xFFFFFFFFu ||
                f[3].empty() || f[3][0] != '=')
                return fail("bad value line");
            Value v;
            v.type = DWORD(type);
            if (!Unescape(f[3].substr(1), &v.name) || v.name.size() > kMaxValueName)
                return fail("bad value name");
            if (f[2] != "-") {
                if (f[2].size() % 2 != 0) return fail("bad value data");
                v.data.reserve(f[2].size() / 2);
                for (size_t i = 0; i < f[2].size(); i += 2) {
                    int hi = HexDigit(f[2][i]), lo = HexDigit(f[2][i + 1]);
                    if (hi < 0 || lo < 0) return fail("bad value data");
                    v.data.push_back(BYTE(hi * 16 + lo));
                }
            }
            if (current->FindValue(v.name)) return fail("value listed twice");
            current->values.push_back(std::move(v));
            ++vals;
        } else if (f[0] == "END") {
            uint64_t k, v;
            if (f.size() != 3 || !ParseU64(f[1], &k) || !ParseU64(f[2], &v) || k != keys ||
                v != vals)
                return fail("END line does not match the records");
            ended = true;
        } else {
            return fail("unknown record");
        }
    }
    if (!ended) return fail("missing END line (file cut short)");
    *out = std::move(root);
    return true;
}

// ---- the store ----

const char* const kHiveFile[2] = {"HKEY_CLASSES_ROOT.reg", "HKEY_CURRENT_USER.reg"};

// A change to a hive's tree, replayable: it holds copies of everything it needs, so that
// a batch can apply it again to the hive as another process left it. It sets *changed
// when it altered the tree.
using Change = std::function<LSTATUS(Node& root, bool* changed)>;

struct Store {
    std::mutex mutex;
    std::string dir;  // empty until first use
    Hive hives[2];
    std::set<HKEY__*> handles;
    // An open batch: its changes are in memory, not yet on disk.
    int batchDepth = 0;
    pid_t batchOwner = 0;  // a forked child never saves its parent's batch
    std::vector<Change> held[2];
    bool dirty[2] = {false, false};  // a held change differs from the file
    bool exitHook = false;
};

Store& TheStore() {
    static Store* s = new Store;  // never destroyed: handles may be closed during exit
    return *s;
}

bool MakeDirs(const std::string& path) {
    if (path.empty()) return false;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirs(path.substr(0, slash))) return false;
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string ComputeDirectory() {
    const char* d = getenv("ORDL_REGISTRY_DIR");
    std::string dir;
    if (d && *d) {
        dir = d;
    } else {
        const char* x = getenv("XDG_CONFIG_HOME");
        if (x && *x) {
            dir = x;
        } else {
            const char* home = getenv("HOME");
            dir = std::string(home && *home ? home : "/tmp") + "/.config";
        }
        dir += "/Tallowfen/Orrindale";
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

const std::string& Directory(Store& s) {
    if (s.dir.empty()) {
        s.dir = ComputeDirectory();
        if (!MakeDirs(s.dir))
            fprintf(stderr, "registry store: cannot create the folder %s: %s\n", s.dir.c_str(),
                    strerror(errno));
    }
    return s.dir;
}

std::string HivePath(Store& s, int hive) { return Directory(s) + "/" + kHiveFile[hive]; }

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void Remember(Hive& h, const struct stat& st) {
    h.present = true;
    h.dev = st.st_dev;
    h.ino = st.st_ino;
    h.size = st.st_size;
    h.mtime = st.st_mtim;
    h.ctime = st.st_ctim;
}

void SetAside(const std::string& path, const std::string& why) {
    char stamp[32];
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tmv);
    std::string aside = path + ".damaged-" + stamp;
    for (int n = 1; access(aside.c_str(), F_OK) == 0; ++n)
        aside = path + ".damaged-" + stamp + "-" + std::to_string(n);
    if (rename(path.c_str(), aside.c_str()) == 0)
        fprintf(stderr, "registry store: %s is damaged (%s); set aside as %s\n", path.c_str(),
                why.c_str(), aside.c_str());
    else
        fprintf(stderr, "registry store: %s is damaged (%s) and could not be set aside: %s\n",
                path.c_str(), why.c_str(), strerror(errno));
}

// Brings the hive up to date with its file. With a damaged file, sets the file
// aside (only when the caller holds the cross-process lock, so that a file
// another process is just replacing is not mistaken for damage) and starts empty.
void RefreshFromFile(Store& s, int hive, bool locked) {
    Hive& h = s.hives[hive];
    std::string path = HivePath(s, hive);
    // Most calls find the file as it was last read: one stat answers them
    // without opening it. A file replaced between this stat and the open
    // below is caught by the fstat of the open file.
    struct stat before;
    if (h.loaded && h.present && stat(path.c_str(), &before) == 0 && before.st_dev == h.dev &&
        before.st_ino == h.ino && before.st_size == h.size && SameTime(before.st_mtim, h.mtime) &&
        SameTime(before.st_ctim, h.ctime))
        return;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            if (!h.loaded || h.present) {
                h.root = std::make_unique<Node>();
                h.present = false;
            }
            h.unavailable = false;
        } else {
            if (!h.unavailable)
                fprintf(stderr, "registry store: cannot read %s: %s\n", path.c_str(),
                        strerror(errno));
            h.unavailable = true;
            h.present = false;
            h.root = std::make_unique<Node>();
        }
        h.loaded = true;
        return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return;
    }
    if (h.loaded && h.present && st.st_dev == h.dev && st.st_ino == h.ino && st.st_size == h.size &&
        SameTime(st.st_mtim, h.mtime) && SameTime(st.st_ctim, h.ctime)) {
        close(fd);
        return;
    }
    std::string text;
    text.resize(size_t(st.st_size));
    size_t got = 0;
    bool readOk = true;
    while (got < text.size()) {
        ssize_t r = read(fd, text.data() + got, text.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            readOk = r == 0;
            break;
        }
        got += size_t(r);
    }
    close(fd);
    text.resize(got);
    if (!readOk) {
        fprintf(stderr, "registry store: cannot read %s: %s\n", path.c_str(), strerror(errno));
        h.unavailable = true;
        h.present = false;
        h.loaded = true;
        h.root = std::make_unique<Node>();
        return;
    }
    std::unique_ptr<Node> root;
    std::string why;
    if (Parse(text, &root, &why)) {
        h.root = std::move(root);
        h.unavailable = false;
        Remember(h, st);
        h.loaded = true;
        return;
    }
    if (!locked) {
        // Decide under the lock: take it and look again.
        int lfd =
            open((Directory(s) + "/registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lfd >= 0) {
            while (flock(lfd, LOCK_EX) != 0 && errno == EINTR) {
            }
            h.loaded = false;
            RefreshFromFile(s, hive, true);
            close(lfd);
            return;
        }
    }
    SetAside(path, why);
    h.root = std::make_unique<Node>();
    h.present = false;
    h.unavailable = false;
    h.loaded = true;
}

// A forked child does not carry on its parent's batch: what the parent holds is the
// parent's to save, so the child forgets it and rereads the files.
void LeaveInheritedBatch(Store& s) {
    if (s.batchDepth == 0 || s.batchOwner == getpid()) return;
    s.batchDepth = 0;
    for (int hive = 0; hive < 2; ++hive) {
        if (!s.held[hive].empty()) s.hives[hive].loaded = false;
        s.held[hive].clear();
        s.dirty[hive] = false;
    }
}

// Brings the hive up to date; when it was read anew, the changes an open batch holds
// are applied again over what the file now says (another process's writes are kept,
// and a held change the file already has no longer counts as one).
void Refresh(Store& s, int hive, bool locked) {
    LeaveInheritedBatch(s);
    Hive& h = s.hives[hive];
    const Node* before = h.root.get();
    RefreshFromFile(s, hive, locked);
    if (h.root.get() == before || s.held[hive].empty()) return;
    bool dirty = false;
    for (Change& c : s.held[hive]) {
        bool changed = false;
        c(*h.root, &changed);
        dirty = dirty || changed;
    }
    s.dirty[hive] = dirty;
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t w = write(fd, data.data() + done, data.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += size_t(w);
    }
    return true;
}

// Writes the hive to its file (temporary file, fsync, rename). The caller holds the lock.
bool Save(Store& s, int hive) {
    Hive& h = s.hives[hive];
    std::string path = HivePath(s, hive);
    std::string text = Serialize(*h.root);
    // A name of its own beside the file: one planted under a name known in
    // advance could be a link that sends the settings elsewhere.
    std::string tmp;
    int fd = CreateFileBeside(path, 0600, &tmp);
    if (fd < 0) {
        fprintf(stderr, "registry store: cannot write %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    bool ok = WriteAll(fd, text) && fsync(fd) == 0;
    int err = errno;
    close(fd);
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        fprintf(stderr, "registry store: cannot write %s: %s\n", path.c_str(), strerror(err));
        unlink(tmp.c_str());
        return false;
    }
    int dfd = open(Directory(s).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        Remember(h, st);
    else
        h.present = false;
    return true;
}

// Holds the cross-process lock for one read-modify-write.
class FileLock {
public:
    explicit FileLock(Store& s) {
        m_fd = open((Directory(s) + "/registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) {
            while (flock(m_fd, LOCK_EX) != 0) {
                if (errno != EINTR) {
                    close(m_fd);
                    m_fd = -1;
                    break;
                }
            }
        }
    }
    ~FileLock() {
        if (m_fd >= 0) close(m_fd);  // closing the last descriptor releases the lock
    }
    bool ok() const { return m_fd >= 0; }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int m_fd = -1;
};

bool ValidHandle(Store& s, HKEY k) {
    return k == &g_classesRoot || k == &g_currentUser || s.handles.count(k) != 0;
}

Node* FindIn(Node& root, const std::vector<std::u16string>& path) {
    Node* n = &root;
    for (auto& seg : path) {
        n = n->Child(seg);
        if (!n) return nullptr;
    }
    return n;
}

Node* Find(Store& s, int hive, const std::vector<std::u16string>& path) {
    return FindIn(*s.hives[hive].root, path);
}

// Splits "a\\b\\c" into its names. A leading '\\' or an empty name inside is
// refused; one trailing '\\' is allowed.
LSTATUS SplitPath(LPCOLESTR sub, std::vector<std::u16string>* out) {
    out->clear();
    if (!sub || !*sub) return ERROR_SUCCESS;
    std::u16string_view p(sub);
    if (p[0] == u'\\') return ERROR_BAD_PATHNAME;
    if (p.back() == u'\\') p.remove_suffix(1);
    size_t s = 0;
    while (true) {
        size_t e = p.find(u'\\', s);
        std::u16string_view seg = p.substr(s, e == p.npos ? p.npos : e - s);
        if (seg.empty()) return ERROR_BAD_PATHNAME;
        if (seg.size() > kMaxKeyName) return ERROR_INVALID_PARAMETER;
        out->emplace_back(seg);
        if (e == p.npos) break;
        s = e + 1;
    }
    return ERROR_SUCCESS;
}

// Resolves an open key for reading: refreshes its hive and finds its node.
LSTATUS ReadNode(Store& s, HKEY key, Node** out) {
    if (!ValidHandle(s, key)) return ERROR_INVALID_HANDLE;
    Refresh(s, key->hive, false);
    *out = Find(s, key->hive, key->path);
    return *out ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// One change to a hive: lock, bring up to date, change, save. When the save
// fails, memory is not trusted: the next call rereads the file. Inside a batch
// the change is made in memory and held for the batch's end.
LSTATUS Modify(Store& s, int hive, Change change) {
    LeaveInheritedBatch(s);
    Hive& h = s.hives[hive];
    if (s.batchDepth > 0) {
        Refresh(s, hive, false);
        if (h.unavailable) return ERROR_ACCESS_DENIED;
        bool changed = false;
        LSTATUS rc = change(*h.root, &changed);
        if (rc == ERROR_SUCCESS && changed) {
            s.held[hive].push_back(std::move(change));
            s.dirty[hive] = true;
        }
        return rc;
    }
    FileLock lock(s);
    if (!lock.ok()) {
        fprintf(stderr, "registry store: cannot lock %s: %s\n", Directory(s).c_str(),
                strerror(errno));
        return ERROR_WRITE_FAULT;
    }
    Refresh(s, hive, true);
    if (h.unavailable) return ERROR_ACCESS_DENIED;
    bool changed = false;
    LSTATUS rc = change(*h.root, &changed);
    if (rc != ERROR_SUCCESS || !changed) return rc;
    if (!Save(s, hive)) {
        h.loaded = false;
        h.present = false;
        return ERROR_WRITE_FAULT;
    }
    return ERROR_SUCCESS;
}

// Saves what the batch holds: each hive with held changes once, under the lock, over
// the file as it is now (reread and the changes applied again when another process
// wrote it meanwhile); a hive the held changes leave as the file has it is not written.
LSTATUS SaveHeld(Store& s) {
    LSTATUS result = ERROR_SUCCESS;
    for (int hive = 0; hive < 2; ++hive) {
        if (s.held[hive].empty()) continue;
        Hive& h = s.hives[hive];
        FileLock lock(s);
        if (!lock.ok()) {
            fprintf(stderr, "registry store: cannot lock %s: %s\n", Directory(s).c_str(),
                    strerror(errno));
            result = ERROR_WRITE_FAULT;
        } else {
            Refresh(s, hive, true);
            if (h.unavailable)
                result = ERROR_ACCESS_DENIED;
            else if (s.dirty[hive] && !Save(s, hive))
                result = ERROR_WRITE_FAULT;
            else
                s.dirty[hive] = false;
        }
        if (s.dirty[hive]) {
            // Memory holds what the file lacks: the next call rereads the file.
            h.loaded = false;
            h.present = false;
        }
        s.held[hive].clear();
        s.dirty[hive] = false;
    }
    return result;
}

void SaveHeldAtExit() {
    Store& s = TheStore();
    std::lock_guard guard(s.mutex);
    if (s.batchDepth == 0 || s.batchOwner != getpid()) return;
    s.batchDepth = 0;
    SaveHeld(s);
}

// A change to the node of an open key. Another process may have deleted
// the key since it was opened; the change then sees ERROR_KEY_DELETED.
using NodeChange = std::function<LSTATUS(Node& node, bool* changed)>;

LSTATUS ModifyKey(Store& s, HKEY key, NodeChange change) {
    return Modify(
        s, key->hive,
        [path = key->path, change = std::move(change)](Node& root, bool* changed) -> LSTATUS {
            Node* n = FindIn(root, path);
            if (!n) return ERROR_KEY_DELETED;
            return change(*n, changed);
        });
}

// A change to the values of an open key: the handle must allow setting them.
LSTATUS ModifyValues(Store& s, HKEY key, NodeChange change) {
    if (!ValidHandle(s, key)) return ERROR_INVALID_HANDLE;
    if (!(key->sam & kSetValue)) return ERROR_ACCESS_DENIED;
    return ModifyKey(s, key, std::move(change));
}

HKEY NewHandle(Store& s, int hive, std::vector<std::u16string> path, REGSAM sam) {
    auto* k = new HKEY__{hive, std::move(path), sam};
    s.handles.insert(k);
    return k;
}

// Copies a name into a caller's buffer of *cch characters (NUL included);
// on success *cch is the length without the NUL.
LSTATUS CopyName(std::u16string_view name, LPOLESTR buf, DWORD* cch) {
    if (!buf || !cch) return ERROR_INVALID_PARAMETER;
    if (name.size() + 1 > *cch) {
        *cch = DWORD(name.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::copy(name.begin(), name.end(), buf);
    buf[name.size()] = 0;
    *cch = DWORD(name.size());
    return ERROR_SUCCESS;
}

// Hands a value's data to the caller with the Windows conventions: a NULL
// buffer asks for the size; a small buffer gives ERROR_MORE_DATA and the size.
LSTATUS CopyData(const Value& v, DWORD* type, BYTE* data, DWORD* cbData) {
    if (data && !cbData) return ERROR_INVALID_PARAMETER;
    if (type) *type = v.type;
    DWORD need = DWORD(v.data.size());
    if (!cbData) return ERROR_SUCCESS;
    if (!data) {
        *cbData = need;
        return ERROR_SUCCESS;
    }
    if (*cbData < need) {
        *cbData = need;
        return ERROR_MORE_DATA;
    }
    std::copy(v.data.begin(), v.data.end(), data);
    *cbData = need;
    return ERROR_SUCCESS;
}

}  // namespace

HKEY const HKEY_CLASSES_ROOT = &g_classesRoot;
HKEY const HKEY_CURRENT_USER = &g_currentUser;

LSTATUS RegCreateKeyEx(HKEY key, LPCOLESTR subKey, DWORD, LPOLESTR, DWORD, REGSAM sam, void*,
                       HKEY* result, DWORD* disposition) noexcept {
    if (!result) return ERROR_INVALID_PARAMETER;
    try {
        Store& s = TheStore();
        std::lock_guard guard(s.mutex);
        if (!ValidHandle(s, key)) return ERROR_INVALID_HANDLE;
        std::vector<std::u16string> rel;
        if (LSTATUS rc = SplitPath(subKey, &rel)) return rc;
        std::vector<std::u16string> full = key->path;
        // Quick path: the key exists already (no lock, no write).
        Refresh(s, key->hive, false);
        Node* base = Find(s, key->hive, key->path);
        if (!base) return ERROR_KEY_DELETED;
        Node* n = base;
        for (auto& seg : rel) {
            n = n ? n->Child(seg) : nullptr;
        }
        bool created = false;
        if (!n) {
            if (!(key->sam & kCreateSubKey)) return ERROR_ACCESS_DENIED;
            LSTATUS rc = ModifyKey(s, key, [rel](Node& base, bool* changed) -> LSTATUS {
                Node* at = &base;
                uint64_t now = NowFileTime();
                for (auto& seg : rel) {
                    Node* c = at->Child(seg);
                    if (!c) {
                        at->lastWrite = now;
                        c = at->AddChild(seg, now);
                        *changed = true;
                    }
                    at = c;
                }
                return ERROR_SUCCESS;
            });
            if (rc != ERROR_SUCCESS) return rc;
            created = true;
        }
        // Keep the case the key was created with in the handle's path.
        Node* at = Find(s, key->hive, key->path);
        for (auto& seg : rel) {
            at = at ? at->Child(seg) : nullptr;
            full.push_back(at ? at->name : seg);
        }
        *result = NewHandle(s, key->hive, std::move(full), sam);
        if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    } catch (...) {
        return ERROR_WRITE_FAULT;
    }
}

LSTATUS RegOpenKeyEx(HKEY key, LPCOLESTR subKey, DWORD, REGSAM sam, HKEY* result) noexcept {
    if (!result) return ERROR_INVALID_PARAMETER;
    try {
        Store& s = TheStore();
        std::lock_guard guard(s.mutex);
        Node* n;
        if (LSTATUS rc = ReadNode(s, key, &n)) return rc;
        std::vector<std::u16string> rel;
        if (LSTATUS rc = SplitPath(subKey, &rel)) return rc;
        std::vector<std::u16string> full = key->path;
        for (auto& seg : rel) {
            n = n->Child(seg);
            if (!n) return ERROR_FILE_NOT_FOUND;
            full.push_back(n->name);
        }
        *result = NewHandle(s, key->hive, std::move(full), sam);
        return ERROR_SUCCESS;
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
}

LSTATUS RegCloseKey(HKEY key) noexcept {
    Store& s = TheStore();
    std::lock_guard guard(s.mutex);
    if (key == &g_classesRoot || key == &g_currentUser) return ERROR_SUCCESS;
    auto it = s.handles.find(key);
    if (it == s.handles.end()) return ERROR_INVALID_HANDLE;
    s.handles.erase(it);
    delete key;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueEx(HKEY key, LPCOLESTR name, DWORD*, DWORD* type, BYTE* data,
                        DWORD* cbData) noexcept {
    try {
        Store& s = TheStore();
        std::lock_guard guard(s.mutex);
        Node* n;
        if (LSTATUS rc = ReadNode(s, key, &n)) return rc;
        Value* v = n->FindValue(name ? std::u16string_view(name) : std::u16string_view());
        if (!v) return ERROR_FILE_NOT_FOUND;
        return CopyData(*v, type, data, cbData);
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
}

LSTATUS RegSetValueEx(HKEY key, LPCOLESTR name, DWORD, DWORD type, const BYTE* data,
                      DWORD cbData) noexcept {
    if (!data && cbData != 0) return ERROR_INVALID_PARAMETER;
    if (cbData > kMaxValueData) return ERROR_INVALID_PARAMETER;
    std::u16string_view nm = name ? std::u16string_view(name) : std::u16string_view();
    if (nm.size() > kMaxValueName) return ERROR_INVALID_PARAMETER;
    try {
        Store& s = TheStore();
        std::lock_guard guard(s.mutex);
        std::vector<BYTE> bytes(data, data + cbData);
        return ModifyValues(s, key,
                            [name = std::u16string(nm), type, bytes = std::move(bytes)](
                                Node& n, bool* changed) -> LSTATUS {
                                Value* v = n.FindValue(name);
                                // The same type and bytes again: nothing changes, not
                                // even the key's time.
                                if (v && v->type == type && v->data == bytes) return ERROR_SUCCESS;
                                if (!v) {
                                    n.values.push_back(Value{name, REG_NONE, {}});
                                    v = &n.values.back();
                                }
                                v->type = type;
                                v->data = bytes;
                                n.lastWrite = NowFileTime();
                                *changed = true;
                                return ERROR_SUCCESS;
                            });
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    } catch (...) {
        return ERROR_WRITE_FAULT;
    }
}

LSTATUS RegDeleteValue(HKEY key, LPCOLESTR name) noexcept {
    std::u16string_view nm = name ? std::u16string_view(name) : std::u16string_view();
    try {
        Store& s = TheStore();
        std::lock_guard guard(s.mutex);
        return ModifyValues(s, key, [name = std::u16string(nm)](Node& n, bool* changed) -> LSTATUS {
            for (auto it = n.values.begin(); it != n.values.end(); ++it) {
                if (SameName(it->name, name)) {
                    n.values.erase(it);
                    n.lastWrite = NowFileTime();
                    *changed = true;
                    return ERROR_SUCCESS;
                }
            }
            return ERROR_FILE_NOT_FOUND;
        });
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
}

namespace {

// Deletes key\subKey: with whole=false only when it has no subkeys; with
// whole=true everything below it (and with an empty subKey only its contents).
LSTATUS DeleteKey(HKEY key, LPCOLESTR subKey, bool whole) noexcept {
    try {
        Store& s = TheStore();
        std::lock_guard guard(s.mutex);
        if (!ValidHandle(s, key)) return ERROR_INVALID_HANDLE;
        std::vector<std::u16string> rel;
        if (LSTATUS rc = SplitPath(subKey, &rel)) return rc;
        if (!whole && rel.empty() && key->path.empty())
            return ERROR_ACCESS_DENIED;  // a hive's root cannot go
        std::vector<std::u16string> full = key->path;
        full.insert(full.end(), rel.begin(), rel.end());
        const bool contentsOnly = whole && rel.empty();
        return Modify(
            s, key->hive,
            [keyPath = key->path, full, whole, contentsOnly](Node& root, bool* changed) -> LSTATUS {
                if (!FindIn(root, keyPath)) return ERROR_KEY_DELETED;
                Node* target = FindIn(root, full);
                if (!target) return ERROR_FILE_NOT_FOUND;
                if (contentsOnly) {
                    if (!target->children.empty() || !target->values.empty()) {
                        target->children.clear();
                        target->values.clear();
                        target->lastWrite = NowFileTime();
                        *changed = true;
                    }
                    return ERROR_SUCCESS;
                }
                if (!whole && !target->children.empty()) return ERROR_ACCESS_DENIED;
                std::vector<std::u16string> up(full.begin(), full.end() - 1);
                Node* parent = FindIn(root, up);
                auto& kids = parent->children;
                for (auto it = kids.begin(); it != kids.end(); ++it) {
                    if (it->get() == target) {
                        kids.erase(it);
                        break;
                    }
                }
                parent->lastWrite = NowFileTime();
                *changed = true;
                return ERROR_SUCCESS;
            });
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
}

}  // namespace

LSTATUS RegDeleteKey(HKEY key, LPCOLESTR subKey) noexcept { return DeleteKey(key, subKey, false); }

LSTATUS RegDeleteTree(HKEY key, LPCOLESTR subKey) noexcept { return DeleteKey(key, subKey, true); }

LSTATUS RegEnumKeyEx(HKEY key, DWORD index, LPOLESTR name, DWORD* cchName, DWORD*, LPOLESTR cls,
                     DWORD* cchClass, FILETIME* lastWrite) noexcept {
    try {
        Store& s = TheStore();
        std::lock_guard guard(s.mutex);
        Node* n;
        if (LSTATUS rc = ReadNode(s, key, &n)) return rc;
        if (index >= n->children.size()) return ERROR_NO_MORE_ITEMS;
        const Node& c = *n->children[index];
        if (LSTATUS rc = CopyName(c.name, name, cchName)) return rc;
        if (cls && cchClass && *cchClass > 0) cls[0] = 0;
        if (cchClass) *cchClass = 0;
        if (lastWrite) {
            lastWrite->dwLowDateTime = DWORD(c.lastWrite & 0xFFFFFFFFu);
            lastWrite->dwHighDateTime = DWORD(c.lastWrite >> 32);
        }
        return ERROR_SUCCESS;
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
}

LSTATUS RegEnumValue(HKEY key, DWORD index, LPOLESTR name, DWORD* cchName, DWORD*, DWORD* type,
                     BYTE* data, DWORD* cbData) noexcept {
    try {
        Store& s = TheStore();
        std::lock_guard guard(s.mutex);
        Node* n;
        if (LSTATUS rc = ReadNode(s, key, &n)) return rc;
        if (index >= n->values.size()) return ERROR_NO_MORE_ITEMS;
        const Value& v = n->values[index];
        LSTATUS rcName = CopyName(v.name, name, cchName);
        if (rcName == ERROR_INVALID_PARAMETER) return rcName;
        LSTATUS rcData = CopyData(v, type, data, cbData);
        if (rcData == ERROR_INVALID_PARAMETER) return rcData;
        return rcName != ERROR_SUCCESS ? rcName : rcData;
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
}

bool RegReadString(HKEY root, std::u16string_view path, std::u16string_view name,
                   std::u16string* out) {
    std::u16string p(path), n(name);
    HKEY k;
    if (RegOpenKeyEx(root, p.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = 0;
    bool ok = RegQueryValueEx(k, n.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
              type == REG_SZ;
    std::vector<BYTE> buf(size);
    if (ok) ok = RegQueryValueEx(k, n.c_str(), nullptr, &type, buf.data(), &size) == ERROR_SUCCESS;
    RegCloseKey(k);
    if (!ok) return false;
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), buf.data(), text.size() * 2);
    // Stored texts normally end in their NUL; one written without it is read whole.
    size_t nul = text.find(u'\0');
    if (nul != text.npos) text.resize(nul);
    *out = std::move(text);
    return true;
}

bool RegWriteString(HKEY root, std::u16string_view path, std::u16string_view name,
                    std::u16string_view value) {
    std::u16string p(path), n(name), v(value);
    HKEY k;
    if (RegCreateKeyEx(root, p.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                       nullptr, &k, nullptr) != ERROR_SUCCESS)
        return false;
    bool ok = RegSetValueEx(k, n.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                            DWORD((v.size() + 1) * 2)) == ERROR_SUCCESS;
    RegCloseKey(k);
    return ok;
}

std::string RegistryStoreDirectory() {
    Store& s = TheStore();
    std::lock_guard guard(s.mutex);
    return Directory(s);
}

void RegistryBeginBatch() noexcept {
    Store& s = TheStore();
    std::lock_guard guard(s.mutex);
    LeaveInheritedBatch(s);
    if (s.batchDepth++ == 0) s.batchOwner = getpid();
    if (!s.exitHook) s.exitHook = std::atexit(SaveHeldAtExit) == 0;
}

LSTATUS RegistryEndBatch() noexcept {
    try {
        Store& s = TheStore();
        std::lock_guard guard(s.mutex);
        LeaveInheritedBatch(s);
        if (s.batchDepth == 0 || --s.batchDepth > 0) return ERROR_SUCCESS;
        return SaveHeld(s);
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
}

CRegistryBatch::CRegistryBatch() noexcept { RegistryBeginBatch(); }

CRegistryBatch::~CRegistryBatch() {
    if (m_open) RegistryEndBatch();
}

LSTATUS CRegistryBatch::Save() noexcept {
    if (!m_open) return ERROR_SUCCESS;
    m_open = false;
    return RegistryEndBatch();
}

#ifdef ORDL_TEST_HOOKS
void RegistryResetForTest() noexcept {
    Store& s = TheStore();
    std::lock_guard guard(s.mutex);
    s.dir.clear();
    for (auto& h : s.hives) h = Hive{};
    s.batchDepth = 0;
    for (int hive = 0; hive < 2; ++hive) {
        s.held[hive].clear();
        s.dirty[hive] = false;
    }
}
#endif
