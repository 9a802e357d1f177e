// Result values to Python: every value type, list and dict rules, nesting
// and its depth guard, table values through ktb2tabular, failures that
// leave nothing behind, and the reference counts of what the caller gave.
#include <functional>
#include <string>
#include <vector>

#include "py_fixture.h"

using namespace pytest;
using kivtest::TableValue;

namespace {

// A value list whose items the cases fill, and the value objects and
// nested views made over it, released in reverse.
struct Values {
    // Destroyed last, after every value object and nested view made over it; each case builds one
    // of these with a single item, so item 0 is the value converted.
    KIVValueList* list = nullptr;
    // Nested lists from sublist, kept in creation order (outermost first) and destroyed in that
    // order before the top list.
    std::vector<KIVValueList*> views;
    std::vector<KIVValue*> values;

    explicit Values(int32_t n) {
        list = kivValueListCreate(n, nullptr);
        EXPECT_NE(list, nullptr);
    }
    ~Values() {
        for (KIVValue* v : values) kivValueDestroy(v);
        for (KIVValueList* l : views) kivValueListDestroy(l);
        kivValueListDestroy(list);
    }
    // A copy would destroy the same list, views and values a second time.
    Values(const Values&) = delete;
    Values& operator=(const Values&) = delete;

    // The raw record of item i, which cases edit by hand to set types and words the setters cannot
    // produce.
    VXKalValue* rec(int32_t i) { return list->kal_value[i]; }
    // Each call makes a new value object over item i and keeps it for the destructor, so two calls
    // give two distinct objects.
    KIVValue* value(int32_t i) {
        values.push_back(kivValueListGetItem(list, i));
        return values.back();
    }
    // item i of `in` becomes a list of n NIL items
    KIVValueList* sublist(KIVValueList* in, int32_t i, const char* key, int32_t n) {
        KIVValueList* l = kivValueListCreateListAt(in, i, key, n);
        EXPECT_NE(l, nullptr);
        views.push_back(l);
        return l;
    }
};

// Tables handed to ktb2tabular are wrapped as capsules that destroy them.
int g_released = 0;

// Capsule destructor: it runs when the last reference to the capsule goes, and g_released lets the
// tests see when a result or a failed conversion drops its table.
void releaseTable(PyObject* cap) {
    kivTableDestroy(static_cast<KIVTable*>(PyCapsule_GetPointer(cap, "KIVTable")));
    ++g_released;
}
// The name must match the one passed to PyCapsule_GetPointer; with another name that call returns
// null and sets an error.
PyObject* wrapTable(KIVTable* t) { return PyCapsule_New(t, "KIVTable", releaseTable); }
// A wrapper that fails, so a test can see the conversion pass the wrapper's MemoryError through
// unchanged.
PyObject* refuseTable(KIVTable*) {
    PyErr_SetString(PyExc_MemoryError, "no table object");
    return nullptr;
}

class ToPython : public PyConv {
protected:
    void SetUp() override {
        PyConv::SetUp();
        // Installed after the base SetUp, and the counter reset, so every case starts with the
        // capsule wrapper and a count of zero.
        KIVConvert_SetTableWrapper(wrapTable);
        g_released = 0;
    }
    void TearDown() override {
        // Cleared so no later suite inherits it; TableValues shows a conversion with no wrapper
        // raises SystemError.
        KIVConvert_SetTableWrapper(nullptr);
        PyConv::TearDown();
    }

