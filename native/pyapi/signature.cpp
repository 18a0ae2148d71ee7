// The argument binder: one set of texts for every module.
//
//   too many positional   "f() takes at most 2 positional arguments (3 given)"
//                         ("exactly" when every positional parameter is required)
//   missing positional    "f() missing required argument 'days' (pos 2)"
//   missing keyword-only  "f() needs keyword-only argument side"
//   by name and position  "argument for f() given by name ('days') and position (2)"
//   by name twice         "f() got multiple values for argument 'days'"
//   unknown keyword       "f() got an unexpected keyword argument 'x'"
//   a name not a str      "f() keywords must be strings"
//
// Keyword names that are not str reach the binder by more than one road:
// calling a class hands tp_new / tp_init the call's dict as built (`**{1: 1}`
// included, and `Cls.__new__` / `Cls.__init__` called directly), an
// unpickler hands tp_new the keywords dict it read, a METH_VARARGS method or
// tp_call slot gets the call's dict, and a vectorcall's names tuple is
// whatever the caller's code object or C caller holds. The binder refuses
// them itself, on every path.
#include "pyapi/signature.h"

#include "pyapi/arg_errors.h"
#include "pyapi/keyword_plans.h"

namespace py {

namespace detail {

namespace {

// Where the keyword `name` stands among the declared names, -1 when it is
// not one of them. Every call binds each of its keywords this way. Callers
// mostly pass keywords in the order they are declared, so the search starts
// just after the parameter the previous keyword named (`*cursor`, moved past
// each match) and wraps around; a declared name whose first letter differs
// from the keyword's is passed over at once, and only the rest are compared
// letter by letter (up to the first difference or the end of the name).
bool same_letters(const char *letters, Py_ssize_t length, const char *text) {
    for (Py_ssize_t i = 0; i < length; ++i) {
        if (text[i] == '\0' || text[i] != letters[i]) return false;
    }
    return text[length] == '\0';
}

Py_ssize_t declared_index(const SignatureLayout &signature, PyObject *name, Py_ssize_t *cursor) {
    const Py_ssize_t count = signature.count;
    // A str, checked by the caller (keyword_is_str); the letters are read
    // straight only where they are stored as one byte each.
    if (!PyUnicode_IS_COMPACT_ASCII(name)) {
        for (Py_ssize_t i = 0; i < count; ++i) {
            if (PyUnicode_CompareWithASCIIString(name, signature.names[i]) == 0) return i;
        }
        return -1;
    }
    const auto *letters = static_cast<const char *>(PyUnicode_DATA(name));
    const Py_ssize_t length = PyUnicode_GET_LENGTH(name);
    // An empty keyword's data is its terminating NUL, so it meets only an
    // empty declared name here.
    const char first = letters[0];
    Py_ssize_t i = *cursor < count ? *cursor : 0;
    for (Py_ssize_t tried = 0; tried < count; ++tried) {
        const char *text = signature.names[i];
        if (text[0] == first && same_letters(letters, length, text)) {
            *cursor = i + 1;
            return i;
        }
        i = i + 1 < count ? i + 1 : 0;
    }
    return -1;
}

Py_ssize_t max_positional(const SignatureLayout &signature) {
    return signature.positional < 0 ? signature.count : signature.positional;
}

bool check_positional_count(const SignatureLayout &signature, Py_ssize_t nargs) {
    const Py_ssize_t most = max_positional(signature);
    if (nargs <= most) return true;
    const bool exact = signature.required >= most;
    PyErr_Format(PyExc_TypeError, "%s() takes %s %zd positional argument%s (%zd given)", signature.function,
                 exact ? "exactly" : "at most", most, most == 1 ? "" : "s", nargs);
    return false;
}

// False with the interpreter's TypeError unless the keyword `name` is a str
// (a subclass of str included, as the interpreter allows).
bool keyword_is_str(const SignatureLayout &signature, PyObject *name) {
    if (PyUnicode_Check(name)) return true;
    PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", signature.function);
    return false;
}

// Stores one keyword argument (a str) at its declared index `at`
// (declared_index); undeclared ones (-1) go to `extra` or are refused. A
// declared slot already filled was filled by one of the `nargs` positional
// arguments, or by an earlier keyword of the same text (a str subclass that
// hashes apart from the str lets a dict hold both, and a names tuple that a
// C caller or a rewritten code object passes may repeat a name).
bool store_keyword(const SignatureLayout &signature, Py_ssize_t at, PyObject *name, PyObject *value, PyObject **values,
                   Py_ssize_t nargs, Ref *extra) {
    if (at >= 0) {
        if (values[at] == nullptr) {
            values[at] = value;
            return true;
        }
        if (at < nargs) {
            PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%zd)",
                         signature.function, signature.names[at], at + 1);
        } else {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", signature.function,
                         signature.names[at]);
        }
        return false;
    }
    if (!signature.var_keywords) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", signature.function, name);
        return false;
    }
    if (extra == nullptr) return true;
    // Filed under the plain str of its text: a str subclass's own __hash__
    // would run Python code in the middle of the walk, while `values` holds
    // borrowed references out of the call's dict, and that code may empty it.
    const Ref key = PyUnicode_CheckExact(name) ? Ref::borrow(name) : Ref::steal(PyUnicode_FromObject(name));
    return key && PyDict_SetItem(extra->get(), key.get(), value) == 0;
}

