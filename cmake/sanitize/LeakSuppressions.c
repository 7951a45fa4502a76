// Linked into every executable of a sanitizer build; LeakSanitizer asks for this list at the end of
// the process.
//
// Qt's HTTP runs on a network thread of its own, and its TLS backend makes OpenSSL create per-thread
// state there (the thread's random generators). OpenSSL frees that state as the thread ends, but the
// toolkit lets the process end once the thread has said it finished, before those last steps have run,
// so the leak check can find the state unfreed now and then. Our code never calls OpenSSL itself, and a
// leaked socket or reply of ours is still reported through the toolkit's own allocations; only memory
// that OpenSSL alone allocated and alone holds is passed over.
const char* __lsan_default_suppressions(void);

const char* __lsan_default_suppressions(void)
{
    return "leak:libcrypto.so\n";
}
