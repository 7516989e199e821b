/*
 * Runs the test groups one after another. Their checks add to two shared counters, and a failed
 * check does not stop the run; the exit status is 1 if any failed.
 */
#include "check.hpp"

#include <cstdio>

namespace core_tests {

namespace {
int passed = 0;
int failed = 0;
}  // namespace

void check(bool ok, const std::string& what) {
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
}

}  // namespace core_tests

int main() {
    core_tests::numeric_kit();
    core_tests::symmetry();
    core_tests::implantation();
    core_tests::potgrid();
    core_tests::fixed_width();
    core_tests::exporter();
    std::printf("%d passed, %d failed\n", core_tests::passed, core_tests::failed);
    return core_tests::failed == 0 ? 0 : 1;
}
