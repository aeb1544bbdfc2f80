// Lock annotations for clang's thread-safety analysis (-Wthread-safety): the compiler, not a
// comment, checks which lock a function needs and which data a lock guards. Other compilers
// see nothing.
#pragma once

#if defined(__clang__)
#define PLAT_TSA(x) __attribute__((x))
#else
#define PLAT_TSA(x)
#endif

#define CAPABILITY(x) PLAT_TSA(capability(x))
#define SCOPED_CAPABILITY PLAT_TSA(scoped_lockable)
#define GUARDED_BY(x) PLAT_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) PLAT_TSA(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) PLAT_TSA(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) PLAT_TSA(acquired_after(__VA_ARGS__))
#define REQUIRES(...) PLAT_TSA(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) PLAT_TSA(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) PLAT_TSA(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) PLAT_TSA(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) PLAT_TSA(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) PLAT_TSA(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) PLAT_TSA(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) PLAT_TSA(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) PLAT_TSA(try_acquire_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) PLAT_TSA(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) PLAT_TSA(assert_capability(x))
#define RETURN_CAPABILITY(x) PLAT_TSA(lock_returned(x))
// For a function whose locking the analysis cannot follow; every use says why.
#define NO_THREAD_SAFETY_ANALYSIS PLAT_TSA(no_thread_safety_analysis)
