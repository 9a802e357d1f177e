// The leak checker's suppressions for the conversion suites: the boot's
// environment blocks (as tests/vxp/lsan_suppress.cpp), and what the
// embedded interpreter, the extension modules it imports (numpy's under
// pandas) and the libraries they load keep until the process ends (the
// interpreter is never finalised).
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:bkset_env\nleak:put_assignment\nleak:libpython3\nleak:/usr/lib/python3/dist-packages/\n"
           "leak:libcrypto.so\n";
}
