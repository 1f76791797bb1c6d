// Symbols that cross a library border: exported entry points and the exception
// records that one library throws and another catches.
#pragma once

#define RUX_EXPORT __attribute__((visibility("default")))
#define RUX_EXTERN_C extern "C" RUX_EXPORT
