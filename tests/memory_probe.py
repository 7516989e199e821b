"""The resident set of this process, for the tests that show calls do not leak."""

import os

PAGE = os.sysconf("SC_PAGE_SIZE")
# Under AddressSanitizer freed blocks wait in its quarantine, so the resident set grows
# whatever the code does; there only the reference counts are checked.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def resident_bytes():
    """Resident bytes (/proc/self/statm), which see the C++ heap as well as Python's."""
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE
