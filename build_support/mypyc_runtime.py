"""Five corrections to the mypyc runtime that the compiled package is built with.

The library is generated as one C file per module, and mypyc copies its runtime files beside
them as sources of the library; a corrected copy of a runtime file takes the place of mypyc's
copy among those sources (`corrected_sources`). The corrected copies are made at build time from
the pinned mypyc's files; each correction names the text it replaces, and the build fails when
that text is not there exactly once, or when the file is not among the library's sources (a
mypyc release that changed either needs the correction looked at again).

- Argument checks name an empty tuple "tuple[" (the loop that closes the bracket never runs):
  it is named "tuple[]".
- A traceback line that cannot be added (its code or frame object cannot be made, as when
  memory runs out) chains the exception's type, not the exception, as the new error's context
  on Python 3.12 and later: the next exception raised while that one is handled walks the type
  object as a context chain and crashes the process. The exception itself is chained, and the
  references to its type and traceback that the fetch returned are released.
- Compiled coroutine functions and methods report no parameters to `inspect.signature` (their
  function object looks like a Python function with an empty code object). A `__signature__`
  attribute now gives them their declared parameters, read as `inspect` reads the text
  signature of a built-in function, and keeps what is assigned to it. The texts come from a
  table made from the sources at build time (`coroutine_signatures`): mypyc's own text
  signature, kept in the documentation slot and used where the table has none, is missing
  where a default is not a literal (an enumeration member) and makes every parameter
  positional-only where a float parameter has a default. A method's receiver is
  positional-only there, as the compiled method takes it (and as the blocking twins declare).
- Compiled coroutine functions and methods report no docstring: `__doc__` now gives what follows
  the text signature in the documentation slot (build_support/mypyc_docs.py writes the source's
  docstring there), and keeps what is assigned to it.
- A compiled class whose constructor has a default that a text signature cannot name (a marker
  object) reports no signature: the generated module code gives such a class a `__signature__`
  that answers for the class itself, made from the declared text when first asked; a class
  made by its metaclass (an enumeration, a typed dictionary) is given its docstring in place of
  mypyc's placeholder.
"""

from __future__ import annotations

import ast
from collections.abc import Iterator
from pathlib import Path

_TUPLE_NAME = (
    'PyObject *output = PyUnicode_FromString("tuple[");',
    'PyObject *output = PyUnicode_FromString(PyTuple_GET_SIZE(value) == 0 ? "tuple[]" : "tuple[");',
)

_TRACEBACK_CHAIN = (
    "error:\n#if CPY_3_12_FEATURES\n    _PyErr_ChainExceptions1(exc);\n",
    "error:\n#if CPY_3_12_FEATURES\n    Py_XDECREF(exc);\n    Py_XDECREF(tb);\n"
    "    _PyErr_ChainExceptions1(val);\n",
)

