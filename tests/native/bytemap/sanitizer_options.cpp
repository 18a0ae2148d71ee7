// Under AddressSanitizer an allocation beyond its limits aborts by default;
// the map's out-of-memory paths are tested, so let calloc return null.
// Exported so the sanitizer runtime finds it despite hidden visibility.
extern "C" __attribute__((visibility("default"))) const char *__asan_default_options() {
    return "allocator_may_return_null=1";
}