bool check_required(const SignatureLayout &signature, PyObject *const *values) {
    for (Py_ssize_t i = 0; i < signature.required; ++i) {
        if (values[i] != nullptr) continue;
        const char *name = signature.names[i];
        if (i < max_positional(signature)) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zd)", signature.function, name,
                         i + 1);
        } else {
            PyErr_Format(PyExc_TypeError, "%s() needs keyword-only argument %s", signature.function, name);
        }
        return false;
    }
    return true;
}

bool start(const SignatureLayout &signature, Py_ssize_t nargs, PyObject **values, Ref *extra) {
    for (Py_ssize_t i = 0; i < signature.count; ++i) values[i] = nullptr;
    if (!check_positional_count(signature, nargs)) return false;
    if (extra != nullptr && signature.var_keywords) {
        *extra = Ref::steal(PyDict_New());
        if (!*extra) return false;
    }
    return true;
}

} // namespace

bool bind(const SignatureLayout &signature, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
          PyObject **values, Ref *extra) {
    nargs = PyVectorcall_NARGS(nargs);
    if (!start(signature, nargs, values, extra)) return false;
    for (Py_ssize_t i = 0; i < nargs; ++i) values[i] = args[i];
    const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    if (nkw == 0) return check_required(signature, values);
    // This call site's keywords placed before: the values go where they did
    // (unless a positional argument now stands where one goes, which the
    // full match below words as an error). A plan is made only for a tuple
    // whose names all passed the checks below, and a tuple never changes, so
    // this path checks nothing again.
    if (const KeywordPlan *plan = find_keyword_plan(signature.names, kwnames); plan != nullptr && plan->lowest >= nargs) {
        for (Py_ssize_t k = 0; k < nkw; ++k) values[plan->at[k]] = args[nargs + k];
        return check_required(signature, values);
    }
    Py_ssize_t places[KeywordPlan::kMostKeywords];
    bool plannable = nkw <= KeywordPlan::kMostKeywords && signature.count <= 256;
    Py_ssize_t cursor = nargs;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject *name = PyTuple_GET_ITEM(kwnames, k);
        if (!keyword_is_str(signature, name)) return false;
        const Py_ssize_t at = declared_index(signature, name, &cursor);
        if (!store_keyword(signature, at, name, args[nargs + k], values, nargs, extra)) return false;
        // A call with an undeclared keyword matches in full every time.
        plannable = plannable && at >= 0;
        if (plannable) places[k] = at;
    }
    if (plannable) remember_keyword_plan(signature.names, kwnames, places);
    return check_required(signature, values);
}

bool bind_tuple(const SignatureLayout &signature, PyObject *args, PyObject *kwds, PyObject **values, Ref *extra) {
    const Py_ssize_t nargs = args != nullptr ? PyTuple_GET_SIZE(args) : 0;
    if (!start(signature, nargs, values, extra)) return false;
    for (Py_ssize_t i = 0; i < nargs; ++i) values[i] = PyTuple_GET_ITEM(args, i);
    if (kwds != nullptr) {
        Py_ssize_t position = 0;
        PyObject *name = nullptr;
        PyObject *value = nullptr;
        Py_ssize_t cursor = nargs;
        // No Python code runs during the walk (store_keyword), so nothing
        // changes the dict under it, whoever else may hold it (an unpickler
        // calling tp_new hands over a dict from its stack).
        while (PyDict_Next(kwds, &position, &name, &value)) {
            if (!keyword_is_str(signature, name) ||
                !store_keyword(signature, declared_index(signature, name, &cursor), name, value, values, nargs, extra)) {
                return false;
            }
        }
    }
    return check_required(signature, values);
}

} // namespace detail

bool bind_tuple(const Signature<0> &signature, PyObject *args, PyObject *kwds, Ref *extra) {
    return detail::bind_tuple(signature.layout, args, kwds, nullptr, extra);
}

bool bind_double(const Signature<1> &signature, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                 double *out) {
    PyObject *value = nullptr;
    return bind(signature, args, nargs, kwnames, &value) && to_c_double(value, out);
}

