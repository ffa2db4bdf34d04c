// The options every program of the address-sanitizer build starts with; ASAN_OPTIONS adds to them.
// That build makes undefined behaviour trap (an illegal instruction) rather than call the runtime:
// handled, the trap is reported with its stack and the source line, as any other finding is.
extern "C" const char* __asan_default_options() {
    return "handle_sigill=1";
}
