# Sanitizer builds for scripts/sanitize. AURALUMEN_SANITIZE instruments our code (the framework's
# modules, which are compiled into our targets, as AuralumenFramework.cmake says):
#   address - AddressSanitizer (with LeakSanitizer) and UndefinedBehaviorSanitizer
#   thread  - ThreadSanitizer
# Empty (the default) leaves the normal build's flags untouched.
set(AURALUMEN_SANITIZE "" CACHE STRING "Sanitizers for the whole build: empty, address or thread")
set_property(CACHE AURALUMEN_SANITIZE PROPERTY STRINGS "" address thread)

if(AURALUMEN_SANITIZE STREQUAL "address")
    # UBSan findings stay recoverable at compile time so that a suppression file can name them;
    # UBSAN_OPTIONS=halt_on_error=1 makes every unsuppressed one fail its test. Conversions of
    # NaN or out-of-range floats to integers are not part of "undefined" in GCC; audio and
    # picture code is full of them, so they are checked too.
    set(AURALUMEN_SANITIZER_FLAGS -fsanitize=address,undefined,float-cast-overflow)
elseif(AURALUMEN_SANITIZE STREQUAL "thread")
    set(AURALUMEN_SANITIZER_FLAGS -fsanitize=thread)
    # ThreadSanitizer does not model std::atomic_thread_fence and the compiler warns at each one.
    # Our fences order relaxed atomics (the analyser's snapshot) or a copy out of memory that
    # another process writes (the Spout receiver); neither is anything TSan could check.
    set(AURALUMEN_SANITIZER_COMPILE_FLAGS -Wno-tsan)
elseif(NOT AURALUMEN_SANITIZE STREQUAL "")
    message(FATAL_ERROR "AURALUMEN_SANITIZE must be empty, address or thread (not '${AURALUMEN_SANITIZE}')")
endif()

if(AURALUMEN_SANITIZER_FLAGS)
    # Whole call stacks in reports, also through optimised frames; line tables are all that a
    # report needs of the debug information, and -O1 is what the sanitizers are tuned for.
    add_compile_options(${AURALUMEN_SANITIZER_FLAGS} ${AURALUMEN_SANITIZER_COMPILE_FLAGS} -fno-omit-frame-pointer -O1 -g1)
    add_link_options(${AURALUMEN_SANITIZER_FLAGS})
endif()
