// Thread sanitizer builds only: what it must not report as ours. SDL loads the sound server's
// client libraries for audio output; they are not instrumented and synchronise their own threads
// in code the sanitizer does not see, so it takes their hand-offs for races and their locks for
// misuse. Suppressions from TSAN_OPTIONS add to these.
#if KZV_TSAN
extern "C" const char *__tsan_default_suppressions() {
  return "race:libpulse\n"
         "mutex:libpulse\n"
         "deadlock:libpulse\n"
         "race:libasound\n"
         "mutex:libasound\n"
         "deadlock:libasound\n";
}
#endif
