/*
 * Turns the QV_SOURCE_ROOT_DIR macro into one string, built on first call.
 */
#include "testing/source_root.h"

namespace qvtest {

const std::string& SourceRoot() {
  static const std::string root = QV_SOURCE_ROOT_DIR;
  return root;
}

}  // namespace qvtest
