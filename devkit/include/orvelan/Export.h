// What the shared library exports: the API and nothing else; its internals stay hidden.
#pragma once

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
