// A session database whose files fail on demand: the n-th write, length
// change or sync of any file it opened throws as a full disk would.
#pragma once

#include "core/SessionDatabase.h"
#include "platform/mfc/File.h"

#include <memory>

struct FaultCounter {
    int armAt = 0;  // 0: never
    int seen = 0;
    bool fired = false;
};

class FaultFile : public CFile {
public:
    explicit FaultFile(FaultCounter* c) : m_c(c) {}
    void Write(const void* b, UINT n) override {
        Tick();
        CFile::Write(b, n);
    }
    void SetLength(ULONGLONG n) override {
        Tick();
        CFile::SetLength(n);
    }
    void Flush() override {
        Tick();
        CFile::Flush();
    }

private:
    void Tick() {
        if (m_c->armAt && ++m_c->seen == m_c->armAt) {
            m_c->fired = true;
            throw CFileException(CFileException::diskFull);
        }
    }
    FaultCounter* m_c;
};

class FaultDatabase : public CSessionDatabase {
public:
    FaultDatabase(CQuartoProject* p, FaultCounter* c) : CSessionDatabase(p), m_c(c) {}

protected:
    std::unique_ptr<CFile> NewFile() override { return std::make_unique<FaultFile>(m_c); }

private:
    FaultCounter* m_c;
};
