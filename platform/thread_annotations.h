// Annotations for the compiler's thread-safety analysis: which mutex guards a
// member, which functions need a mutex held, take it or release it. Under
// clang with -Wthread-safety the analysis checks them at every call; other
// compilers see nothing. The annotated mutex types are in platform/mutex.h.
// Header only; no threads of its own.
#pragma once

#if defined(__clang__)
#define ORN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ORN_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (a mutex), or an object that holds one for its life.
#define ORN_CAPABILITY(name) ORN_THREAD_ANNOTATION(capability(name))
#define ORN_SCOPED_CAPABILITY ORN_THREAD_ANNOTATION(scoped_lockable)

// A member read or written only with the mutex held; a pointer member whose
// target is.
#define ORN_GUARDED_BY(mutex) ORN_THREAD_ANNOTATION(guarded_by(mutex))
#define ORN_PT_GUARDED_BY(mutex) ORN_THREAD_ANNOTATION(pt_guarded_by(mutex))

// The caller holds the mutexes (exclusively, or at least shared).
#define ORN_REQUIRES(...) ORN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ORN_REQUIRES_SHARED(...) ORN_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))

// The function takes, or releases, the mutexes (none named: `this`).
#define ORN_ACQUIRE(...) ORN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ORN_ACQUIRE_SHARED(...) ORN_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define ORN_RELEASE(...) ORN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ORN_RELEASE_SHARED(...) ORN_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define ORN_TRY_ACQUIRE(...) ORN_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// The caller must not hold the mutexes: the function takes them itself.
#define ORN_EXCLUDES(...) ORN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// The function returns a reference to this mutex.
#define ORN_RETURN_CAPABILITY(mutex) ORN_THREAD_ANNOTATION(lock_returned(mutex))

// The analysis skips the function; say why beside it.
#define ORN_NO_THREAD_SAFETY_ANALYSIS ORN_THREAD_ANNOTATION(no_thread_safety_analysis)
