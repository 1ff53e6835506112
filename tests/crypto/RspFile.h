// Reader for the NIST CAVP response files (.rsp) used as known-answer data.
//
//   file    := { line }
//   line    := "#" comment | "[" section "]" | name " = " value | blank
// A blank line ends a record; a record belongs to the last section seen
// ("ENCRYPT", "DECRYPT", "L = 20"). Files may end their lines with CR LF.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rsp {

struct Record {
    std::string section;
    std::map<std::string, std::string> fields;
    int line = 0;  // where the record starts, for failure messages

    bool Has(const std::string& name) const { return fields.count(name) != 0; }
    const std::string& Get(const std::string& name) const { return fields.at(name); }
};

inline std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Answers no value when the file cannot be opened.
inline std::optional<std::vector<Record>> Read(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::vector<Record> records;
    std::string section;
    Record current;
    std::string raw;
    int lineNo = 0;
    auto flush = [&] {
        if (!current.fields.empty()) records.push_back(current);
        current = Record{};
    };
    while (std::getline(in, raw)) {
        ++lineNo;
        std::string line = Trim(raw);
        if (line.empty()) {
            flush();
            continue;
        }
        if (line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            flush();
            section = Trim(line.substr(1, line.size() - 2));
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (current.fields.empty()) {
            current.section = section;
            current.line = lineNo;
        }
        current.fields[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
    }
    flush();
    return records;
}

// Hex digits to bytes; an odd count or a non-hex digit answers no value.
inline std::optional<std::vector<uint8_t>> Hex(const std::string& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<uint8_t> out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = nibble(text[i]);
        int lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return out;
}

// The folder of Debian's python3-cryptography-vectors (or ORDL_CRYPTO_VECTORS
// when set), found at run time; empty when it is not installed.
inline std::filesystem::path VectorsFolder() {
    namespace fs = std::filesystem;
    auto usable = [](const fs::path& p) {
        std::error_code ec;
        return fs::is_directory(p / "ciphers" / "AES" / "ECB", ec) &&
               fs::is_directory(p / "hashes" / "SHA1", ec);
    };
    if (const char* env = std::getenv("ORDL_CRYPTO_VECTORS"); env && *env)
        return usable(env) ? fs::path(env) : fs::path();
    std::vector<fs::path> candidates = {"/usr/lib/python3/dist-packages/cryptography_vectors"};
    for (const char* root : {"/usr/lib", "/usr/local/lib"}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("python3", 0) != 0) continue;
            for (const char* sub : {"dist-packages", "site-packages"})
                candidates.push_back(entry.path() / sub / "cryptography_vectors");
        }
    }
    for (const auto& c : candidates)
        if (usable(c)) return c;
    return {};
}

}  // namespace rsp
