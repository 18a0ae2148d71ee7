// Owned references to Python objects.
//
// `Ref` owns exactly one reference and gives it back when it goes out of
// scope, so error paths need no manual cleanup. Every transfer of ownership
// is spelled out at the call site:
//
//     Ref text = Ref::steal(PyUnicode_FromString("x"));   // takes a new reference
//     Ref same = Ref::borrow(borrowed_item);               // adds a reference
//     if (!text) return nullptr;                           // creation failed
//     return text.release();                               // hands the reference on
//
// Raw Py_DECREF appears nowhere else in the tree. A borrowed object handed
// on as a new reference is `Py_NewRef(obj)` (`Py_XNewRef` where it may be
// null), never an increment by hand or `Ref::borrow(obj).release()`.
#pragma once

#include <Python.h>

#include <concepts>
#include <type_traits>
#include <utility>

namespace py {

class Ref {
public:
    Ref() noexcept = default;
    Ref(const Ref &other) noexcept : obj_(other.obj_) { Py_XINCREF(obj_); }
    Ref(Ref &&other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    ~Ref() { Py_XDECREF(obj_); }

    Ref &operator=(Ref other) noexcept {
        std::swap(obj_, other.obj_);
        return *this;
    }

    // Takes over a new reference (a null one stays null: the call failed).
    static Ref steal(PyObject *new_reference) noexcept { return Ref(new_reference); }
    // Adds a reference to a borrowed object.
    static Ref borrow(PyObject *borrowed) noexcept {
        Py_XINCREF(borrowed);
        return Ref(borrowed);
    }

    PyObject *get() const noexcept { return obj_; }
    explicit operator bool() const noexcept { return obj_ != nullptr; }

    // Hands the reference to the caller.
    [[nodiscard]] PyObject *release() noexcept { return std::exchange(obj_, nullptr); }
    void reset() noexcept { Py_CLEAR(obj_); }

private:
    explicit Ref(PyObject *obj) noexcept : obj_(obj) {}
    PyObject *obj_ = nullptr;
};

// The one way to drop or replace an owned reference held in an object field
// or a module's State: the field takes its own reference to `new_value`
// (borrowed; null drops the field, as tp_clear does), and the old value is
// released only after the field holds the new one, since releasing it may
// run any code (a destructor, a weakref callback) that reads the field.
//
//     py::replace_field(self->trades, fresh.get());   // replace
//     py::replace_field(self->trades, nullptr);       // drop (tp_clear)
//
// A field may also hold a class (a PyTypeObject pointer an import took).
template <class Object>
    requires std::same_as<Object, PyObject> || std::same_as<Object, PyTypeObject>
void replace_field(Object *&field, std::type_identity_t<Object> *new_value) noexcept {
    Object *old = field;
    Py_XINCREF(new_value);
    field = new_value;
    Py_XDECREF(old);
}

// The retain / release pair of a C core that holds Python objects as opaque
// pointers (`void *`): each takes or gives back one reference (null is
// left alone). Handed to the core as its callbacks:
//
//     const sim_bridge_refs kObjectRefs = {py::retain_object, py::release_object};
inline void retain_object(void *object) noexcept { Py_XINCREF(static_cast<PyObject *>(object)); }
inline void release_object(void *object) noexcept { Py_XDECREF(static_cast<PyObject *>(object)); }

} // namespace py