_SIGNATURE_GETTER = r"""
// The declared parameters of a coroutine function for inspect.signature: the text signature of
// the table made from the sources, found by the qualified name and the line of the def that
// the function's code object keeps, else the one mypyc keeps in the documentation slot
// ("name(params)\n--\n\n"). inspect reads it as the text signature of a built-in function and
// finds the names in its defaults in the module the table gives. The result is kept in the
// function's dictionary, where an assigned signature is kept too.
static PyObject* CPyFunction_declared_text(PyObject *op, const char **module) {
    *module = NULL;
    PyCodeObject *code = (PyCodeObject *)((CPyFunction *)op)->func_code;
    if (code && PyCode_Check(code) && PyUnicode_Check(code->co_name)) {
        PyObject *key = PyUnicode_FromFormat("%U:%d", code->co_name, code->co_firstlineno);
        const char *wanted = key ? PyUnicode_AsUTF8(key) : NULL;
        if (!wanted) {
            Py_XDECREF(key);
            return NULL;
        }
        for (size_t i = 0; vemra_coroutine_signatures[i][0]; i++) {
            if (strcmp(vemra_coroutine_signatures[i][0], wanted) == 0) {
                Py_DECREF(key);
                *module = vemra_coroutine_signatures[i][1];
                return PyUnicode_FromString(vemra_coroutine_signatures[i][2]);
            }
        }
        Py_DECREF(key);
    }
    const char *doc = ((PyCFunctionObject *)op)->m_ml->ml_doc;
    const char *open = doc ? strchr(doc, '(') : NULL;
    const char *close = open ? strstr(open, ")\n--\n\n") : NULL;
    if (!close) {
        Py_RETURN_NONE;
    }
    return PyUnicode_FromStringAndSize(open, close - open + 1);
}

static PyObject* CPyFunction_signature_of_text(PyObject *op, PyObject *text, const char *module) {
    PyObject *inspect = PyImport_ImportModule("inspect");
    if (!inspect) {
        return NULL;
    }
    PyObject *result = NULL;
    PyObject *holder = NULL;
    if (module) {
        // The function keeps no module of its own: what inspect is given names the module.
        PyObject *types = PyImport_ImportModule("types");
        PyObject *space = types ? PyObject_GetAttrString(types, "SimpleNamespace") : NULL;
        PyObject *names = space ? Py_BuildValue("{s:s}", "__module__", module) : NULL;
        PyObject *none = names ? PyTuple_New(0) : NULL;
        holder = none ? PyObject_Call(space, none, names) : NULL;
        Py_XDECREF(none);
        Py_XDECREF(names);
        Py_XDECREF(space);
        Py_XDECREF(types);
    } else {
        holder = Py_NewRef(op);
    }
    PyObject *cls = holder ? PyObject_GetAttrString(inspect, "Signature") : NULL;
    if (cls) {
        result = PyObject_CallMethod(inspect, "_signature_fromstr", "OOO", cls, holder, text);
    }
    Py_XDECREF(cls);
    Py_XDECREF(holder);
    Py_DECREF(inspect);
    return result;
}

static PyObject* CPyFunction_get_signature(PyObject *op, void *context) {
    PyObject *dict = PyObject_GenericGetDict(op, context);
    if (unlikely(!dict)) {
        return NULL;
    }
    PyObject *kept = PyDict_GetItemWithError(dict, CPyStatics_vemra_signature_key());
    if (kept || PyErr_Occurred()) {
        Py_XINCREF(kept);
        Py_DECREF(dict);
        return kept;
    }
    const char *module = NULL;
    PyObject *text = CPyFunction_declared_text(op, &module);
    if (!text || text == Py_None) {
        Py_DECREF(dict);
        return text;
    }
    PyObject *result = CPyFunction_signature_of_text(op, text, module);
    if (result && PyDict_SetItem(dict, CPyStatics_vemra_signature_key(), result) < 0) {
        Py_CLEAR(result);
    }
    Py_DECREF(text);
    Py_DECREF(dict);
    return result;
}

static int CPyFunction_set_signature(PyObject *op, PyObject *value, void *context) {
    PyObject *dict = PyObject_GenericGetDict(op, context);
    if (unlikely(!dict)) {
        return -1;
    }
    int status = value ? PyDict_SetItem(dict, CPyStatics_vemra_signature_key(), value)
                       : PyDict_DelItem(dict, CPyStatics_vemra_signature_key());
    Py_DECREF(dict);
    return status;
}

static PyGetSetDef CPyFunction_getsets[] = {
    {"__signature__", (getter)CPyFunction_get_signature,
        (setter)CPyFunction_set_signature, 0, 0},"""

_SIGNATURE_KEY = r"""
#include "vemra_coroutine_signatures.h"

static PyObject *CPyStatics_vemra_signature_key(void) {
    static PyObject *key = NULL;
    if (!key) {
        key = PyUnicode_InternFromString("__signature__");
    }
    return key;
}
"""

_FUNCTION_GETSETS = (
    "\nstatic PyGetSetDef CPyFunction_getsets[] = {",
    _SIGNATURE_KEY + _SIGNATURE_GETTER,
)

