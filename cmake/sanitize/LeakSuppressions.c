// Linked into every executable of a sanitizer build; LeakSanitizer asks for this list at the end of
// the process.
//
// Qt's HTTP runs on a network thread of its own, and its TLS backend makes OpenSSL create per-thread
// state there (the thread's random generators). OpenSSL frees that state as the thread ends, but the
// toolkit lets the process end once the thread has said it finished, before those last steps have run,
// so the leak check can find the state unfreed now and then. Its stacks end in OpenSSL's allocator (the
// unwinder cannot walk further through the system's libcrypto), so nothing narrower than the library
// tells that state apart. A leaked socket or reply of ours is still reported through the toolkit's own
// allocations; what is passed over is memory that OpenSSL alone allocated, and that includes the
// contexts and keys our own cipher, signature and digest code asks of it: those are held by owners
// that free them (std::unique_ptr with OpenSSL's free functions), since this check no longer would.
const char* __lsan_default_suppressions(void);

const char* __lsan_default_suppressions(void)
{
    return "leak:libcrypto.so\n";
}
