"""Docstrings and text signatures for the compiled functions, methods and classes.

mypyc keeps no docstrings, and its text signature ("name(params)\\n--\\n\\n", the start of the
documentation slot that `inspect.signature` and `help()` read) is missing wherever a default is
not a literal. Once mypyc has written the library's C files, the documentation slot of every
module function, method, coroutine and class of the package's sources is rewritten in those
files (`document_sources`) to the text signature made from the source's definition followed by
its docstring: the texts are static strings of the library, so no call costs more. A class's
text signature is that of the constructor it declares, else of the one it inherits from a class
of its module, else mypyc's.

`inspect` reads the names in a default in the module the function or class reports, the one it
is defined in, and only where they hold a str, number, bytes, bool or None: a default that names
a constant container is written as the container; the defaults of a class or static method,
which reports no module, name their module in full; and a class whose constructor has a default
made by a call (a marker object) is given, once its module's code has made it, a `__signature__`
made from the same text (the runtime's CPy_vemra_DeclareSignature, build_support/mypyc_runtime.py).
"""

from __future__ import annotations

import ast
import functools
import re
from collections.abc import Callable
from dataclasses import dataclass, field
from pathlib import Path

from mypyc.codegen.cstring import c_string_initializer
from mypyc.namegen import exported_name

# A C string literal, or several side by side (mypyc splits long ones over lines).
_C_TEXT = r'(?:NULL|(?:"(?:[^"\\\n]|\\.)*"\s*)+)'
_MODULE_ENTRY = re.compile(
    r'(\{"(?P<name>[^"]+)", \(PyCFunction\)\w+, [^,{}]+, PyDoc_STR\()'
    rf"(?P<doc>{_C_TEXT})(\) /\* docstring \*/\}})"
)
_METHOD_ENTRY = re.compile(
    r'(\{"(?P<name>[^"]+)",\s*\(PyCFunction\)\w+,\s*[^,{}]+, PyDoc_STR\()'
    rf"(?P<doc>{_C_TEXT})(\)\}})"
)
_COROUTINE = re.compile(
    r'(CPyFunction_New\([^;]*?, "(?P<name>[^"]+)", \(PyCFunction\)\w+, [^,]+, PyDoc_STR\()'
    rf"(?P<doc>{_C_TEXT})(\), (?P<line>\d+), )"
)
_TEMPLATE = re.compile(
    r"static PyTypeObject (?P<c_name>\w+)_template_ = \{\n(?P<body>.*?)\n\};", re.DOTALL
)
_TYPE_NAME = re.compile(r'\.tp_name = "(?P<name>[^"]+)",')
_TYPE_METHODS = re.compile(r"\.tp_methods = (?P<table>\w+),")
_TYPE_DOC = re.compile(rf"(\.tp_doc = PyDoc_STR\()(?P<doc>{_C_TEXT})(\),)")
_SIGNATURE_END = "\n--\n\n"
_DECLARE_PROTOTYPE = (
    "int CPy_vemra_DeclareSignature(PyObject *type, const char *module, const char *text);\n"
)
_SET_DOC_PROTOTYPE = (
    "int CPy_vemra_SetClassDoc(PyObject *namespace, PyObject *key, const char *text);\n"
)
# mypyc's placeholder docstring put into the namespace of a class its metaclass makes, and the
# line of the class that the error path that follows names.
_FILLER_DOC = re.compile(
    r"    (?P<doc>cpy_r_\w+) = CPyStatics\[\d+\]; /\* 'mypyc filler docstring' \*/\n"
    r"    (?P<key>cpy_r_\w+) = CPyStatics\[\d+\]; /\* '__doc__' \*/\n"
    r"    cpy_r_\w+ = CPyDict_SetItem\((?P<namespace>cpy_r_\w+), (?P=key), (?P=doc)\);\n"
    r"(?:.*\n){1,3}?        CPy_AddTraceback\(\"[^\"]*\", \"<module>\", (?P<line>\d+), "
)