_DOC_GETTER = r"""
// The docstring of a coroutine function: what follows the text signature in its documentation
// slot ("name(params)\n--\n\n"), as a built-in function reports it, or None where there is
// none. A docstring assigned to the function is kept in its dictionary and reported instead.
static PyObject* CPyFunction_get_doc(PyObject *op, void *context) {
    PyObject *dict = PyObject_GenericGetDict(op, context);
    if (unlikely(!dict)) {
        return NULL;
    }
    PyObject *kept = PyDict_GetItemWithError(dict, CPyStatics_vemra_doc_key());
    Py_DECREF(dict);
    if (kept || PyErr_Occurred()) {
        Py_XINCREF(kept);
        return kept;
    }
    const char *doc = ((PyCFunctionObject *)op)->m_ml->ml_doc;
    const char *end = doc ? strstr(doc, "\n--\n\n") : NULL;
    const char *text = end ? end + 5 : doc;
    if (!text || !*text) {
        Py_RETURN_NONE;
    }
    return PyUnicode_FromString(text);
}

static int CPyFunction_set_doc(PyObject *op, PyObject *value, void *context) {
    PyObject *dict = PyObject_GenericGetDict(op, context);
    if (unlikely(!dict)) {
        return -1;
    }
    int status = value ? PyDict_SetItem(dict, CPyStatics_vemra_doc_key(), value)
                       : PyDict_DelItem(dict, CPyStatics_vemra_doc_key());
    Py_DECREF(dict);
    return status;
}

static PyObject *CPyStatics_vemra_doc_key(void) {
    static PyObject *key = NULL;
    if (!key) {
        key = PyUnicode_InternFromString("__doc__");
    }
    return key;
}
"""

# Inserted ahead of the getter table, which the signature correction leaves in place once.
_FUNCTION_DOC = (
    "\nstatic PyGetSetDef CPyFunction_getsets[] = {",
    "\nstatic PyObject *CPyStatics_vemra_doc_key(void);\n"
    + _DOC_GETTER
    + "\nstatic PyGetSetDef CPyFunction_getsets[] = {\n"
    '    {"__doc__", (getter)CPyFunction_get_doc, (setter)CPyFunction_set_doc, 0, 0},',
)

