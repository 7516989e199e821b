"""The shipped .pyi stubs say what the built modules say of themselves."""

import importlib

import pytest

from tools import stubs


@pytest.mark.parametrize("name", stubs.MODULES)
def test_stub_matches_the_module(name):
    module = importlib.import_module(f"tarvik.{name}")
    if not getattr(module, "PYQTGRAPH_AVAILABLE", True):
        pytest.skip("the viewer's stub describes it with its GUI libraries")
    assert stubs.stub_path(name).read_text() == stubs.module_stub(module), "run tools/stubs.py"
