// Symbol visibility for the file library: everything is hidden by default
// and its public API is marked with ZEBIO_API.
#pragma once

#define ZEBIO_API __attribute__((visibility("default")))