_CLASS_SIGNATURE = r"""

// The declared constructor of a compiled class whose text signature inspect cannot read (a
// default is an object such as a marker, which a text signature cannot name): kept in the
// class's dictionary as "__signature__", it answers on the class itself and on a subclass
// that keeps its constructor, and gives None on instances and on a subclass with a
// constructor of its own (which inspect then describes as usual). The signature is made at
// the first request by vemra.compat, each default evaluated in the class's module.
typedef struct {
    PyObject_HEAD
    PyObject *owner;  // borrowed: the class holds this object
    PyObject *module;
    PyObject *text;
    PyObject *made;
} CPyVemraClassSignature;

static void CPyVemraClassSignature_dealloc(PyObject *op) {
    CPyVemraClassSignature *self = (CPyVemraClassSignature *)op;
    PyTypeObject *type = Py_TYPE(op);
    Py_XDECREF(self->module);
    Py_XDECREF(self->text);
    Py_XDECREF(self->made);
    PyObject_Free(op);
    Py_DECREF(type);
}

// 1 where `type` reaches the same `name` as `owner`, 0 where not, -1 on an error.
static int CPyVemraClassSignature_same(PyObject *type, PyObject *owner, const char *name) {
    PyObject *mine = PyObject_GetAttrString(type, name);
    PyObject *theirs = mine ? PyObject_GetAttrString(owner, name) : NULL;
    int same = theirs ? mine == theirs : -1;
    Py_XDECREF(mine);
    Py_XDECREF(theirs);
    return same;
}

static PyObject *CPyVemraClassSignature_get(PyObject *op, PyObject *obj, PyObject *type) {
    CPyVemraClassSignature *self = (CPyVemraClassSignature *)op;
    if ((obj && obj != Py_None) || !type || !PyType_Check(type)) {
        Py_RETURN_NONE;
    }
    if (type != self->owner) {
        int same = CPyVemraClassSignature_same(type, self->owner, "__init__");
        if (same == 1) {
            same = CPyVemraClassSignature_same(type, self->owner, "__new__");
        }
        if (same < 0) {
            return NULL;
        }
        if (!same) {
            Py_RETURN_NONE;
        }
    }
    if (!self->made) {
        PyObject *compat = PyImport_ImportModule("vemra.compat");
        if (!compat) {
            return NULL;
        }
        self->made = PyObject_CallMethod(
            compat, "_declared_class_signature", "OO", self->text, self->module);
        Py_DECREF(compat);
        if (!self->made) {
            return NULL;
        }
    }
    return Py_NewRef(self->made);
}

static PyType_Slot CPyVemraClassSignature_slots[] = {
    {Py_tp_dealloc, (void *)CPyVemraClassSignature_dealloc},
    {Py_tp_descr_get, (void *)CPyVemraClassSignature_get},
    {0, 0},
};

static PyType_Spec CPyVemraClassSignature_spec = {
    .name = "vemra._DeclaredClassSignature",
    .basicsize = sizeof(CPyVemraClassSignature),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .slots = CPyVemraClassSignature_slots,
};

int CPy_vemra_DeclareSignature(PyObject *type, const char *module, const char *text) {
    static PyObject *kind = NULL;
    if (!kind) {
        kind = PyType_FromSpec(&CPyVemraClassSignature_spec);
        if (!kind) {
            return -1;
        }
    }
    CPyVemraClassSignature *self = PyObject_New(CPyVemraClassSignature, (PyTypeObject *)kind);
    if (!self) {
        return -1;
    }
    self->owner = type;
    self->module = PyUnicode_FromString(module);
    self->text = PyUnicode_FromString(text);
    self->made = NULL;
    int status = -1;
    if (self->module && self->text) {
        status = PyObject_SetAttrString(type, "__signature__", (PyObject *)self);
    }
    Py_DECREF(self);
    return status;
}

// The docstring of a class made at run time by its metaclass (an enumeration, a typed
// dictionary), put into the namespace it is made from where mypyc puts a placeholder: None
// for a class that has none.
int CPy_vemra_SetClassDoc(PyObject *namespace, PyObject *key, const char *text) {
    PyObject *doc = text ? PyUnicode_FromString(text) : Py_NewRef(Py_None);
    if (!doc) {
        return -1;
    }
    int status = PyDict_CheckExact(namespace) ? PyDict_SetItem(namespace, key, doc)
                                              : PyObject_SetItem(namespace, key, doc);
    Py_DECREF(doc);
    return status;
}
"""

# After the file's last function (CPyFunction_New): the generated module code calls it once
# the class is made (build_support/mypyc_docs.py).
_FILE_END = "    Py_XDECREF(name);\n    Py_XDECREF(code);\n    return NULL;\n}\n"
_CLASS_SIGNATURE_END = (_FILE_END, _FILE_END + _CLASS_SIGNATURE)

_CORRECTIONS: dict[str, tuple[tuple[str, str], ...]] = {
    "exc_ops.c": (_TUPLE_NAME, _TRACEBACK_CHAIN),
    "function_wrapper.c": (_FUNCTION_GETSETS, _FUNCTION_DOC, _CLASS_SIGNATURE_END),
}


def takes_receiver(name: str, node: ast.AsyncFunctionDef) -> bool:
    """Whether the coroutine `name` (qualified) is a method whose first parameter is its
    receiver (`self`, or `cls` of a class method). The compiled method takes the receiver by
    position only: given by keyword, it is refused."""
    if "." not in name:
        return False
    return not any(ast.unparse(d) == "staticmethod" for d in node.decorator_list)


def _text_signature(node: ast.AsyncFunctionDef, receiver: bool) -> str:
    """The parameters of `node` as a text signature: names, kinds and the source text of each
    default, without annotations (which text signatures cannot carry). With `receiver`, the
    first parameter is positional-only, as the compiled method accepts it."""
    posonly = list(node.args.posonlyargs)
    args = list(node.args.args)
    if receiver and not posonly and args:
        posonly.append(args.pop(0))
    arguments = ast.arguments(
        posonlyargs=[ast.arg(a.arg) for a in posonly],
        args=[ast.arg(a.arg) for a in args],
        vararg=ast.arg(node.args.vararg.arg) if node.args.vararg else None,
        kwonlyargs=[ast.arg(a.arg) for a in node.args.kwonlyargs],
        kw_defaults=node.args.kw_defaults,
        kwarg=ast.arg(node.args.kwarg.arg) if node.args.kwarg else None,
        defaults=node.args.defaults,
    )
    return "(" + ast.unparse(arguments) + ")"


