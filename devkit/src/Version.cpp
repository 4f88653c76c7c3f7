// The version this library was built as: the header's, which the build checks against the project's.
#include "orvelan/Version.h"

extern "C" {

int orvelan_devkit_version(void)
{
    return ORVELAN_DEVKIT_VERSION;
}

const char* orvelan_devkit_version_string(void)
{
    return ORVELAN_DEVKIT_VERSION_STRING;
}

} // extern "C"
