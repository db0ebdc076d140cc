// An emulated production line for the device-layer tests: a world built from JSON on a fresh
// emulated machine whose clock runs fast, with the scan state and the device settings reset.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "emulator/drive.h"
#include "emulator/world.h"
#include "platform/machine/emulated_devices.h"
#include "platform/machine/machine_select.h"
#include "production/device/topology.h"

namespace qvtest {

using nlohmann::json;

inline json DriveJson(const std::string& serial, const std::string& chip = "0x31851109", json extra = json::object()) {
  json d = {{"serial", serial}, {"chipId", chip}, {"flashPart", "QV29F4G08SLA"}, {"restartDelayMs", 1500}};
  for (auto& [k, v] : extra.items()) d[k] = v;
  return d;
}

// Ports of a hub: n empty ports with drives at the given 1-based ports.
inline json Ports(int count, std::initializer_list<std::pair<int, json>> drives = {}) {
  json ports = json::array();
  for (int i = 0; i < count; ++i) ports.push_back(nullptr);
  for (auto& [port, drive] : drives) ports[port - 1] = json{{"drive", drive}};
  return ports;
}

inline json HubJson(const std::string& name, int parent, int parentPort, json ports) {
  json h = {{"name", name}, {"ports", ports}};
  if (parent >= 0) h["parentHub"] = parent, h["parentPort"] = parentPort;
  return h;
}

inline const char* kRootHub = "USB#ROOT_HUB20#4&2a1b3c4d&0";

class UsbLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTopologyState();
    g_DeviceSettings = DEVICE_SETTINGS{};
    scope.machine().clock().SetSpeed(2000);
  }
  void TearDown() override {
    ResetTopologyState();
    g_DeviceSettings = DEVICE_SETTINGS{};
  }

  void Load(json hubs) {
    json root = {{"hostControllers", json::array({{{"name", "HC0"}, {"rootHubName", kRootHub}}})}, {"hubs", hubs}};
    std::string error;
    auto w = emu::World::Load(root, scope.stateDir() + "/world", error);
    ASSERT_TRUE(w) << error;
    platform::Machine* m = &scope.machine();
    w->SetClock([m] { return m->clock().NowMs(); });
    world = std::shared_ptr<emu::World>(std::move(w));
    scope.emulated()->SetWorld(world);
    devices = scope.emulated()->devices();
    ASSERT_NE(devices, nullptr);
  }

  emu::Drive* DriveAt(int hub, int port) { return world->hubs()[hub].ports[port - 1].drive; }
  std::int64_t Now() { return scope.machine().clock().NowMs(); }
  // Machine time passes (restarts come back, letters come).
  void Pass(std::int64_t ms) { scope.machine().clock().SleepMs(ms); }

  platform::ScopedMachine scope;
  std::shared_ptr<emu::World> world;
  platform::EmulatedDevices* devices = nullptr;
};

}  // namespace qvtest
