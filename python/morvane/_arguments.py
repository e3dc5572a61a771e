"""One line for an argument of the wrong type.

The extension's functions refuse an argument they cannot convert with
pybind11's list of every signature and every argument given, hundreds of
characters long. `one_line_type_errors` wraps a function so that such a
refusal names the parameter and what it takes instead:

    generate() wave_speed must be a number, not 'fast' (str)

The parameters and their types are read from the signature pybind11 puts
first in the function's docstring, so they are the extension's own. Only a
refusal is looked at again: a call that goes through costs nothing more.
"""

import difflib
import functools


def _split_top_level(text):
    """The parts of `text` between commas outside brackets."""
    parts, depth, start = [], 0, 0
    for k, c in enumerate(text):
        if c in "([":
            depth += 1
        elif c in ")]":
            depth -= 1
        elif c == "," and depth == 0:
            parts.append(text[start:k].strip())
            start = k + 1
    tail = text[start:].strip()
    if tail:
        parts.append(tail)
    return parts


def signature(function):
    """(name, type, default as the signature shows it or None, keyword only)
    of each parameter of an extension's function, in order."""
    first = (function.__doc__ or "").splitlines()[0]
    inside = first[first.index("(") + 1 : first.rindex(") ->")]
    found, keyword_only = [], False
    for part in _split_top_level(inside):
        if part == "*":
            keyword_only = True
            continue
        head, equals, default = part.partition(" = ")
        name, _, kind = head.partition(": ")
        found.append((name, kind, default if equals else None, keyword_only))
    return found


def _is_number(value):
    """Whether the extension takes `value` as a float: what float() takes, but text."""
    if isinstance(value, (str, bytes)):
        return False
    try:
        float(value)
        return True
    except (TypeError, ValueError):
        return False


def _what(kind, value):
    """What `kind` takes, or None when `value` is one."""
    if kind.startswith("Optional[") and kind.endswith("]"):
        return None if value is None else _what(kind[len("Optional[") : -1], value)
    if kind == "int":
        return None if isinstance(value, int) else "a whole number (int)"
    if kind == "float":
        return None if _is_number(value) else "a number"
    if kind == "str":
        return None if isinstance(value, str) else "a string"
    if kind == "bool":
        return None if isinstance(value, bool) or type(value).__name__ == "bool_" else "True or False"
    if kind.startswith("Tuple["):
        inner = _split_top_level(kind[len("Tuple[") : -1])
        try:
            items = list(value)
        except TypeError:
            items = None
        wanted = "a pair of numbers, (low, high)" if len(inner) == 2 else "a tuple"
        if items is None or len(items) != len(inner):
            return wanted
        return None if all(_what(k, v) is None for k, v in zip(inner, items)) else wanted
    return None  # checked by the function itself


def _shown(value):
    text = repr(value)
    if len(text) > 40:
        text = text[:37] + "..."
    return f"{text} ({type(value).__name__})"


def _fault(function, args, kwargs):
    """The first thing wrong with a call, in one line, or None."""
    name = function.__name__ + "()"
    parameters = signature(function)
    positional = [p for p in parameters if not p[3]]
    if len(args) > len(positional):
        return f"{name} takes at most {len(positional)} positional arguments, not {len(args)}"
    bound = {p[0]: v for p, v in zip(positional, args)}
    names = [p[0] for p in parameters]
    for key, value in kwargs.items():
        if key not in names:
            near = difflib.get_close_matches(key, names, n=1)
            return f"{name} has no parameter {key}" + (f"; did you mean {near[0]}?" if near else "")
        if key in bound:
            return f"{name} is given {key} twice"
        bound[key] = value
    for parameter, kind, default, _ in parameters:
        if parameter not in bound:
            if default is None:
                return f"{name} needs {parameter}"
            continue
        wanted = _what(kind, bound[parameter])
        if wanted is not None:
            return f"{name} {parameter} must be {wanted}, not {_shown(bound[parameter])}"
    return None


def one_line_type_errors(function):
    """`function`, refusing a call it cannot convert in one line."""

    @functools.wraps(function)
    def call(*args, **kwargs):
        try:
            return function(*args, **kwargs)
        except TypeError as error:
            if "incompatible function arguments" not in str(error):
                raise
            fault = _fault(function, args, kwargs)
            if fault is None:
                raise
        raise TypeError(fault)

    return call
