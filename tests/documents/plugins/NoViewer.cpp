// A shared library without the viewer entry point: loading it as a viewer must be refused.
extern "C" __attribute__((visibility("default"))) int NotAViewer() {
    return 42;
}
