// The file attachment value lives in the shared runtime, so that the
// plug-ins read and build it with the same code as the program.
#pragma once

#include "platform/com/FileBlob.h"
