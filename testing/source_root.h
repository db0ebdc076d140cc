// The source tree this build was configured from, for tests and benchmarks that read fixtures and
// the sample installation. Kept out of the callers' compile lines, so that their objects stay the
// same in every clone and the compiler cache can share them.
#pragma once

#include <string>

namespace qvtest {

const std::string& SourceRoot();

}  // namespace qvtest
