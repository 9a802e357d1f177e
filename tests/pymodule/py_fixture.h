// The conversion suites' fixture: the client started on the stand-in
// kernel (kivtest::Kiv, which checks the kernel's live-object counters),
// an interpreter embedded in the test process with this folder's py/
// directory first on sys.path (the fake client package `velm` and the
// recording callables of convhelp.py), and helpers that compare results
// and exceptions with Python expressions.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

#include "kiv_values_fixture.h"
#include "kivconvert.h"

namespace pytest {

// A new reference released at scope exit.
class Ref {
public:
    Ref() = default;
    explicit Ref(PyObject* p) : p_(p) {}
    ~Ref() { Py_XDECREF(p_); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref& operator=(PyObject* p) {
        Py_XDECREF(p_);
        p_ = p;
        return *this;
    }
    PyObject* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

// The interpreter, once per process; never finalised (pandas does not
// survive a second start).
inline void startPython() {
    if (Py_IsInitialized()) return;
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.use_environment = 0;  // no PYTHONPATH or PYTHONHOME of the caller
    config.user_site_directory = 0;
    config.install_signal_handlers = 0;
    config.write_bytecode = 0;  // nothing written into the source tree
    PyStatus st = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(st)) Py_ExitStatusException(st);
    std::string code = "import sys; sys.path.insert(0, '" VX_SOURCE_DIR "/tests/pymodule/py')";
    PyRun_SimpleString(code.c_str());
}

class PyConv : public kivtest::Kiv {
protected:
    Ref helpers;  // the module convhelp
    PyObject* ns = nullptr;  // its dictionary (borrowed)
    Ref pyself, soptions, connection;

    void SetUp() override {
        Kiv::SetUp();
        startPython();
        helpers = PyImport_ImportModule("convhelp");
        ASSERT_TRUE(helpers) << pyError();
        ns = PyModule_GetDict(helpers.get());
        run("calls.clear()");
        pyself = eval("object()");
        soptions = eval("object()");
        connection = eval("object()");
    }

    void TearDown() override {
        run("calls.clear()");
        pyself = nullptr;
        soptions = nullptr;
        connection = nullptr;
        helpers = nullptr;
        PyGC_Collect();  // wrapped tables go before the counters are read
        ASSERT_FALSE(PyErr_Occurred()) << pyError();
        Kiv::TearDown();
    }

    // The value of a Python expression in convhelp's namespace.
    PyObject* eval(const std::string& expr) {
        PyObject* r = PyRun_String(expr.c_str(), Py_eval_input, ns, ns);
        EXPECT_NE(r, nullptr) << expr << ": " << pyError();
        return r;
    }
    PyObject* attr(const char* name) { return PyDict_GetItemString(ns, name); }  // borrowed

    void run(const std::string& code) {
        PyObject* r = PyRun_String(code.c_str(), Py_file_input, ns, ns);
        EXPECT_NE(r, nullptr) << code << ": " << pyError();
        Py_XDECREF(r);
    }

    // The pending exception as "Type: text", cleared; "" when none.
    static std::string pyError() {
        if (!PyErr_Occurred()) return "";
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        PyErr_NormalizeException(&type, &value, &tb);
        std::string out = ((PyTypeObject*)type)->tp_name;
        PyObject* s = value ? PyObject_Str(value) : nullptr;
        if (s) out += std::string(": ") + PyUnicode_AsUTF8(s);
        Py_XDECREF(s);
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(tb);
        PyErr_Clear();
        return out;
    }

    std::string repr(PyObject* o) {
        if (!o) return "<null>";
        Ref r(PyObject_Repr(o));
        return r ? PyUnicode_AsUTF8(r.get()) : pyError();
    }

    // `got` (a conversion's result, released here) is the value of `expr`,
    // by convhelp.same; a null `got` fails with its exception.
    ::testing::AssertionResult same(PyObject* got, const std::string& expr) {
        Ref g(got);
        if (!got) return ::testing::AssertionFailure() << "raised " << pyError() << ", expected " << expr;
        Ref want(eval(expr));
        Ref fn(PyObject_GetAttrString(helpers.get(), "same"));
        Ref ok(want ? PyObject_CallFunctionObjArgs(fn.get(), got, want.get(), nullptr) : nullptr);
        if (ok && ok.get() == Py_True) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "got " << repr(got) << ", expected " << expr << " "
                                             << pyError();
    }

    // `got` is null and the pending exception is an instance of `type` (a
    // Python expression); with `text`, str(exception) is that text.
    ::testing::AssertionResult raised(PyObject* got, const std::string& type, const char* text = nullptr) {
        if (got) {
            std::string r = repr(got);
            Py_DECREF(got);
            return ::testing::AssertionFailure() << "returned " << r << ", expected " << type;
        }
        if (!PyErr_Occurred()) return ::testing::AssertionFailure() << "null without an exception";
        PyObject *etype, *value, *tb;
        PyErr_Fetch(&etype, &value, &tb);
        Ref cls(eval(type));
        bool match = cls && PyErr_GivenExceptionMatches(etype, cls.get());
        PyErr_Restore(etype, value, tb);
        std::string e = pyError();
        if (!match) return ::testing::AssertionFailure() << "raised " << e << ", expected " << type;
        if (text) {
            std::string suffix = std::string(": ") + text;
            if (e.size() < suffix.size() || e.compare(e.size() - suffix.size(), suffix.size(), suffix) != 0)
                return ::testing::AssertionFailure() << "raised " << e << ", expected text " << text;
        }
        return ::testing::AssertionSuccess();
    }

    Py_ssize_t refs(const char* expr) {
        Ref o(eval(expr));
        return o ? Py_REFCNT(o.get()) - 1 : -1;
    }
};

}  // namespace pytest
