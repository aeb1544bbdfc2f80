// The upscaling and latency bridge of one GPU vendor exists only on another operating system;
// here it is never loaded, so there is never anything to shut down.
void sl_shim_shutdown(void) {}
