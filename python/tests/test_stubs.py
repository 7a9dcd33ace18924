"""The type stubs name what the compiled module has, no more and no less."""

import ast
import inspect
import pathlib

import vela
from vela import _vela


def stub_classes():
    tree = ast.parse((pathlib.Path(vela.__file__).parent / "_vela.pyi").read_text())
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            names = {n.name for n in node.body if isinstance(n, ast.FunctionDef)}
            names |= {n.target.id for n in node.body if isinstance(n, ast.AnnAssign)}
            yield node.name, names


def test_stubs_match_the_module():
    stubbed = dict(stub_classes())
    compiled = {name for name, obj in inspect.getmembers(_vela, inspect.isclass) if not name.startswith("_")}
    assert set(stubbed) == compiled
    for name, names in stubbed.items():
        public = {n for n in dir(getattr(_vela, name)) if not n.startswith("_")}
        assert {n for n in names if not n.startswith("_")} == public, name