@dataclass
class _Class:
    doc: str | None
    # The constructor's parameters, "(...)" without the instance, when the class declares them.
    constructor: str | None
    methods: dict[str, str] = field(default_factory=dict)
    # A default of the constructor is an object a text signature cannot name (a marker).
    unnamed_default: bool = False


@dataclass
class _Module:
    # The docstring of each class by the line of its `class` and of its first decorator; None
    # for an undecorated class without one (a data class keeps mypyc's placeholder, which
    # stops the decorator from describing it through its signature).
    class_docs: dict[int, str | None] = field(default_factory=dict)
    functions: dict[str, str] = field(default_factory=dict)
    coroutines: dict[str, str] = field(default_factory=dict)
    classes: dict[str, _Class] = field(default_factory=dict)


class _Constants:
    """The module-level constants of the sources, to write a default that names a container
    (a tuple of enumeration members, say) as the container itself: `inspect` reads a name in
    a text signature only where it holds a str, number, bytes, bool or None, but reads a literal
    tuple, list, set or dictionary of those."""

    def __init__(self, trees: dict[str, ast.Module]) -> None:
        self._values: dict[str, dict[str, ast.expr]] = {}
        self._imports: dict[str, dict[str, tuple[str, str]]] = {}
        self._classes: dict[str, dict[str, ast.ClassDef]] = {}
        for module, tree in trees.items():
            values = self._values[module] = {}
            imports = self._imports[module] = {}
            self._classes[module] = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}
            for node in tree.body:
                if isinstance(node, ast.ImportFrom) and node.module and not node.level:
                    for alias in node.names:
                        imports[alias.asname or alias.name] = (node.module, alias.name)
                target = _assigned(node)
                if target is not None:
                    values[target[0]] = target[1]

    def _home(self, module: str, name: str) -> tuple[str, str]:
        seen = set()
        while name not in self._values.get(module, {}) and (module, name) not in seen:
            seen.add((module, name))
            found = self._imports.get(module, {}).get(name)
            if found is None:
                break
            module, name = found
        return module, name

    def _member(self, module: str, owner: str, member: str) -> ast.expr | None:
        home, name = self._home(module, owner)
        node = self._classes.get(home, {}).get(name)
        for item in node.body if node else []:
            target = _assigned(item)
            if target is not None and target[0] == member and isinstance(target[1], ast.Constant):
                return target[1]
        return None

    def is_object(self, module: str, expression: ast.expr) -> bool:
        """Whether `expression` names a module constant made by a call (a marker object)."""
        if not isinstance(expression, ast.Name):
            return False
        home, name = self._home(module, expression.id)
        return isinstance(self._values.get(home, {}).get(name), ast.Call)

    def default(self, module: str, expression: ast.expr) -> ast.expr:
        """`expression` (a default written in `module`) as a text signature can carry it."""
        if isinstance(expression, ast.Name):
            home, name = self._home(module, expression.id)
            value = self._values.get(home, {}).get(name)
            if isinstance(value, ast.Tuple | ast.List | ast.Set | ast.Dict):
                return self._literal(home, value)
        return expression

    def _literal(self, module: str, expression: ast.expr) -> ast.expr:
        # Inside a container only literals are read: names become the constants they hold.
        if isinstance(expression, ast.Name):
            home, name = self._home(module, expression.id)
            value = self._values.get(home, {}).get(name)
            return self._literal(home, value) if value is not None else expression
        if isinstance(expression, ast.Attribute) and isinstance(expression.value, ast.Name):
            member = self._member(module, expression.value.id, expression.attr)
            return member if member is not None else expression
        if isinstance(expression, ast.Tuple | ast.List | ast.Set):
            items = [self._literal(module, item) for item in expression.elts]
            return (
                type(expression)(items, ast.Load())
                if not isinstance(expression, ast.Set)
                else ast.Set(items)
            )
        if isinstance(expression, ast.Dict):
            return ast.Dict(
                [None if k is None else self._literal(module, k) for k in expression.keys],
                [self._literal(module, v) for v in expression.values],
            )
        return expression


