"""Fuzz target: `_unit_scale` against the alias table looked up with str.lower().

Texts are any code points (lone surrogates, letters whose lower case changes length,
blanks, NUL), mutated aliases, and values that are no str at all: the factor, or the same
exception with the same message."""

import atheris

from tarvik.potgrid import _unit_scale

with atheris.instrument_imports():
    from reference import potgrid as reference
    from fuzz_support import expect_same, main, outcome

ALIASES = list(reference.UNITS) + ["eV", "RY", "A.U.", "Hartree", "\u0130", "\u212a",
                                   "\u0131", "\u00df", "EV\u0000"]


class Text(str):
    pass


def units(fdp):
    kind = fdp.ConsumeIntInRange(0, 5)
    if kind == 0:
        return fdp.ConsumeUnicode(fdp.ConsumeIntInRange(0, 16))
    if kind <= 3:
        alias = fdp.PickValueInList(ALIASES)
        cut = fdp.ConsumeIntInRange(0, len(alias))
        insert = fdp.ConsumeUnicode(fdp.ConsumeIntInRange(0, 2))
        text = alias[:cut] + insert + alias[cut:]
        return text.upper() if fdp.ConsumeBool() else text
    if kind == 4:
        return fdp.PickValueInList(ALIASES)
    return fdp.PickValueInList([None, b"ev", 1.0, Text("ev"), ["ev"]])


def test_one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    text = units(fdp)
    expect_same(outcome(_unit_scale, text), outcome(reference.unit_scale, text), repr(text))


if __name__ == "__main__":
    main(test_one_input)
