// Test hooks of the kernel, for its tests and its self-test: never set in a normal run.
#pragma once

// Test hook: when set, ExitProcess calls it with the exit code and returns to the guest.
extern void (*svc_test_exit_hook)(int code);

// Test hooks of the condition wait: with kern_test_cv_old_order the lock is released before the
// key is published (the order that loses wake-ups); kern_test_cv_hook runs right after the
// lock was handed on, under the kernel lock.
extern int kern_test_cv_old_order;
extern void (*kern_test_cv_hook)(void);