    // The conversion with the fixture's objects and the recording callables.
    PyObject* convert(KIVValue* v, const char* errors = nullptr, const char* date = "date") {
        // `date` names the convhelp callable used for dates, so failure cases can put "boom",
        // "peek", "swap" or a non-callable in that slot while every other argument stays the
        // fixture's.
        return KIVValue_toPython(v, pyself.get(), soptions.get(), errors, connection.get(), attr("tabular"),
                                 attr("never"), attr("datetime"), attr(date), attr("time"));
    }
};

using Fill = std::function<void(Values&)>;

// Item 0 of the list is the value converted.
struct Case {
    const char* name;
    Fill fill;
    const char* errors;
    // `exc` is then a Python expression for the exception type, and `text` is compared with the
    // end of "Type: text" as pyError reports it.
    const char* expect;  // a Python expression, or null: it raises
    const char* exc = nullptr;
    const char* text = nullptr;
};

// Writes the whole 64-bit word without a setter, so bits above the low 32 can be set:
// 0x0000000180000000 as int32 yields -2147483648, and 0xABCD00000005 as a date reaches the
// callable as 5.
void setWord(Values& v, int32_t type, int64_t word) {
    v.rec(0)->type = type;
    v.rec(0)->int64_value = word;
}

TEST_F(ToPython, EveryType) {
    // Static, because the record points at it directly; the conversion stops at the NUL, giving
    // 'ab'.
    static const char kEmbeddedNul[] = "ab\0cd";
    // The blob's length is passed explicitly, so its NUL survives and converts to b'a\x00b'.
    static const char kNulBlob[] = {'a', '\0', 'b'};
    // Booleans show that 256 converts to False and 257 to True; the type numbers 6, 8, 10, 12, 17
    // and -1 each raise TypeError naming the number.
    const Case cases[] = {
        {"nil", [](Values& v) { kivValueListSetNil(v.list, 0, nullptr); }, nullptr, "None"},
        {"int32 -1", [](Values& v) { kivValueListSetInt32(v.list, 0, nullptr, -1); }, nullptr, "-1"},
        {"int32 low word", [](Values& v) { setWord(v, VXKAL_VALUE_TYPE_INT32, 0x0000000180000000ll); }, nullptr,
         "-2147483648"},
        {"int64 min", [](Values& v) { kivValueListSetInt64(v.list, 0, nullptr, INT64_MIN); }, nullptr,
         "-9223372036854775808"},
        {"double", [](Values& v) { kivValueListSetDouble(v.list, 0, nullptr, 1.5); }, nullptr, "1.5"},
        {"double NaN", [](Values& v) { kivValueListSetDouble(v.list, 0, nullptr, NAN); }, nullptr,
         "float('nan')"},
        {"double inf", [](Values& v) { kivValueListSetDouble(v.list, 0, nullptr, INFINITY); }, nullptr,
         "float('inf')"},
        {"double -inf", [](Values& v) { kivValueListSetDouble(v.list, 0, nullptr, -INFINITY); }, nullptr,
         "float('-inf')"},
        {"double -0.0", [](Values& v) { kivValueListSetDouble(v.list, 0, nullptr, -0.0); }, nullptr, "-0.0"},
        {"string", [](Values& v) { kivValueListSetString(v.list, 0, nullptr, "h\xc3\xa9llo"); }, nullptr,
         "'h\\u00e9llo'"},
        {"string null", [](Values& v) { kivValueListSetString(v.list, 0, nullptr, nullptr); }, nullptr, "''"},
        {"string up to its NUL",
         [](Values& v) {
             // Set by hand because the setter takes a C string and could not carry the bytes after
             // the NUL.
             v.rec(0)->type = VXKAL_VALUE_TYPE_STRING;
             v.rec(0)->string_value = const_cast<char*>(kEmbeddedNul);
         },
         nullptr, "'ab'"},
        {"string invalid, strict", [](Values& v) { kivValueListSetString(v.list, 0, nullptr, "a\xff"); },
         nullptr, nullptr, "UnicodeDecodeError"},
        {"string invalid, surrogateescape",
         [](Values& v) { kivValueListSetString(v.list, 0, nullptr, "a\xff"); }, "surrogateescape",
         "'a\\udcff'"},
        {"string invalid, replace", [](Values& v) { kivValueListSetString(v.list, 0, nullptr, "a\xff"); },
         "replace", "'a\\ufffd'"},
        {"boolean 1", [](Values& v) { kivValueListSetBoolean(v.list, 0, nullptr, 1); }, nullptr, "True"},
        {"boolean 256", [](Values& v) { kivValueListSetBoolean(v.list, 0, nullptr, 256); }, nullptr, "False"},
        {"boolean 257", [](Values& v) { kivValueListSetBoolean(v.list, 0, nullptr, 257); }, nullptr, "True"},
        {"blob with a NUL", [](Values& v) { kivValueListSetBlob(v.list, 0, nullptr, kNulBlob, 3); }, nullptr,
         "velm.blob(b'a\\x00b')"},
        {"blob empty", [](Values& v) { kivValueListSetBlob(v.list, 0, nullptr, kNulBlob, 0); }, nullptr,
         "velm.blob(b'')"},
        {"blob null data", [](Values& v) { kivValueListSetBlob(v.list, 0, nullptr, nullptr, 4); }, nullptr,
         "velm.blob(b'')"},
        {"date -1", [](Values& v) { kivValueListSetDate(v.list, 0, nullptr, -1); }, nullptr, "('date', -1)"},
        {"date low word", [](Values& v) { setWord(v, VXKAL_VALUE_TYPE_DATE, 0xABCD00000005ll); }, nullptr,
         "('date', 5)"},
        {"time min", [](Values& v) { kivValueListSetTime(v.list, 0, nullptr, INT64_MIN); }, nullptr,
         "('time', -9223372036854775808)"},
        {"datetime full word",
         [](Values& v) { kivValueListSetDateTime(v.list, 0, nullptr, (int64_t(1) << 62) + 7); }, nullptr,
         "('datetime', 4611686018427387911)"},
        {"type 6", [](Values& v) { setWord(v, 6, 0); }, nullptr, nullptr, "TypeError",
         "Unrecognized data type: 6"},
        {"type 8", [](Values& v) { setWord(v, 8, 0); }, nullptr, nullptr, "TypeError",
         "Unrecognized data type: 8"},
        {"type 10", [](Values& v) { setWord(v, 10, 0); }, nullptr, nullptr, "TypeError",
         "Unrecognized data type: 10"},
        {"type 12", [](Values& v) { setWord(v, 12, 0); }, nullptr, nullptr, "TypeError",
         "Unrecognized data type: 12"},
        {"type 17", [](Values& v) { setWord(v, 17, 0); }, nullptr, nullptr, "TypeError",
         "Unrecognized data type: 17"},
        {"type -1", [](Values& v) { setWord(v, -1, 0); }, nullptr, nullptr, "TypeError",
         "Unrecognized data type: -1"},
    };
    // Each case gets a fresh one-item list, so records edited by hand never reach the next case;
    // the Values object is destroyed at the end of each pass.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Values v(1);
        c.fill(v);
        PyObject* got = convert(v.value(0), c.errors);
        if (c.expect)
            EXPECT_TRUE(same(got, c.expect));
        else
            EXPECT_TRUE(raised(got, c.exc, c.text));
    }
    // only the date, time and datetime rows called anything
    EXPECT_TRUE(same(eval("calls"),
                     "[('date', -1), ('date', 5), ('time', -9223372036854775808), "
                     "('datetime', 4611686018427387911)]"));
}

