"""The modules' functions keep their names the way a Python function does: a deleted or
non-text `__name__`/`__qualname__` is refused, so repr() and pickling never meet one.
Each module has its own copy of the function type, so each is probed, all in one child
process (a crash there used to take the interpreter down)."""

import json

import pytest

from subprocess_run import run_snippet

FUNCTIONS = {
    "symmetry": "tarvik.symmetry.SymmetryEngine.are_equivalent",
    "optimization": "tarvik.optimization.MuonUltraRelax.relax",
    "potgrid": "tarvik.potgrid.load_potgrid_grid",
    "implantation": "tarvik.implantation.compute_gamma",
    "exporter": "tarvik.exporter.CIFExporter.generate_cif_content",
    "visualizer": "tarvik.gui.visualizer.hex_to_rgba",
    "lattice_sums": "tarvik.lattice_sums.nuclear_sums",
    "uep": "tarvik.uep.uep.FourierField.evaluate",
}

# (attribute, change): a value to set, or None to delete.
CHANGES = [
    ("__qualname__", None), ("__qualname__", b"x"), ("__qualname__", 1),
    ("__qualname__", "renamed"), ("__name__", None), ("__name__", b"x"), ("__name__", "renamed"),
    ("__module__", None), ("__module__", 3), ("__annotations__", None),
    ("__annotations__", 3), ("__annotations__", {"x": "int"}), ("__doc__", None),
]

PROBE = """
import importlib, json, pickle

def outcome(action):
    try:
        value = action()
    except Exception as error:
        return [type(error).__name__, str(error)]
    return ["ok", value]

def change(f, attribute, value):
    if value is None:
        delattr(f, attribute)
    else:
        setattr(f, attribute, value)

def plain():
    pass

def function_at(path):
    module, *names = path.split(".")
    owner = importlib.import_module(module)
    for name in names:
        owner = getattr(owner, name) if hasattr(owner, name) else importlib.import_module(
            owner.__name__ + "." + name)
    return owner

results = {}
for module, path in FUNCTIONS.items():
    f = function_at(path)
    kept = {a: getattr(f, a) for a in ("__qualname__", "__name__", "__module__",
                                       "__annotations__", "__doc__")}
    for attribute, value in CHANGES:
        python_f = type(plain)(plain.__code__, {}, "plain")
        results[f"{module} {attribute} {value!r}"] = {
            "qualname": kept["__qualname__"],
            "set": outcome(lambda: change(f, attribute, value)),
            "python set": outcome(lambda: change(python_f, attribute, value)),
            "repr": outcome(lambda: repr(f).split(" at ")[0]),
            "pickle": outcome(lambda: pickle.loads(pickle.dumps(f)) is f)[0],
            "annotations": outcome(lambda: repr(f.__annotations__))}
        for a, v in kept.items():
            setattr(f, a, v)
print(json.dumps(results))
"""


@pytest.fixture(scope="module")
def outcomes():
    done = run_snippet(f"FUNCTIONS = {FUNCTIONS!r}\nCHANGES = {CHANGES!r}\n{PROBE}")
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout)


@pytest.mark.parametrize("module", FUNCTIONS)
@pytest.mark.parametrize("attribute, value", CHANGES)
def test_attribute_changes_behave_as_on_a_python_function(outcomes, module, attribute, value):
    seen = outcomes[f"{module} {attribute} {value!r}"]
    assert seen["set"] == seen["python set"]
    renamed = attribute == "__qualname__" and value == "renamed"
    assert seen["repr"] == ["ok", "<function " + ("renamed" if renamed else seen["qualname"])]
    # Pickled by reference, like a Python function: a name the module lacks, or a module
    # that is no module name, cannot be found.
    lost = renamed or (attribute, value) == ("__module__", 3)
    assert seen["pickle"] == ("PicklingError" if lost else "ok")
    if attribute == "__annotations__" and seen["set"][0] == "ok":
        assert seen["annotations"] == ["ok", repr({} if value is None else value)]


def _python_twin(name, parameter):
    namespace = {}
    exec(f"def {name}({parameter}):\n    pass", namespace)
    return namespace[name]


# Keyword names are matched whole: a NUL byte used to end the comparison early.
@pytest.mark.parametrize("module, name, keyword", [
    ("implantation", "compute_gamma", "E_mev\0x"),
    ("implantation", "compute_gamma", "E_mev\0"),
    ("implantation", "compute_gamma", "\0E_mev"),
    ("potgrid", "_unit_scale", "units\0"),
])
def test_keyword_names_with_nul_bytes_are_unexpected(module, name, keyword):
    import importlib

    function = getattr(importlib.import_module(f"tarvik.{module}"), name)
    parameter = keyword.split("\0")[0] or keyword.split("\0")[1]
    with pytest.raises(TypeError) as python_raised:
        _python_twin(name, parameter)(**{keyword: 4.0})
    with pytest.raises(TypeError) as raised:
        function(**{keyword: 4.0})
    assert str(raised.value) == str(python_raised.value)
