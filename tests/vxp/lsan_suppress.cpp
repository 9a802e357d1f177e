// Blocks handed to putenv belong to the environment and are never freed;
// they become unreachable when a test sets or removes the variable again.
// The leak checker reads these suppressions when the build uses it.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:bkset_env\nleak:put_assignment\n";
}