def _assigned(node: ast.stmt) -> tuple[str, ast.expr] | None:
    if isinstance(node, ast.Assign) and len(node.targets) == 1:
        target, value = node.targets[0], node.value
    elif isinstance(node, ast.AnnAssign) and node.value is not None:
        target, value = node.target, node.value
    else:
        return None
    return (target.id, value) if isinstance(target, ast.Name) else None


def _parameters(
    arguments: ast.arguments, written: Callable[[ast.expr], ast.expr], *, drop_first: bool = False
) -> str:
    """The parameters as a text signature: names, kinds and each default as `written` gives
    it, without annotations (which text signatures cannot carry); `drop_first` leaves out the
    first positional parameter (the instance a constructor is given)."""
    posonly = [ast.arg(a.arg) for a in arguments.posonlyargs]
    args = [ast.arg(a.arg) for a in arguments.args]
    if drop_first:
        if posonly:
            posonly.pop(0)
        elif args:
            args.pop(0)
    bare = ast.arguments(
        posonlyargs=posonly,
        args=args,
        vararg=ast.arg(arguments.vararg.arg) if arguments.vararg else None,
        kwonlyargs=[ast.arg(a.arg) for a in arguments.kwonlyargs],
        kw_defaults=[None if d is None else written(d) for d in arguments.kw_defaults],
        kwarg=ast.arg(arguments.kwarg.arg) if arguments.kwarg else None,
        defaults=[written(d) for d in arguments.defaults],
    )
    return "(" + ast.unparse(bare) + ")"


def _decorators(node: ast.FunctionDef | ast.AsyncFunctionDef | ast.ClassDef) -> set[str]:
    names = set()
    for decorator in node.decorator_list:
        called = decorator.func if isinstance(decorator, ast.Call) else decorator
        names.add(ast.unparse(called).rsplit(".", 1)[-1])
    return names


def _documentation(signature: str, doc: str | None) -> str:
    return signature + _SIGNATURE_END + (doc or "")


class _Qualified(ast.NodeTransformer):
    """Names in a default written as attributes of their module's full name."""

    def __init__(self, module: str) -> None:
        self._module = module

    def visit_Name(self, node: ast.Name) -> ast.expr:
        return ast.parse(f"{self._module}.{node.id}", mode="eval").body


def _method_signature(
    node: ast.FunctionDef | ast.AsyncFunctionDef,
    written: Callable[[ast.expr], ast.expr],
    module: str,
) -> str:
    decorators = _decorators(node)
    if decorators & {"classmethod", "staticmethod"}:
        # Reached through its class, such a method reports no module, so inspect finds the
        # names in its defaults only by the module's full name among the loaded modules.
        qualified = _Qualified(module)
        parameters = _parameters(node.args, lambda d: qualified.visit(written(d)))
    else:
        parameters = _parameters(node.args, written)
    positional = [*node.args.posonlyargs, *node.args.args]
    if "staticmethod" in decorators or not positional:
        return node.name + parameters
    # The instance (or the class) is the bound first parameter of a built-in method.
    return f"{node.name}(${parameters[1:]}"


def _class(node: ast.ClassDef, module: _Module, constants: _Constants, name: str) -> _Class:
    written = functools.partial(constants.default, name)
    documented = _Class(ast.get_docstring(node), None)
    for item in node.body:
        if not isinstance(item, ast.FunctionDef | ast.AsyncFunctionDef):
            continue
        decorators = _decorators(item)
        if decorators & {"property", "setter", "deleter", "cached_property"}:
            continue
        text = _documentation(_method_signature(item, written, name), ast.get_docstring(item))
        documented.methods[item.name] = text
        if isinstance(item, ast.AsyncFunctionDef):
            module.coroutines[f"{node.name}.{item.name}:{item.lineno}"] = text
        elif item.name == "__init__":
            documented.constructor = _parameters(item.args, written, drop_first=True)
            defaults = [*item.args.defaults, *item.args.kw_defaults]
            documented.unnamed_default = any(
                d is not None and constants.is_object(name, d) for d in defaults
            )
    return documented