def _is_protocol(node: ast.ClassDef) -> bool:
    # A protocol's methods are declarations, not compiled coroutine functions.
    for base in node.bases:
        named = base.value if isinstance(base, ast.Subscript) else base
        if ast.unparse(named) in ("Protocol", "typing.Protocol"):
            return True
    return False


def declared_coroutines(sources: Path) -> Iterator[tuple[str, str, ast.AsyncFunctionDef]]:
    """(module, qualified name, definition) of every coroutine function at the top level of a
    module below `sources` (the folder that holds the packages) and every coroutine method of a
    top-level class that is not a protocol."""
    for path in sorted(sources.rglob("*.py")):
        parts = path.relative_to(sources).with_suffix("").parts
        module = ".".join(parts[:-1] if parts[-1] == "__init__" else parts)
        for node in ast.parse(path.read_text(encoding="utf-8")).body:
            if isinstance(node, ast.AsyncFunctionDef):
                yield module, node.name, node
            elif isinstance(node, ast.ClassDef) and not _is_protocol(node):
                for item in node.body:
                    if isinstance(item, ast.AsyncFunctionDef):
                        yield module, f"{node.name}.{item.name}", item


def coroutine_signatures(sources: Path) -> dict[str, tuple[str, str]]:
    """ "qualified name:line" to (module, text signature), for every coroutine of
    `declared_coroutines`. The line is that of the `def`, which the compiled function's code
    object keeps with its qualified name."""
    table: dict[str, tuple[str, str]] = {}
    for module, name, node in declared_coroutines(sources):
        key = f"{name}:{node.lineno}"
        if key in table:
            raise RuntimeError(f"two coroutine functions are declared as {key}")
        table[key] = (module, _text_signature(node, takes_receiver(name, node)))
    return table


def _c_text(text: str) -> str:
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def _signature_table(sources: Path) -> str:
    rows = [
        f"    {{{_c_text(key)}, {_c_text(module)}, {_c_text(text)}}},"
        for key, (module, text) in coroutine_signatures(sources).items()
    ]
    return (
        "// Made by build_support/mypyc_runtime.py from the package's sources.\n"
        "static const char *const vemra_coroutine_signatures[][3] = {\n"
        + "\n".join(rows)
        + "\n    {0, 0, 0},\n};\n"
    )


def _write_if_changed(path: Path, text: str) -> None:
    if not path.is_file() or path.read_text(encoding="utf-8") != text:
        path.write_text(text, encoding="utf-8")


def corrected_runtime(runtime: Path, target: Path, sources: Path) -> Path:
    """Writes the corrected runtime files of the mypyc runtime directory `runtime`, with the
    signature table of the packages below `sources`, into `target` and returns `target`."""
    target.mkdir(parents=True, exist_ok=True)
    _write_if_changed(target / "vemra_coroutine_signatures.h", _signature_table(sources))
    for name, corrections in _CORRECTIONS.items():
        text = (runtime / name).read_text(encoding="utf-8")
        for old, new in corrections:
            if text.count(old) != 1:
                raise RuntimeError(
                    f"mypyc runtime file {name} no longer holds the text to correct: {old!r}"
                )
            text = text.replace(old, new)
        _write_if_changed(target / name, text)
    return target


def corrected_sources(sources: list[str], corrected: Path) -> list[str]:
    """The C sources of the library, with mypyc's copy of each corrected runtime file replaced
    by the corrected file in `corrected` (the directory `corrected_runtime` returned)."""
    result = [
        str(corrected / Path(source).name) if Path(source).name in _CORRECTIONS else source
        for source in sources
    ]
    for name in _CORRECTIONS:
        found = sum(Path(source).name == name for source in sources)
        if found != 1:
            raise RuntimeError(f"mypyc compiles the runtime file {name} {found} times, not once")
    return result
