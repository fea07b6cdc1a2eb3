// What the engine's per-thread caches of freed memory (field objects, record
// chunks) need to know of the build they are in.
#pragma once

// 1 under the address sanitizer, which must see memory freed or poisoned to
// catch a use after the last Release; else 0.
#if defined(__SANITIZE_ADDRESS__)
#define VORN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef VORN_ADDRESS_SANITIZER
#define VORN_ADDRESS_SANITIZER 0
#endif

// One thread-local access per operation: in a shared library each costs a
// call unless the model says otherwise.
#if defined(__GNUC__) && !defined(_WIN32)
#define VORN_TLS_MODEL __attribute__((tls_model("initial-exec")))
#else
#define VORN_TLS_MODEL
#endif
