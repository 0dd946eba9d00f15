#include "form1setup.h"

#include "launcher.h"

#include <cstdio>
#include <cstdlib>

void Halt(int exitCode) {
    // The commands close every file they write before they return; only the C streams may
    // still hold something.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

void OpenDocumentOrFail(const std::string& document) {
    OpenOrExplain(document, "", "", 0);
}
