"""Vectorcall constructors for the compiled classes of the data model.

Calling a mypyc class goes through the type's generic call: an argument tuple and a keyword
dictionary are built, the class's `tp_new` allocates the instance and parses them again for
the compiled `__init__` wrapper, and the no-op `tp_init` runs after it. The records are made
by the million (every reader calls their classes, the native module through
`PyObject_Vectorcall`), so that overhead is a large share of making one.

Once mypyc has written the library's C files, each class of the modules in `MODULES` whose
`tp_new` is mypyc's plain "allocate, then run `__init__`" gets a `tp_vectorcall` (honoured by
the interpreter when a type is called, never inherited by a subclass): the arguments are placed
straight from the call's vector into the wrapper's slots, and the wrapper's own argument checks
and native `__init__` run as before, so values, errors and tracebacks stay the same. A call
the placement cannot take on its own (a missing argument, an unknown or repeated keyword, too
many positional arguments, a subclass, a class whose `__new__` or `__init__` was replaced) is
handed to the type's generic call unchanged, so every argument error is the one the generic call
raises.

The rewrite names the texts it relies on; the build fails when a module of `MODULES` yields no
constructor, or when a class's pieces are not where mypyc puts them (a mypyc release that
changed them needs this looked at again).
"""

from __future__ import annotations

import re
from dataclasses import dataclass
from pathlib import Path

from mypyc.namegen import exported_name

MODULES = ("vemra.data.structure", "vemra.data.tag_types", "vemra.data.targets")

_NEW = re.compile(
    r"static PyObject \*\n(?P<prefix>\w+)_new\(PyTypeObject \*type, PyObject \*args, "
    r"PyObject \*kwds\)\n\{\n"
    r"    if \(type != (?P<type>\w+)\) \{\n"
    r'        PyErr_SetString\(PyExc_TypeError, "interpreted classes cannot inherit from '
    r'compiled"\);\n'
    r"        return NULL;\n    \}\n"
    r"    PyObject \*self = (?P<setup>\w+)\(\(PyObject\*\)type\);\n"
    r"    if \(self == NULL\)\n        return NULL;\n"
    r"    PyObject \*ret = (?P<wrapper>\w+)\(self, args, kwds\);\n"
    r"    if \(ret == NULL\) \{\n            Py_DECREF\(self\);\n            return NULL;\n    \}\n"
    r"    Py_DECREF\(ret\);\n    return self;\n\}\n"
)
_NO_OP_INIT = (
    "static int\n{prefix}_init(PyObject *self, PyObject *args, PyObject *kwds)\n"
    "{{\n    return 0;\n}}\n"
)
_KWLIST = re.compile(r"\n\s*static const char \* const kwlist\[\] = \{(?P<names>[^}]*)\};")
_PARSE = re.compile(
    r"\n(?P<indent>\s*)if \(!CPyArg_ParseTupleAndKeywords\(args, kw, "
    r'"(?P<format>[^"]*)", "__init__", kwlist(?P<pointers>(?:, &obj_\w+)*)\)\) \{\n'
    r"\s*return NULL;\n\s*\}"
)
# Required arguments, then optional ones, then optional keyword-only ones: all that the
# records' initialisers declare.
_FORMAT = re.compile(r"(?P<required>O*)(?:\|(?P<optional>O*)(?:\$(?P<keyword>O*))?)?")

