// The example projects the build writes beside the program: each opens, and each has a project
// id of its own (handhelds and pathway files tell projects apart by it).
#include "core/QuartoProject.h"
#include "tests/support/ProjectPtr.h"

#include <QDir>

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(ExampleProjectsTest, EachHasItsOwnProjectId) {
    const QDir folder(QStringLiteral(ORDL_EXAMPLES_DIR));
    const QStringList files = folder.entryList({QStringLiteral("*.orp")}, QDir::Files);
    ASSERT_GE(files.size(), 4) << folder.path().toStdString();
    std::set<uint32_t> ids;
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        ProjectPtr project{new CQuartoProject()};
        ASSERT_TRUE(project->Open(folder.filePath(file)));
        EXPECT_NE(project->GetProjectId(), 0u);
        EXPECT_TRUE(ids.insert(project->GetProjectId()).second) << "an id another example has";
    }
}

}  // namespace
