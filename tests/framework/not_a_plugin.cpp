// A library without the plug-in exports.
#if defined(_WIN32)
extern "C" __declspec(dllexport) int somethingElse() { return 1; }
#else
extern "C" __attribute__((visibility("default"))) int somethingElse() { return 1; }
#endif
