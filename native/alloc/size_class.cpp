/*
 * Exports the inline size-class rule to C callers.
 */
#include "alloc/size_class.h"

extern "C" size_t c_ap_size_class(size_t capacity) { return velmora::alloc::size_class_of(capacity); }