namespace {

// The refusal of a call that takes no arguments: the interpreter's text for
// a keyword name that is no str first, as with any other signature.
bool refuse_arguments(const char *function, bool names_are_str) {
    if (!names_are_str) {
        PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", function);
    } else {
        PyErr_Format(PyExc_TypeError, "%s() takes no arguments", function);
    }
    return false;
}

} // namespace

// The count check itself: an array of another size than the name table, or a
// single variable for more than one parameter, does not bind.
namespace {

constexpr const char *kOneName[] = {"a"};
constexpr const char *kTwoNames[] = {"a", "b"};
constexpr Signature kOne{.function = "f", .names = kOneName};
constexpr Signature kTwo{.function = "f", .names = kTwoNames};

template <const auto &signature, class Values>
concept Binds = requires(Values &values, Values &into) {
    bind(signature, nullptr, 0, nullptr, values);
    bind_tuple(signature, nullptr, nullptr, into);
};

static_assert(Binds<kTwo, PyObject *[2]> && !Binds<kTwo, PyObject *[1]> && !Binds<kTwo, PyObject *[3]> &&
              !Binds<kTwo, PyObject **>);
static_assert(Binds<kOne, PyObject *[1]> && Binds<kOne, PyObject **> && !Binds<kOne, PyObject *[2]> &&
              !Binds<kOne, PyObject *>);

// Reading by name: the same call bound against a table and against the
// table reordered reads every argument right through `slot`, where a read by
// number would take another parameter's value; a name the table lacks, or
// holds twice, does not compile.
constexpr const char *kInOrder[] = {"price", "volume", "side"};
constexpr const char *kReordered[] = {"side", "price", "volume"};
constexpr Signature kInOrderSig{.function = "f", .names = kInOrder};
constexpr Signature kReorderedSig{.function = "f", .names = kReordered};

// The values a call `f(volume=20, side=30, price=10)` leaves, each at the
// index of its name in the table, as the binder places keywords.
struct Bound {
    int arguments[3];
};

constexpr const char *kGiven[] = {"volume", "side", "price"};
constexpr int kArguments[] = {20, 30, 10};

consteval Bound bound_call(const char *const (&names)[3]) {
    Bound bound{};
    for (std::size_t k = 0; k < 3; ++k) {
        for (std::size_t i = 0; i < 3; ++i) {
            if (detail::same_name(names[i], kGiven[k])) bound.arguments[i] = kArguments[k];
        }
    }
    return bound;
}

constexpr Bound kInOrderCall = bound_call(kInOrder);
constexpr Bound kReorderedCall = bound_call(kReordered);
static_assert(kInOrderCall.arguments[kInOrderSig.slot("price")] == 10 &&
              kInOrderCall.arguments[kInOrderSig.slot("volume")] == 20 &&
              kInOrderCall.arguments[kInOrderSig.slot("side")] == 30);
static_assert(kReorderedCall.arguments[kReorderedSig.slot("price")] == 10 &&
              kReorderedCall.arguments[kReorderedSig.slot("volume")] == 20 &&
              kReorderedCall.arguments[kReorderedSig.slot("side")] == 30);
static_assert(kInOrderCall.arguments[0] != kReorderedCall.arguments[0]);

// A parameter name as a template argument, so that a `slot` that does not
// compile can be asked about.
template <std::size_t L>
struct NameText {
    char text[L];
    consteval NameText(const char (&letters)[L]) {
        for (std::size_t i = 0; i < L; ++i) text[i] = letters[i];
    }
};

template <std::size_t I>
struct SlotIndex {};

template <const auto &signature, NameText name>
concept HasSlot = requires { typename SlotIndex<signature.slot(name.text)>; };

constexpr const char *kTwice[] = {"price", "volume", "price"};
constexpr Signature kTwiceSig{.function = "f", .names = kTwice};

static_assert(HasSlot<kInOrderSig, "side"> && !HasSlot<kInOrderSig, "sid"> && !HasSlot<kInOrderSig, "sides"> &&
              !HasSlot<kInOrderSig, "">);
static_assert(HasSlot<kTwiceSig, "volume"> && !HasSlot<kTwiceSig, "price">);

} // namespace

bool bind_none_tuple(const char *function, PyObject *args, PyObject *kwds) {
    const bool none = (args == nullptr || PyTuple_GET_SIZE(args) == 0) && (kwds == nullptr || PyDict_GET_SIZE(kwds) == 0);
    if (none) return true;
    bool names_are_str = true;
    Py_ssize_t position = 0;
    PyObject *name = nullptr;
    PyObject *value = nullptr;
    while (kwds != nullptr && PyDict_Next(kwds, &position, &name, &value)) {
        names_are_str = names_are_str && PyUnicode_Check(name);
    }
    return refuse_arguments(function, names_are_str);
}

} // namespace py
