// A project file at format version v with one page holding one point of type
// code, whose own record writeRecord writes after the base record: the base
// record has unique id 0x05060708, Name "P", Caption "Cap", Bold, Visible on
// Page and Include in Data Store set (each field where v has it).
#pragma once

#include "core/BasePoint.h"
#include "core/QuartoProject.h"
#include "platform/mfc/Archive.h"
#include "platform/mfc/File.h"

#include <QString>

#include <algorithm>
#include <functional>
#include <vector>

using PointRecordWriter = std::function<void(CArchive&)>;

inline std::vector<BYTE> FileWithPoint(int32_t v, int32_t code,
                                       const PointRecordWriter& writeRecord) {
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        ar << QString("Hollenby") << v << uint32_t(0x01020304);
        for (int i = 0; i < 5; ++i) ar << QString();
        if (v > 8) ar << QString();
        ar << uint32_t(0) << uint32_t(0);
        if (v > 15) ar << uint32_t(1);
        if (v > 14) ar << uint32_t(0);
        if (v > 1) ar << int32_t(0) << int32_t(0);
        if (v > 28) ar << int32_t(0);
        if (v > 19) ar << QString();
        if (v > 16) {
            ar << uint32_t(0xFFFFFF) << uint32_t(0) << uint32_t(0);
            ar << QString("Tahoma") << int32_t(12) << QString("Tahoma") << int32_t(19);
            ar << uint32_t(0) << uint32_t(0);
        }
        ar.WriteCount(1);
        if (v > 2) ar << uint32_t(7);
        ar << QString("Page") << QString() << QString();
        if (v > 25) ar << int32_t(1);
        ar.WriteCount(1);
        ar << code;
        if (v > 7) ar << uint32_t(0x05060708);
        ar << QString("P") << QString("Cap") << QString() << int32_t(1);
        if (v > 5) ar << int32_t(0);
        if (v > 7) ar << int32_t(1) << int32_t(1);
        if (v > 21) ar << int32_t(0);
        ar << QString();
        writeRecord(ar);
        ar.Close();
    }
    return file.Data();
}

// The bytes a point's own record adds after its base record.
inline std::vector<BYTE> OwnRecordBytes(CBasePoint* point) {
    CMemFile base, whole;
    {
        CArchive ar(&base, CArchive::store);
        point->CBasePoint::Serialize(ar);
        ar.Close();
    }
    {
        CArchive ar(&whole, CArchive::store);
        point->Serialize(ar);
        ar.Close();
    }
    const std::vector<BYTE>& all = whole.Data();
    size_t skip = std::min(all.size(), base.Data().size());
    return std::vector<BYTE>(all.begin() + std::ptrdiff_t(skip), all.end());
}

// A whole project file in memory: written from a project, read into one.
inline std::vector<BYTE> ProjectBytes(CQuartoProject* project) {
    CMemFile file;
    CArchive ar(&file, CArchive::store);
    project->Serialize(ar);
    ar.Close();
    return file.Data();
}
inline void LoadProjectBytes(CQuartoProject* project, const std::vector<BYTE>& bytes) {
    CMemFile file(bytes.data(), bytes.size());
    CArchive ar(&file, CArchive::load);
    project->Serialize(ar);
}
