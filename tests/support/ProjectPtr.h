// A project held the way its owner holds it: detached (so that scripts still
// holding it get E_UNEXPECTED), then released, when the pointer goes.
#pragma once

#include "core/QuartoProject.h"

#include <memory>

struct ProjectDeleter {
    void operator()(CQuartoProject* p) const {
        p->Detach();
        p->ExternalRelease();
    }
};
using ProjectPtr = std::unique_ptr<CQuartoProject, ProjectDeleter>;
