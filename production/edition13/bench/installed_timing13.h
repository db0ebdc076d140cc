// The drive timing of the installation's edition 1.3 line (its first timed drive), so that a bench's
// figure is that of the shipped line. Null when the line has none. As tools/bench-pass.sh, the drives
// answer up to QV_BENCH_AHEAD_MS (default 40) ahead of their bus, and the machine clock runs
// QV_BENCH_SPEED (default 20) times real time.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>
#include "testing/source_root.h"

inline nlohmann::json InstalledTiming13() {
  const nlohmann::json root = nlohmann::json::parse(std::ifstream(qvtest::SourceRoot() + "/install/worlds/line16_e13.json"));
  for (const nlohmann::json& hub : root["hubs"])
    if (hub["ports"].is_array())
      for (const nlohmann::json& port : hub["ports"])
        if (port.is_object() && port.contains("drive") && port["drive"].contains("timing")) {
          nlohmann::json timing = port["drive"]["timing"];
          const char* ahead = std::getenv("QV_BENCH_AHEAD_MS");
          const int ms = ahead ? std::atoi(ahead) : 40;
          if (ms > 0) timing["aheadMs"] = ms;
          return timing;
        }
  return nullptr;
}

inline double BenchSpeed13() {
  const char* speed = std::getenv("QV_BENCH_SPEED");
  return speed ? std::stod(speed) : 20.0;
}