// Item 0 becomes a list value of five int32 items 0..4 with these keys
// (null: none).
void keyedList(Values& v, const std::vector<const char*>& keys) {
    // The sublist itself has no key; item i gets keys[i] and the int i, so the values show which
    // item each key came from.
    KIVValueList* l = v.sublist(v.list, 0, nullptr, int32_t(keys.size()));
    for (int32_t i = 0; i < int32_t(keys.size()); ++i) kivValueListSetInt32(l, i, keys[size_t(i)], i);
}

TEST_F(ToPython, ListsAndDicts) {
    // Worked case: keys a, null, b, a, null give 'a' first with the value 3, '' next with 4 (a
    // null key counts as '' and the later one overwrites), then 'b' with 2.
    const Case cases[] = {
        {"empty list", [](Values& v) { v.sublist(v.list, 0, nullptr, 0); }, nullptr, "[]"},
        {"empty ITEMS value",
         [](Values& v) {
             v.sublist(v.list, 0, nullptr, 0);
             // Retyping an empty list as ITEMS still converts to an empty list.
             v.rec(0)->type = VXKAL_VALUE_TYPE_ITEMS;
         },
         nullptr, "[]"},
        {"mixed list",
         [](Values& v) {
             KIVValueList* l = v.sublist(v.list, 0, nullptr, 4);
             kivValueListSetInt32(l, 0, nullptr, 1);
             kivValueListSetString(l, 1, nullptr, "a");
             // Item 2 is left as created, NIL, and converts to None.
             kivValueListSetDouble(l, 3, nullptr, 2.5);
         },
         nullptr, "[1, 'a', None, 2.5]"},
        {"first key decides: dict; a later equal key keeps the first position",
         [](Values& v) { keyedList(v, {"a", nullptr, "b", "a", nullptr}); }, nullptr,
         "{'a': 3, '': 4, 'b': 2}"},
        {"first item without key: a list, later keys dropped",
         [](Values& v) { keyedList(v, {nullptr, "a", "b"}); }, nullptr, "[0, 1, 2]"},
        {"first key empty: a list",
         [](Values& v) {
             keyedList(v, {nullptr, "a"});
             // An empty first key is treated like a missing one: the result is a list and the
             // later key "a" is dropped.
             v.rec(0)->list_values[0]->key = const_cast<char*>("");
         },
         nullptr, "[0, 1]"},
        {"ITEMS as LIST",
         [](Values& v) {
             keyedList(v, {"x", "y"});
             v.rec(0)->type = VXKAL_VALUE_TYPE_ITEMS;
         },
         nullptr, "{'x': 0, 'y': 1}"},
        {"list in dict in list, with the callables at every level",
         [](Values& v) {
             KIVValueList* outer = v.sublist(v.list, 0, nullptr, 2);
             KIVValueList* dict = v.sublist(outer, 0, nullptr, 2);
             KIVValueList* inner = v.sublist(dict, 0, "k", 2);
             kivValueListSetInt32(inner, 0, nullptr, 1);
             kivValueListSetDate(inner, 1, nullptr, 3);
             kivValueListSetString(dict, 1, "m", "x");
             // The date inside the inner list and the time in the outer one show the callables
             // reach every level of nesting.
             kivValueListSetTime(outer, 1, nullptr, 9);
         },
         nullptr, "[{'k': [1, ('date', 3)], 'm': 'x'}, ('time', 9)]"},
        {"key decoded with the handler",
         [](Values& v) { keyedList(v, {"k\xff"}); }, "surrogateescape", "{'k\\udcff': 0}"},
        {"key that does not decode", [](Values& v) { keyedList(v, {"k", "k\xff"}); }, nullptr, nullptr,
         "UnicodeDecodeError"},
        {"type 6 inside a list",
         [](Values& v) {
             keyedList(v, {nullptr, nullptr});
             // An unknown type in an item fails the whole list with the same TypeError as at the
             // top.
             v.rec(0)->list_values[1]->type = 6;
         },
         nullptr, nullptr, "TypeError", "Unrecognized data type: 6"},
        {"an item without a value record",
         [](Values& v) {
             keyedList(v, {nullptr, nullptr});
             // A null item pointer raises ValueError rather than being read.
             v.rec(0)->list_values[1] = nullptr;
         },
         nullptr, nullptr, "ValueError", "The object has no protocol record, client instance or table behind it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Values v(1);
        c.fill(v);
        PyObject* got = convert(v.value(0), c.errors);
        if (c.expect)
            EXPECT_TRUE(same(got, c.expect));
        else
            EXPECT_TRUE(raised(got, c.exc, c.text));
    }
}

TEST_F(ToPython, FailuresReturnNothingAndLeaveReferencesAlone) {
    // a list whose last item is a date, behind two good items
    auto build = [](Values& v) {
        KIVValueList* l = v.sublist(v.list, 0, nullptr, 3);
        kivValueListSetString(l, 0, nullptr, "kept?");
        kivValueListSetBlob(l, 1, nullptr, "xy", 2);
        kivValueListSetDate(l, 2, nullptr, 7);
    };
    // refs subtracts eval's own reference, so the counts compare what convhelp's names hold before
    // and after, failed conversions included.
    const char* watched[] = {"date", "time", "datetime", "tabular", "never", "velm.blob", "boom", "peek"};
    std::vector<Py_ssize_t> before;
    for (const char* w : watched) before.push_back(refs(w));
    Py_ssize_t selfRefs = Py_REFCNT(pyself.get()), optRefs = Py_REFCNT(soptions.get()),
               connRefs = Py_REFCNT(connection.get());
    {
        Values v(1);
        build(v);
        // "boom" raises Boom with the text 7, the date, after two items were already converted;
        // the partial list must go without leaking.
        EXPECT_TRUE(raised(convert(v.value(0), nullptr, "boom"), "Boom", "7"));
    }
    {
        Values v(1);
        build(v);
        run("not_callable = 5");
        // A non-callable in the date slot raises TypeError from the call.
        EXPECT_TRUE(raised(convert(v.value(0), nullptr, "not_callable"), "TypeError"));
    }
    {
        Values v(1);
        build(v);
        PyObject* got = convert(v.value(0));
        ASSERT_NE(got, nullptr) << pyError();
        // The caller holds the only reference: neither the callables nor the conversion keep the
        // list.
        EXPECT_EQ(Py_REFCNT(got), 1);
        EXPECT_TRUE(same(got, "['kept?', velm.blob(b'xy'), ('date', 7)]"));
    }
    {
        // Python code that a callable runs finds no half-built list
        Values v(1);
        build(v);
        EXPECT_TRUE(same(convert(v.value(0), nullptr, "peek"), "['kept?', velm.blob(b'xy'), ('peek', 7)]"));
    }
    // The recorded calls hold references to arguments and results, so they are cleared before the
    // counts are compared.
    run("calls.clear()");
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(refs(watched[i]), before[i]) << watched[i];
    EXPECT_EQ(Py_REFCNT(pyself.get()), selfRefs);
    EXPECT_EQ(Py_REFCNT(soptions.get()), optRefs);
    EXPECT_EQ(Py_REFCNT(connection.get()), connRefs);
}

TEST_F(ToPython, UnreadableValues) {
    EXPECT_TRUE(raised(convert(nullptr), "ValueError", "Object has already been destroyed"));
    KIVValue empty{};  // what the binding's VL_KIVValue() holds
    // A value object with no record fails with its own message, distinct from the null value
    // above.
    EXPECT_TRUE(raised(convert(&empty), "ValueError", "The value has no value record"));

    // an item the client cannot make: the list value's object has no pool
    Values v(1);
    keyedList(v, {nullptr});
    KIVValue poolless{};
    // A value object pointing at a list record but made by no list, so the conversion has no pool
    // to make the item from.
    poolless.kal_value = v.rec(0);
    EXPECT_TRUE(raised(convert(&poolless), "MemoryError"));

    // more items than the client can index
    VXKalValue* first = v.rec(0)->list_values[0];
    VXKalValue huge{};
    huge.type = VXKAL_VALUE_TYPE_LIST;
    huge.list_values = &first;
    // INT32_MAX + 1 is 2147483648 items over a single real pointer; the expected OverflowError
    // means the count is rejected before the items are read.
    huge.n_list_values = int64_t(INT32_MAX) + 1;
    KIVValue big{};
    big.kal_value = &huge;
    EXPECT_TRUE(raised(convert(&big), "OverflowError"));

    // a null object argument is the caller's fault
    EXPECT_TRUE(raised(KIVValue_toPython(v.value(0), pyself.get(), nullptr, nullptr, connection.get(),
                                         attr("tabular"), attr("never"), attr("datetime"), attr("date"),
                                         attr("time")),
                       "SystemError"));
}

TEST_F(ToPython, VelmIsLookedUpForEveryValue) {
    Values v(1);
    kivValueListSetInt32(v.list, 0, nullptr, 1);
    // Even an int value fails once velm.blob is gone, which shows velm is read on every conversion
    // and not only for blobs.
    run("import sys, velm\nsaved_blob = velm.blob\ndel velm.blob");
    EXPECT_TRUE(raised(convert(v.value(0)), "AttributeError"));
    // A None entry in sys.modules makes the import raise ImportError.
    run("velm.blob = saved_blob\nsys.modules['velm'] = None");
    EXPECT_TRUE(raised(convert(v.value(0)), "ImportError"));
    run("sys.modules['velm'] = velm");
    EXPECT_TRUE(same(convert(v.value(0)), "1"));

    // a nested value looks again: a blob type replaced by the first item's
    // callable is the one the second item gets
    Values w(1);
    KIVValueList* l = w.sublist(w.list, 0, nullptr, 2);
    kivValueListSetDate(l, 0, nullptr, 1);
    kivValueListSetBlob(l, 1, nullptr, "z", 1);
    // Used as the date callable: converting item 0 replaces velm.blob, so item 1's blob becomes a
    // bytearray.
    run("def swap(n):\n    velm.blob = bytearray\n    return n");
    EXPECT_TRUE(same(convert(w.value(0), nullptr, "swap"), "[1, bytearray(b'z')]"));
    run("velm.blob = saved_blob");
}

// Lists nested `depth` deep, the innermost holding the int 1.
void nest(Values& v, int depth) {
    KIVValueList* l = v.list;
    // Each pass makes item 0 of the current list a one-item list and descends into it.
    for (int d = 0; d < depth; ++d) l = v.sublist(l, 0, nullptr, 1);
    kivValueListSetInt32(l, 0, nullptr, 1);
}

TEST_F(ToPython, DepthGuard) {
    {
        Values v(1);
        nest(v, 200);
        Ref got(convert(v.value(0)));
        ASSERT_TRUE(got) << pyError();
        PyObject* o = got.get();
        int depth = 0;
        // Walks down the single-item lists, counting levels until it reaches the int.
        while (PyList_Check(o) && PyList_GET_SIZE(o) == 1) {
            o = PyList_GET_ITEM(o, 0);
            ++depth;
        }
        EXPECT_EQ(depth, 200);
        EXPECT_TRUE(PyLong_Check(o));
    }
    Values v(1);
    // Depth 5000 must end in RecursionError rather than exhaust the C stack.
    nest(v, 5000);  // beyond the interpreter's recursion limit
    EXPECT_TRUE(raised(convert(v.value(0)), "RecursionError"));
}

TEST_F(ToPython, TableValues) {
    // a table the client makes goes to ktb2tabular wrapped, with the
    // caller's own soptions and connection; dropping it destroys it
    {
        TableValue tv(kivtest::fixtureBlob());
        EXPECT_TRUE(same(convert(tv.value), "('tabular', False)"));
        // The recorded call holds the capsule at index 1, then the soptions and connection that
        // reached ktb2tabular.
        Ref call(eval("calls[-1]"));
        ASSERT_TRUE(call);
        PyObject* table = PyTuple_GET_ITEM(call.get(), 1);
        ASSERT_TRUE(PyCapsule_CheckExact(table));
        auto* t = static_cast<KIVTable*>(PyCapsule_GetPointer(table, "KIVTable"));
        EXPECT_EQ(kivTableGetNRows(t), kivtest::FIXTURE_NROWS);
        EXPECT_EQ(PyTuple_GET_ITEM(call.get(), 2), soptions.get());
        EXPECT_EQ(PyTuple_GET_ITEM(call.get(), 3), connection.get());
        // Dropping this reference and clearing the records releases the last references to the
        // capsule, which destroys the table.
        call = nullptr;
        run("calls.clear()");
        EXPECT_EQ(g_released, 1);
    }
    // one the client cannot make goes as None
    {
        std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'a', ' ', 't', 'a', 'b', 'l', 'e'};
        TableValue tv(junk);
        // The True in the result shows that the tabular callable was handed None; the value keeps
        // an error message saying why the table could not be made.
        EXPECT_TRUE(same(convert(tv.value), "('tabular', True)"));
        EXPECT_TRUE(same(eval("calls[-1][1:]"), "(None, calls[-1][2], calls[-1][3])"));
        EXPECT_STRNE(kivValueGetLastErrorMessage(tv.value), "");
        run("calls.clear()");
    }
    // a table in a list, and the failures that must not keep it
    {
        TableValue tv(kivtest::fixtureBlob());
        EXPECT_TRUE(raised(KIVValue_toPython(tv.value, pyself.get(), soptions.get(), nullptr, connection.get(),
                                             attr("boom"), attr("never"), attr("datetime"), attr("date"),
                                             attr("time")),
                           "Boom"));
        // With "boom" as the tabular callable the wrapped table was still made, and the failure
        // released it: two tables destroyed so far.
        EXPECT_EQ(g_released, 2);
        KIVConvert_SetTableWrapper(refuseTable);
        EXPECT_TRUE(raised(convert(tv.value), "MemoryError", "no table object"));
        KIVConvert_SetTableWrapper(nullptr);
        // With no wrapper installed, the conversion raises SystemError.
        EXPECT_TRUE(raised(convert(tv.value), "SystemError"));
    }
}

}  // namespace
