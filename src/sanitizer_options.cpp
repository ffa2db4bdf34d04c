// The options every program of the address-sanitizer build starts with; ASAN_OPTIONS adds to them.
// That build makes undefined behaviour trap (an illegal instruction) rather than call the runtime:
// handled, the trap is reported with its stack and the source line, as any other finding is.
//
// The runtime's record of thread-local storage allocated on demand (libcurl and its TLS libraries,
// opened on the first request) is off: it noted a bogus range for one of those libraries (the main
// thread's "DTLS 4 at 0x453-0x1000001555"), and the leak checker's scan of it at exit crashed
// ("Tracer caught signal 11") after the program had done its work, in every run of a
// `vesk -p --continue` whose build laid the binary out that way. The checker still reaches that
// storage: glibc allocates it with malloc and points to it from the thread's vector, which it scans.
extern "C" const char* __asan_default_options() {
    return "handle_sigill=1:intercept_tls_get_addr=0";
}