def _modules(sources: Path) -> dict[str, ast.Module]:
    found = {}
    for path in sorted(sources.rglob("*.py")):
        parts = path.relative_to(sources).with_suffix("").parts
        name = ".".join(parts[:-1] if parts[-1] == "__init__" else parts)
        found[name] = ast.parse(path.read_text(encoding="utf-8"))
    return found


def declared_documentation(sources: Path) -> dict[str, _Module]:
    """What each module below `sources` (the folder that holds the packages) documents: its
    functions, coroutines (by "qualified name:line") and classes with their methods."""
    trees = _modules(sources)
    constants = _Constants(trees)
    found: dict[str, _Module] = {}
    for name, tree in trees.items():
        module = found[name] = _Module()
        written = functools.partial(constants.default, name)
        for node in tree.body:
            if isinstance(node, ast.FunctionDef | ast.AsyncFunctionDef):
                signature = node.name + _parameters(node.args, written)
                text = _documentation(signature, ast.get_docstring(node))
                module.functions[node.name] = text
                if isinstance(node, ast.AsyncFunctionDef):
                    module.coroutines[f"{node.name}:{node.lineno}"] = text
            elif isinstance(node, ast.ClassDef):
                module.classes[node.name] = _class(node, module, constants, name)
                doc = ast.get_docstring(node)
                if doc or not node.decorator_list:
                    for line in (node.lineno, *(d.lineno for d in node.decorator_list[:1])):
                        module.class_docs[line] = doc
        _inherit_constructors(tree, module)
    return found


def _inherit_constructors(tree: ast.Module, module: _Module) -> None:
    """A class that declares no constructor takes the one its first base declares, where that
    base is a class of the same module (its defaults name what the module holds)."""
    nodes = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}
    for node in nodes.values():
        documented = module.classes[node.name]
        seen = {node.name}
        bases = node.bases
        while documented.constructor is None and bases and isinstance(bases[0], ast.Name):
            parent = bases[0].id
            if parent not in nodes or parent in seen:
                break
            seen.add(parent)
            documented.constructor = module.classes[parent].constructor
            documented.unnamed_default = module.classes[parent].unnamed_default
            bases = nodes[parent].bases


def _c_documentation(text: str) -> str:
    return c_string_initializer(text.encode("utf-8"))


def _mypyc_signature(literal: str) -> str | None:
    """The text signature of a documentation slot that mypyc wrote ("NULL" or a literal)."""
    if literal == "NULL":
        return None
    text = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', literal))
    head, marker, _ = text.partition(r"\n--\n\n")
    return head if marker else None


def _declare_signatures(text: str, name: str, module: _Module) -> str:
    """Calls the runtime's CPy_vemra_DeclareSignature for each class whose constructor has a
    default that its text signature cannot name, once the module's code has made the class;
    a failure takes the error path of the statement that follows."""
    declared = False
    for template in _TEMPLATE.finditer(text):
        named = _TYPE_NAME.search(template["body"])
        documented = module.classes.get(named["name"]) if named else None
        if documented is None or not documented.unnamed_default or not documented.constructor:
            continue
        c_name = template["c_name"]
        made = re.search(
            rf"\n    {c_name} = \(PyTypeObject \*\)cpy_r_\w+;\n    CPy_INCREF\({c_name}\);\n", text
        )
        if made is None:
            raise RuntimeError(f"the generated code of {name} no longer makes {c_name} as expected")
        failure = re.compile(r"goto (CPyL\d+);").search(text, made.end())
        if failure is None:
            raise RuntimeError(f"no error path follows the making of {c_name} in {name}")
        call = (
            f"    if (unlikely(CPy_vemra_DeclareSignature((PyObject *){c_name}, "
            f"{_c_documentation(name)}, {_c_documentation(documented.constructor)}) < 0)) {{\n"
            f"        goto {failure[1]};\n    }}\n"
        )
        text = text[: made.end()] + call + text[made.end() :]
        declared = True
    return _with_prototype(text, name, _DECLARE_PROTOTYPE) if declared else text


def _with_prototype(text: str, name: str, prototype: str) -> str:
    include = '#include "__native_internal_vemracore.h"\n'
    if text.count(include) != 1:
        raise RuntimeError(f"the generated code of {name} no longer includes {include}")
    return text.replace(include, include + prototype)


