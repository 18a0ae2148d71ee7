// Minimal stand-in for the base package's string-pool module: pools of
// interned strings kept in an istr_map (open addressing over its fixed slot
// table, texts stored through the map's own allocator protocol).
#include "ostrin/intern_string/intern_string_pool.h"

#include "alloc/shm_window.h"
#include "pyapi/capi_table.h"
#include "pyapi/module_init.h"
#include "pyapi/ref.h"

#include <cerrno>
#include <cstring>

namespace {

using py::Ref;

// One slot of a map's table (32 bytes).
struct Slot {
    uint64_t hash; // 0 = empty
    char *text;
    uint64_t length;
    uint64_t reserved;
};
static_assert(sizeof(Slot) == ISTR_SLOT_SIZE);

uint64_t text_hash(const char *text, size_t length) {
    uint64_t h = 1469598103934665603ull; // FNV-1a
    for (size_t i = 0; i < length; ++i) h = (h ^ static_cast<unsigned char>(text[i])) * 1099511628211ull;
    return h | 1; // never 0, the empty mark
}

class MapLock {
public:
    MapLock(istr_map *map, bool take) : map_(take ? map : nullptr) {
        if (map_) EnterCriticalSection(&map_->lock);
    }
    ~MapLock() {
        if (map_) LeaveCriticalSection(&map_->lock);
    }
    MapLock(const MapLock &) = delete;
    MapLock &operator=(const MapLock &) = delete;

private:
    istr_map *map_;
};

// Readies the map for a lookup: a map in shared pages may hold texts in pages
// that other processes added since this one last looked, and those are mapped
// here first. The map's lock is held. False with MemoryError set when they
// cannot be mapped.
bool see_every_page(istr_map *map) {
    const allocator_protocol *header = c_ap_protocol_from_ptr(map);
    if (!header->with_shm) return true;
    CRITICAL_SECTION *lock = header->with_lock && header->shm_ctx != nullptr ? &header->shm_ctx->lock : nullptr;
    if (c_shm_sync(header->shm_allocator, lock) == 0) return true;
    PyErr_Format(PyExc_MemoryError, "cannot map the pages of the shared string pool: %s", std::strerror(errno));
    return false;
}

// MemoryError for a text the map's protocol refused; null. A shared map that
// cannot grow for a reason of its own says which: its window is full (with
// the window's size and how to make it larger), or every name of its next
// page is taken (with the names and what to remove).
PyObject *text_refused(const allocator_protocol *protocol) {
    char text[1024];
    if (c_shm_refusal(protocol, text, sizeof text)) {
        PyErr_SetString(PyExc_MemoryError, text);
        return nullptr;
    }
    return PyErr_NoMemory();
}

// The slot holding `text`, or the empty slot where it belongs; null when the
// table is full and the text is not in it.
Slot *find_slot(istr_map *map, const char *text, size_t length, uint64_t hash) {
    auto *slots = static_cast<Slot *>(map->table);
    for (uint64_t probe = 0; probe < map->capacity; ++probe) {
        Slot *slot = &slots[(hash + probe) % map->capacity];
        if (slot->hash == 0) return slot;
        if (slot->hash == hash && slot->length == length && std::memcmp(slot->text, text, length) == 0) return slot;
    }
    return nullptr;
}

extern PyTypeObject InternStringPool_Type;
extern PyTypeObject InternString_Type;

PyObject *new_intern_string(PyObject *pool, const Slot *slot) {
    auto *self = PyObject_New(InternStringObject, &InternString_Type);
    if (self == nullptr) return nullptr;
    self->pool = Py_NewRef(pool);
    self->text = slot->text;
    self->length = static_cast<Py_ssize_t>(slot->length);
    return reinterpret_cast<PyObject *>(self);
}

// ---- InternStringPool ----

PyObject *pool_c_from_map(istr_map *map, const int *optional_with_lock);
InternStringPoolVtable pool_vtable = {pool_c_from_map};

PyObject *pool_c_from_map(istr_map *map, const int *optional_with_lock) {
    if (map == nullptr || map->table == nullptr) {
        PyErr_SetString(PyExc_ValueError, "InternStringPool needs an initialised string map");
        return nullptr;
    }
    auto *self = PyObject_New(InternStringPoolObject, &InternStringPool_Type);
    if (self == nullptr) return nullptr;
    self->vtable = &pool_vtable;
    self->map = map;
    self->with_lock = optional_with_lock ? *optional_with_lock : 0;
    return reinterpret_cast<PyObject *>(self);
}

void pool_dealloc(PyObject *self) { PyObject_Free(self); } // the map lives as long as the process

PyObject *pool_istr(PyObject *self, PyObject *arg) {
    if (!PyUnicode_Check(arg)) {
        PyErr_Format(PyExc_TypeError, "Argument 'text' has incorrect type (expected str, got %.200s)",
                     Py_TYPE(arg)->tp_name);
        return nullptr;
    }
    Py_ssize_t length = 0;
    const char *text = PyUnicode_AsUTF8AndSize(arg, &length);
    if (text == nullptr) return nullptr;
    auto *pool = reinterpret_cast<InternStringPoolObject *>(self);
    uint64_t hash = text_hash(text, static_cast<size_t>(length));

    MapLock guard(pool->map, pool->with_lock);
    if (!see_every_page(pool->map)) return nullptr;
    Slot *slot = find_slot(pool->map, text, static_cast<size_t>(length), hash);
    if (slot == nullptr) {
        PyErr_SetString(PyExc_MemoryError, "intern string pool is full");
        return nullptr;
    }
    if (slot->hash == 0) {
        auto *copy = static_cast<char *>(
            c_ap_request(static_cast<size_t>(length) + 1, c_ap_protocol_from_ptr(pool->map)));
        if (copy == nullptr) return text_refused(c_ap_protocol_from_ptr(pool->map));
        std::memcpy(copy, text, static_cast<size_t>(length));
        slot->text = copy;
        slot->length = static_cast<uint64_t>(length);
        slot->hash = hash;
        ++pool->map->pool_words[0]; // interned count
    }
    return new_intern_string(self, slot);
}

Py_ssize_t pool_len(PyObject *self) {
    auto *pool = reinterpret_cast<InternStringPoolObject *>(self);
    return static_cast<Py_ssize_t>(pool->map->pool_words[0]);
}

int pool_contains(PyObject *self, PyObject *item) {
    if (!PyUnicode_Check(item)) return 0;
    Py_ssize_t length = 0;
    const char *text = PyUnicode_AsUTF8AndSize(item, &length);
    if (text == nullptr) return -1;
    auto *pool = reinterpret_cast<InternStringPoolObject *>(self);
    MapLock guard(pool->map, pool->with_lock);
    if (!see_every_page(pool->map)) return -1;
    Slot *slot = find_slot(pool->map, text, static_cast<size_t>(length), text_hash(text, static_cast<size_t>(length)));
    return slot != nullptr && slot->hash != 0;
}

PyObject *pool_get_address(PyObject *self, void *) {
    return PyLong_FromVoidPtr(reinterpret_cast<InternStringPoolObject *>(self)->map);
}

PyObject *pool_get_capacity(PyObject *self, void *) {
    return PyLong_FromUnsignedLongLong(reinterpret_cast<InternStringPoolObject *>(self)->map->capacity);
}

PyMethodDef pool_methods[] = {
    {"istr", pool_istr, METH_O, "InternStringPool.istr(self, str text) -> InternString"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef pool_getset[] = {
    {"address", pool_get_address, nullptr, "Address of the string map.", nullptr},
    {"capacity", pool_get_capacity, nullptr, "Slots in the string map.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PySequenceMethods pool_as_sequence = {
    .sq_length = pool_len,
    .sq_contains = pool_contains,
};

PyTypeObject InternStringPool_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "ostrin.intern_string.lexhold.InternStringPool",
    .tp_basicsize = sizeof(InternStringPoolObject),
    .tp_dealloc = pool_dealloc,
    .tp_as_sequence = &pool_as_sequence,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "A pool of interned strings over a string map.",
    .tp_methods = pool_methods,
    .tp_getset = pool_getset,
};

// ---- InternString ----

void istr_dealloc(PyObject *self) {
    Ref pool = Ref::steal(reinterpret_cast<InternStringObject *>(self)->pool);
    PyObject_Free(self);
}

PyObject *istr_str(PyObject *self) {
    auto *s = reinterpret_cast<InternStringObject *>(self);
    return PyUnicode_DecodeUTF8(s->text, s->length, "strict");
}

PyObject *istr_repr(PyObject *self) {
    Ref text = Ref::steal(istr_str(self));
    if (!text) return nullptr;
    return PyUnicode_FromFormat("InternString(%R)", text.get());
}

Py_hash_t istr_hash(PyObject *self) {
    Ref text = Ref::steal(istr_str(self));
    return text ? PyObject_Hash(text.get()) : -1;
}

PyObject *istr_richcompare(PyObject *self, PyObject *other, int op) {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    bool equal;
    if (PyObject_TypeCheck(other, &InternString_Type)) {
        auto *a = reinterpret_cast<InternStringObject *>(self);
        auto *b = reinterpret_cast<InternStringObject *>(other);
        equal = a->length == b->length && std::memcmp(a->text, b->text, static_cast<size_t>(a->length)) == 0;
    } else if (PyUnicode_Check(other)) {
        Ref text = Ref::steal(istr_str(self));
        if (!text) return nullptr;
        int cmp = PyObject_RichCompareBool(text.get(), other, Py_EQ);
        if (cmp < 0) return nullptr;
        equal = cmp == 1;
    } else {
        Py_RETURN_NOTIMPLEMENTED;
    }
    return PyBool_FromLong((op == Py_EQ) == equal);
}

PyObject *istr_get_string(PyObject *self, void *) { return istr_str(self); }

PyObject *istr_get_address(PyObject *self, void *) {
    return PyLong_FromVoidPtr(const_cast<char *>(reinterpret_cast<InternStringObject *>(self)->text));
}

PyGetSetDef istr_getset[] = {
    {"string", istr_get_string, nullptr, "The interned text.", nullptr},
    {"address", istr_get_address, nullptr, "Address of the interned text.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject InternString_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "ostrin.intern_string.lexhold.InternString",
    .tp_basicsize = sizeof(InternStringObject),
    .tp_dealloc = istr_dealloc,
    .tp_repr = istr_repr,
    .tp_hash = istr_hash,
    .tp_str = istr_str,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "A string interned in a pool.",
    .tp_richcompare = istr_richcompare,
    .tp_getset = istr_getset,
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "ostrin.intern_string.lexhold", "Minimal stand-in string-pool module.", -1,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

bool start_up(PyObject *module) {
    return py::add_type(module, &InternStringPool_Type, &pool_vtable, INTERN_STRING_POOL_VTABLE_TEXT) &&
           py::add_type(module, &InternString_Type);
}

// The module keeps no state: its classes are static types and its pools'
// maps belong to whoever made them. A failed import has nothing to let go of.
void clear_state() {}

} // namespace

PyMODINIT_FUNC PyInit_lexhold() noexcept { return py::init_module(module_def, start_up, clear_state); }
