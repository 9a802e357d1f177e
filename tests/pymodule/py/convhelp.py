"""Callables and checks for the conversion suites.

The callables record each call in `calls` and answer a tuple naming
themselves, so a result shows which one made each item and with what.
"""
import math

import velm  # noqa: F401  (the expressions of the suites name it)

calls = []


def date(n):
    calls.append(("date", n))
    return ("date", n)


def time(n):
    calls.append(("time", n))
    return ("time", n)


def datetime(n):
    calls.append(("datetime", n))
    return ("datetime", n)


def tabular(table, soptions, connection):
    calls.append(("tabular", table, soptions, connection))
    return ("tabular", table is None)


def never(*args):
    raise AssertionError("b64decode must not be called")


class Boom(Exception):
    pass


def boom(*args):
    raise Boom(*args)


def same(a, b):
    """Equal values of the same types all the way down; floats by sign and
    NaN too, dicts in the same key order; an object is the same as itself
    (pandas.NaT equals nothing)."""
    if a is b:
        return True
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        if math.isnan(a) or math.isnan(b):
            return math.isnan(a) and math.isnan(b)
        return a == b and math.copysign(1.0, a) == math.copysign(1.0, b)
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    return a == b


def peek(n):
    """A date callable that reads every list and tuple the collector knows
    (a half-built one among them would hand out an empty slot)."""
    import gc

    for o in gc.get_objects():
        if type(o) in (list, tuple):
            [type(x) for x in o]
    return ("peek", n)
