// Symbol visibility for the shared library: everything is hidden by default
// and the public API is marked with ZEB_API.
#pragma once

#if defined(_WIN32)
#define ZEB_API __declspec(dllexport)
#else
#define ZEB_API __attribute__((visibility("default")))
#endif
