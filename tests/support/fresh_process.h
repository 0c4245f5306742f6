#pragma once

namespace vd::test {

// For a test of code that keeps what it set up at its first use for the rest of the process (GIO's session bus
// connection, the secret library's service), which an earlier test of the same process may have set up against
// another bus. Runs the current test again, alone, in a new process of this test binary and returns true there,
// where the test goes on. In the calling process it returns false, and the test has failed with that process's
// output unless it passed.
[[nodiscard]] bool in_fresh_process();

}  // namespace vd::test
