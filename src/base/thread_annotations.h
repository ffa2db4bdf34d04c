// The lock rules of the program, written where clang's thread-safety analysis checks them: a member
// GUARDED_BY a mutex is read and written only with that mutex held, a function that REQUIRES it is
// called only by a holder, and one that EXCLUDES it never by one. Other compilers see empty macros.
#pragma once

#if defined(__clang__)
#define VESK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VESK_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks (the name shows in the compiler's messages).
#define CAPABILITY(name) VESK_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock from construction to destruction.
#define SCOPED_CAPABILITY VESK_THREAD_ANNOTATION(scoped_lockable)
// A member read and written only under the lock.
#define GUARDED_BY(lock) VESK_THREAD_ANNOTATION(guarded_by(lock))
// A pointer whose target is read and written only under the lock (the pointer itself is not).
#define PT_GUARDED_BY(lock) VESK_THREAD_ANNOTATION(pt_guarded_by(lock))
// The lock order: this lock is taken only after (or before) the named ones.
#define ACQUIRED_AFTER(...) VESK_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) VESK_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
// The caller holds the lock (and still holds it on return).
#define REQUIRES(...) VESK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The function takes the lock and returns holding it.
#define ACQUIRE(...) VESK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function releases a lock the caller held.
#define RELEASE(...) VESK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The function takes the lock when it returns `result`.
#define TRY_ACQUIRE(...) VESK_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The caller does not hold the lock (the function takes it itself).
#define EXCLUDES(...) VESK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// Tells the analysis the lock is held here, checked at run time by the function.
#define ASSERT_CAPABILITY(lock) VESK_THREAD_ANNOTATION(assert_capability(lock))
// The function returns a reference to the named lock.
#define RETURN_CAPABILITY(lock) VESK_THREAD_ANNOTATION(lock_returned(lock))
// Leaves a function out of the analysis. Every use says in a comment why its accesses are sound.
#define NO_THREAD_SAFETY_ANALYSIS VESK_THREAD_ANNOTATION(no_thread_safety_analysis)
