/* The library's version: the one a program was compiled against (macros) and the one it runs with (functions). */
#pragma once

/**
 * \file Version.h
 * \brief Version macros and the run-time version query, for C99 and C++.
 *
 * The promise for 1.x: a program built against 1.y runs with every 1.z where z >= y, without a rebuild. Any change
 * that would break that (a symbol removed, a signature or a record's layout changed, a failure code renumbered) comes
 * with a new major version and a new SONAME (liborvelan-devkit.so.2), so the two install side by side. The exported
 * symbols are checked at every build against the list of the last release (devkit/abi), in which a symbol is only
 * ever added.
 */

#include "Export.h"

/** \brief The major version the program was compiled against; it changes with any break of the ABI. */
#define ORVELAN_DEVKIT_VERSION_MAJOR 1
/** \brief The minor version: new calls or codes, nothing taken away. */
#define ORVELAN_DEVKIT_VERSION_MINOR 1
/** \brief The patch version: fixes only. */
#define ORVELAN_DEVKIT_VERSION_PATCH 0
/** \brief The three as one number that grows with each release: major * 1000000 + minor * 1000 + patch. */
#define ORVELAN_DEVKIT_VERSION                                                                                         \
    (ORVELAN_DEVKIT_VERSION_MAJOR * 1000000 + ORVELAN_DEVKIT_VERSION_MINOR * 1000 + ORVELAN_DEVKIT_VERSION_PATCH)
/** \brief The version as text, "1.1.0". */
#define ORVELAN_DEVKIT_VERSION_STRING "1.1.0"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * \brief The version of the library the program runs with, which may be newer than ORVELAN_DEVKIT_VERSION.
 * \return major * 1000000 + minor * 1000 + patch, as ORVELAN_DEVKIT_VERSION.
 */
ORVELAN_DEVKIT_EXPORT int orvelan_devkit_version(void);

/**
 * \brief The version of the library the program runs with, as text.
 * \return "1.1.0" and so on. Static: never freed, never null.
 */
ORVELAN_DEVKIT_EXPORT const char* orvelan_devkit_version_string(void);

#ifdef __cplusplus
}

namespace orvelan {

/// The version of the library the program runs with.
/// \return As orvelan_devkit_version().
inline int libraryVersion()
{
    return orvelan_devkit_version();
}

/// The version of the library the program runs with, as text.
/// \return As orvelan_devkit_version_string().
inline const char* libraryVersionText()
{
    return orvelan_devkit_version_string();
}

} // namespace orvelan
#endif
