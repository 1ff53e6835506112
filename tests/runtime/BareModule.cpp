// A shared object without any of the plug-in exports: the runtime must refuse
// to take classes from it.
extern "C" __attribute__((visibility("default"))) int ordl_bare_module_marker() { return 1; }
