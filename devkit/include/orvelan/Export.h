// What the shared library exports: the API and nothing else; its internals stay hidden.
#pragma once

/**
 * \file Export.h
 * \brief The export macro of the shared library.
 */

/**
 * \def ORVELAN_DEVKIT_EXPORT
 * \brief Marks a class or function as part of the library's API: exported from the shared library (or imported
 *        from it on Windows). Defined empty when ORVELAN_DEVKIT_STATIC is defined, for a program that links the
 *        library's sources into itself.
 */

// ORVELAN_DEVKIT_STATIC: linked into the program itself (the in-tree tests' archive), nothing to import or export.
#if defined(ORVELAN_DEVKIT_STATIC)
#define ORVELAN_DEVKIT_EXPORT
#elif defined(_WIN32)
#if defined(ORVELAN_DEVKIT_BUILDING)
#define ORVELAN_DEVKIT_EXPORT __declspec(dllexport)
#else
#define ORVELAN_DEVKIT_EXPORT __declspec(dllimport)
#endif
#else
#define ORVELAN_DEVKIT_EXPORT __attribute__((visibility("default")))
#endif