# Shared by every constructor of a file: where each argument of the call goes, or 0 when the
# call is one the generic type call must answer; and that generic call, made from the vector.
_HELPERS = r"""
static inline int
CPy_vemra_PlaceArguments(PyObject *const *args, size_t nargsf, PyObject *kwnames,
                         const char *const *kwlist, Py_ssize_t total, Py_ssize_t required,
                         Py_ssize_t positional, PyObject **slots)
{
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (nargs > positional)
        return 0;
    for (Py_ssize_t i = 0; i < nargs; i++)
        slots[i] = args[i];
    if (kwnames != NULL) {
        Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < count; k++) {
            PyObject *name = PyTuple_GET_ITEM(kwnames, k);
            Py_ssize_t j = 0;
            while (j < total && !PyUnicode_EqualToUTF8(name, kwlist[j]))
                j++;
            if (j == total || slots[j] != NULL)
                return 0;
            slots[j] = args[nargs + k];
        }
    }
    for (Py_ssize_t j = 0; j < required; j++) {
        if (slots[j] == NULL)
            return 0;
    }
    return 1;
}

static PyObject *
CPy_vemra_GenericTypeCall(PyObject *type, PyObject *const *args, size_t nargsf,
                          PyObject *kwnames)
{
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    PyObject *positional = PyTuple_New(nargs);
    if (positional == NULL)
        return NULL;
    for (Py_ssize_t i = 0; i < nargs; i++)
        PyTuple_SET_ITEM(positional, i, Py_NewRef(args[i]));
    PyObject *keywords = NULL;
    if (kwnames != NULL && PyTuple_GET_SIZE(kwnames) > 0) {
        keywords = PyDict_New();
        if (keywords == NULL) {
            Py_DECREF(positional);
            return NULL;
        }
        for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(kwnames); k++) {
            if (PyDict_SetItem(keywords, PyTuple_GET_ITEM(kwnames, k), args[nargs + k]) < 0) {
                Py_DECREF(positional);
                Py_DECREF(keywords);
                return NULL;
            }
        }
    }
    PyObject *result = Py_TYPE(type)->tp_call(type, positional, keywords);
    Py_DECREF(positional);
    Py_XDECREF(keywords);
    return result;
}
"""


@dataclass(frozen=True)
class _Constructor:
    prefix: str
    type: str
    setup: str
    wrapper: str


def _function(text: str, header: str) -> tuple[int, int]:
    """The start and end of the function whose definition begins with `header`."""
    start = text.find(header)
    if start < 0 or text.find(header, start + 1) >= 0:
        raise RuntimeError(f"the generated code no longer defines {header!r} once")
    line_start = text.rfind("\n", 0, start) + 1
    indent = text[line_start:start]
    end = text.find(f"\n{indent}}}\n", start)
    if end < 0:
        raise RuntimeError(f"the end of {header!r} is not where mypyc puts it")
    return line_start, end + len(indent) + 3


def _vector_constructor(text: str, found: _Constructor) -> str:
    """The wrapper that takes the placed arguments and the class's vectorcall constructor."""
    header = f"PyObject *{found.wrapper}(PyObject *self, PyObject *args, PyObject *kw) {{"
    start, end = _function(text, header)
    wrapper = text[start:end]
    kwlist = _KWLIST.search(wrapper)
    parse = _PARSE.search(wrapper)
    if kwlist is None or parse is None:
        raise RuntimeError(f"{found.wrapper} no longer parses its arguments as expected")
    shape = _FORMAT.fullmatch(parse["format"])
    if shape is None:
        raise RuntimeError(f"{found.wrapper} takes arguments of the form {parse['format']!r}")
    pointers = parse["pointers"].split(", &")[1:]
    required = len(shape["required"])
    positional = required + len(shape["optional"] or "")
    total = len(pointers)
    if total != positional + len(shape["keyword"] or ""):
        raise RuntimeError(f"{found.wrapper} names {total} arguments in {parse['format']!r}")
    placed = "".join(
        f"\n{parse['indent']}{pointer} = given[{index}];" for index, pointer in enumerate(pointers)
    )
    if kwlist.end() > parse.start():
        raise RuntimeError(f"{found.wrapper} parses its arguments before naming them")
    # The copy takes its arguments placed: no keyword list, no parse.
    body = (
        wrapper[: kwlist.start()]
        + wrapper[kwlist.end() : parse.start()]
        + placed
        + wrapper[parse.end() :]
    )
    placed_wrapper = f"{found.wrapper}_placed"
    body = body.replace(
        header, f"static PyObject *{placed_wrapper}(PyObject *self, PyObject *const *given) {{", 1
    )
    slots = max(total, 1)
    return (
        f"{body}\n"
        f"static PyObject *\n"
        f"{found.prefix}_vectorcall(PyObject *type, PyObject *const *args, size_t nargsf, "
        f"PyObject *kwnames)\n"
        f"{{\n"
        f"    static const char *const kwlist[] = {{{kwlist['names']}}};\n"
        f"    PyObject *given[{slots}] = {{0}};\n"
        f"    if (type != (PyObject *){found.type}\n"
        f"        || {found.type}->tp_new != {found.prefix}_new\n"
        f"        || {found.type}->tp_init != {found.prefix}_init\n"
        f"        || !CPy_vemra_PlaceArguments(args, nargsf, kwnames, kwlist, {total}, "
        f"{required}, {positional}, given))\n"
        f"        return CPy_vemra_GenericTypeCall(type, args, nargsf, kwnames);\n"
        f"    PyObject *self = {found.setup}(type);\n"
        f"    if (self == NULL)\n"
        f"        return NULL;\n"
        f"    PyObject *ret = {placed_wrapper}(self, given);\n"
        f"    if (ret == NULL) {{\n"
        f"        Py_DECREF(self);\n"
        f"        return NULL;\n"
        f"    }}\n"
        f"    Py_DECREF(ret);\n"
        f"    return self;\n"
        f"}}\n"
    )