def _class_docs(text: str, name: str, module: _Module) -> str:
    """The docstring of each class that its metaclass makes, in place of mypyc's placeholder."""

    def documented(match: re.Match[str]) -> str:
        line = int(match["line"])
        if line not in module.class_docs:
            return match[0]
        doc = module.class_docs[line]
        namespace, key = match["namespace"], match["key"]
        literal = "NULL" if doc is None else _c_documentation(doc)
        return match[0].replace(
            f"CPyDict_SetItem({namespace}, {key}, {match['doc']})",
            f"CPy_vemra_SetClassDoc({namespace}, {key}, {literal})",
        )

    rewritten = _FILLER_DOC.sub(documented, text)
    return _with_prototype(rewritten, name, _SET_DOC_PROTOTYPE) if rewritten != text else text


def _rewrite_module(text: str, module: _Module) -> str:
    def function(match: re.Match[str]) -> str:
        documented = module.functions.get(match["name"])
        if documented is None:
            return match[0]
        return match[1] + _c_documentation(documented) + match[4]

    def coroutine(match: re.Match[str]) -> str:
        documented = module.coroutines.get(f"{match['name']}:{match['line']}")
        if documented is None:
            return match[0]
        return match[1] + _c_documentation(documented) + match[4]

    text = _COROUTINE.sub(coroutine, text)
    text = _MODULE_ENTRY.sub(function, text)
    for template in list(_TEMPLATE.finditer(text)):
        body = template["body"]
        named = _TYPE_NAME.search(body)
        documented = module.classes.get(named["name"]) if named else None
        if documented is None:
            continue
        table = _TYPE_METHODS.search(body)
        if table is not None:
            text = _rewrite_methods(text, table["table"], documented)
    return _TEMPLATE.sub(lambda match: _rewrite_template(match, module), text)


def _rewrite_methods(text: str, table: str, documented: _Class) -> str:
    start = text.find(f"static PyMethodDef {table}[] = {{\n")
    if start < 0:
        return text
    end = text.index("\n};", start)

    def method(match: re.Match[str]) -> str:
        found = documented.methods.get(match["name"])
        if found is None:
            return match[0]
        return match[1] + _c_documentation(found) + match[4]

    return text[:start] + _METHOD_ENTRY.sub(method, text[start:end]) + text[end:]


def _rewrite_template(template: re.Match[str], module: _Module) -> str:
    body = template["body"]
    named = _TYPE_NAME.search(body)
    documented = module.classes.get(named["name"]) if named else None
    slot = _TYPE_DOC.search(body)
    if named is None or documented is None or slot is None:
        return template[0]
    name = named["name"]
    if documented.constructor is not None:
        signature: str | None = name + documented.constructor
    else:
        signature = _mypyc_signature(slot["doc"])
    if signature is None:
        if not documented.doc:
            return template[0]
        literal = _c_documentation(documented.doc)
    else:
        literal = _c_documentation(_documentation(signature, documented.doc))
    whole, offset = template[0], template.start("body") - template.start()
    return whole[: offset + slot.start("doc")] + literal + whole[offset + slot.end("doc") :]


def document_sources(c_files: list[Path], sources: Path) -> int:
    """Rewrites the documentation slots in the generated C files of the modules below `sources`
    and returns how many files it rewrote. The build fails when it rewrites none: a mypyc
    release that writes the slots otherwise needs this looked at again."""
    modules = declared_documentation(sources)
    by_file = {f"__native_{exported_name(name)}.c": name for name in modules}
    rewritten_files = 0
    for path in c_files:
        name = by_file.get(path.name)
        if name is None:
            continue
        text = path.read_text(encoding="utf-8")
        module = modules[name]
        rewritten = _class_docs(
            _declare_signatures(_rewrite_module(text, module), name, module), name, module
        )
        if rewritten != text:
            path.write_text(rewritten, encoding="utf-8")
            rewritten_files += 1
    if not rewritten_files:
        raise RuntimeError("no documentation slot of the generated C files was recognised")
    return rewritten_files
