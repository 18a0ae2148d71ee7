// MarketDataMonitor: the abstract base class of user monitors. It is a plain
// class made with abc.ABCMeta (abstract members need function objects that
// take attributes, which built-in functions do not), so it is defined from
// Python source run at start-up with the module's dict as its globals: its
// methods look `uuid` and `Any` up there at each call, as the module's own
// functions would. The record class and the standard argument check reach
// the class through the defining function's arguments and are not module
// attributes.
#include "engine/feedhub_internal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/ref.h"

namespace feedhub {

namespace {

using py::Ref;

constexpr const char *kSource = R"PY(
def define(MarketData, check_arg):
    class MarketDataMonitor(metaclass=abc.ABCMeta):
        """Base class of market-data monitors: called with every record, it keeps a
        running result exposed as `value`. Subclasses implement __call__, clear and
        value; the manager feeds a monitor only while its `enabled` is true."""

        def __init__(self, name: str, monitor_id: Any = None):
            "MarketDataMonitor.__init__(self, str name: str, monitor_id: Any = None)"
            check_arg(name, str, "name", True)
            self.name = name
            self.monitor_id = monitor_id if monitor_id else uuid.uuid4()
            self.enabled = True

        @abc.abstractmethod
        def __call__(self, market_data: MarketData, **kwargs):
            "MarketDataMonitor.__call__(self, MarketData market_data: MarketData, **kwargs)"
            check_arg(market_data, MarketData, "market_data", False)

        @abc.abstractmethod
        def clear(self) -> None:
            "MarketDataMonitor.clear(self) -> None"

        @property
        @abc.abstractmethod
        def value(self) -> dict[str, float] | float:
            "MarketDataMonitor.value(self) -> dict[str, float] | float"
            return None

        @property
        def is_ready(self) -> bool:
            "MarketDataMonitor.is_ready(self) -> bool"
            return True

    # Defined inside this function, the class and its functions would carry
    # its name in their qualified names.
    MarketDataMonitor.__qualname__ = "MarketDataMonitor"
    for member in vars(MarketDataMonitor).values():
        function = member.fget if isinstance(member, property) else member
        if hasattr(function, "__code__"):
            function.__qualname__ = "MarketDataMonitor." + function.__name__
    return MarketDataMonitor
)PY";

// check_arg(obj, cls, name, exact): the standard TypeError unless `obj` is an
// instance of `cls` (exactly `cls` when `exact`); None is refused.
PyObject *check_arg(PyObject * /*module*/, PyObject *const *args, Py_ssize_t nargs) {
    if (nargs != 4 || !PyType_Check(args[1]) || !PyUnicode_Check(args[2])) {
        PyErr_SetString(PyExc_TypeError, "check_arg(obj, cls, name, exact)");
        return nullptr;
    }
    auto *expected = reinterpret_cast<PyTypeObject *>(args[1]);
    const char *name = PyUnicode_AsUTF8(args[2]);
    if (name == nullptr) return nullptr;
    const int exact = PyObject_IsTrue(args[3]);
    if (exact < 0) return nullptr;
    if (exact && Py_TYPE(args[0]) != expected) {
        PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name,
                     expected->tp_name, Py_TYPE(args[0])->tp_name);
        return nullptr;
    }
    if (!py::check_arg_type(args[0], expected, name, /*none_ok=*/false)) return nullptr;
    Py_RETURN_NONE;
}

PyMethodDef check_arg_def = {"check_arg", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(check_arg)),
                             METH_FASTCALL, "check_arg(obj, cls, name, exact) -> None"};

} // namespace

bool define_monitor_base(PyObject *module) {
    PyObject *globals = PyModule_GetDict(module); // borrowed
    Ref code = Ref::steal(Py_CompileString(kSource, "<velmora.engine.feedhub>", Py_file_input));
    Ref locals = code ? Ref::steal(PyDict_New()) : Ref();
    if (!locals) return false;
    Ref ran = Ref::steal(PyEval_EvalCode(code.get(), globals, locals.get()));
    if (!ran) return false;
    PyObject *define = PyDict_GetItemString(locals.get(), "define"); // borrowed
    Ref checker = Ref::steal(PyCFunction_NewEx(&check_arg_def, nullptr, nullptr));
    if (define == nullptr || !checker) return false;
    Ref cls = Ref::steal(PyObject_CallFunctionObjArgs(define, reinterpret_cast<PyObject *>(outside.market_data),
                                                      checker.get(), nullptr));
    return cls && PyModule_AddObjectRef(module, "MarketDataMonitor", cls.get()) == 0;
}

} // namespace feedhub
