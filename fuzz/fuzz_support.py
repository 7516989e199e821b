"""Shared pieces of the fuzz targets: outcomes of a call, the differential check, and values
drawn from the fuzzer's bytes that lean towards the edges (NaN, infinities, signed zeros,
subnormals, huge and tiny magnitudes, rounding ties)."""

import contextlib
import io
import sys

import atheris

EDGE_DOUBLES = [
    0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 1.5, 2.5, 0.125, 87.25, 87.35, 4.9999995e-7, 5e-7, -4e-7,
    1e-5, 1e-4, 0.1, 1 / 3, 0.9999999999999999, 1e16, 2.0**53 + 2, 1e300, -1e300,
    1.7976931348623157e308, -1.7976931348623157e308, 5e-324, -5e-324, 2.2250738585072014e-308,
    float("nan"), float("-nan"), float("inf"), float("-inf"),
]


class Finding(AssertionError):
    """The module and the plain Python way disagree, or an invariant broke."""


def outcome(function, *args, **kwargs):
    """("ok", result) or ("raised", exception); progress lines are swallowed."""
    with contextlib.redirect_stdout(io.StringIO()):
        try:
            return "ok", function(*args, **kwargs)
        except RecursionError:
            raise
        except Exception as error:  # the kind of error is compared by the caller
            return "raised", error


def describe(result):
    kind, value = result
    if kind == "ok":
        return f"returned {value!r:.2000}"
    return f"raised {type(value).__name__}: {value}"


def expect_same(mine, reference, context, same_message=True):
    """Both return equal values, or both raise the same kind (and message)."""
    if mine[0] != reference[0]:
        raise Finding(f"{context}: module {describe(mine)}; Python {describe(reference)}")
    if mine[0] == "ok":
        if mine[1] != reference[1]:
            raise Finding(f"{context}: module {describe(mine)}; Python {describe(reference)}")
        return
    other_message = same_message and str(mine[1]) != str(reference[1])
    if type(mine[1]) is not type(reference[1]) or other_message:
        raise Finding(f"{context}: module {describe(mine)}; Python {describe(reference)}")


def double(fdp):
    """A double from anywhere: edge table, raw bits, or a tame magnitude."""
    kind = fdp.ConsumeIntInRange(0, 3)
    if kind == 0:
        return fdp.PickValueInList(EDGE_DOUBLES)
    if kind == 1:
        return fdp.ConsumeFloat()
    if kind == 2:
        return fdp.ConsumeFloatInRange(-10.0, 10.0)
    return fdp.ConsumeIntInRange(-(10**6), 10**6) / 2.0 ** fdp.ConsumeIntInRange(0, 30)


def text(fdp, longest=6):
    """A short str that may hold any code point, lone surrogates included."""
    return fdp.ConsumeUnicode(fdp.ConsumeIntInRange(0, longest))


def main(test_one_input):
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()
