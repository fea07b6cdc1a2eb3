// Symbols of the host runtime library (the contracts' helpers and the
// reference platform). On ELF targets they keep default visibility so that a
// plug-in built with hidden visibility still links to them; on Windows the
// runtime DLL exports everything and callers import it automatically.
//
// Nothing to implement: export macros only.
#pragma once

#if defined(_WIN32)
#define VORN_API
#else
#define VORN_API __attribute__((visibility("default")))
#endif