def _install(text: str, name: str, found: _Constructor) -> str:
    """Sets the class's constructor once the module's code has made the class."""
    made = re.search(
        rf"\n    {found.type} = \(PyTypeObject \*\)cpy_r_\w+;\n    CPy_INCREF\({found.type}\);\n",
        text,
    )
    if made is None:
        raise RuntimeError(f"the generated code of {name} no longer makes {found.type}")
    line = f"    {found.type}->tp_vectorcall = {found.prefix}_vectorcall;\n"
    return text[: made.end()] + line + text[made.end() :]


def constructed(text: str, name: str) -> str:
    """The generated C file `text` of module `name`, with a vectorcall constructor for each of
    its classes that mypyc allocates and initialises in `tp_new`."""
    if "CPy_vemra_PlaceArguments" in text:
        # Rewritten already: mypyc left the file as the last build wrote it.
        return text
    constructors = [
        _Constructor(m["prefix"], m["type"], m["setup"], m["wrapper"]) for m in _NEW.finditer(text)
    ]
    constructors = [c for c in constructors if _NO_OP_INIT.format(prefix=c.prefix) in text]
    if not constructors:
        raise RuntimeError(f"no class of {name} is constructed as expected")
    include = '#include "__native_internal_vemracore.h"\n'
    if text.count(include) != 1:
        raise RuntimeError(f"the generated code of {name} no longer includes {include}")
    prototypes = "".join(
        f"static PyObject *{found.prefix}_vectorcall(PyObject *type, PyObject *const *args, "
        f"size_t nargsf, PyObject *kwnames);\n"
        for found in constructors
    )
    # The definitions go last, after every wrapper and type they name.
    code = [_HELPERS, *(_vector_constructor(text, found) for found in constructors)]
    for found in constructors:
        text = _install(text, name, found)
    return text.replace(include, include + prototypes) + "\n".join(code)


def vector_constructors(c_files: list[Path]) -> int:
    """Gives the classes of `MODULES` their vectorcall constructors in the generated C files
    and returns how many files it rewrote; each of `MODULES` must be among them."""
    by_file = {f"__native_{exported_name(name)}.c": name for name in MODULES}
    rewritten = set()
    for path in c_files:
        name = by_file.get(path.name)
        if name is None:
            continue
        text = path.read_text(encoding="utf-8")
        path.write_text(constructed(text, name), encoding="utf-8")
        rewritten.add(name)
    missing = sorted(set(MODULES) - rewritten)
    if missing:
        raise RuntimeError(f"the generated code of {', '.join(missing)} was not found")
    return len(rewritten)
