// The main window's run state over a scripted drive opened through the platform's pass-through.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "diskmender/app_settings.h"
#include "diskmender/disk_device.h"
#include "diskmender/disk_mender_dlg.h"
#include "diskmender/tests/support/scripted_disk.h"
#include "platform/ui/app.h"
#include "testing/device_fixture/device_fixture.h"

namespace dmtest {

// Joins the dialog and the device object to one scripted drive. A test calls GoodDrive first and
// then changes single bytes; SignaturePage and ParameterPage depend on the blockSize it sets.
class ParameterFixture : public ::testing::Test {
 public:
  ParameterFixture() {
    platform::ui::EnsureApplication();
    g_AppSettings = AppSettings{};
    device.Open();
    dev.SetHandlePtr(&device.handle);
    dlg.m_pDevice = &dev;
    dlg.m_hVolume = device.handle;
  }
  // The handle came from the device fixture, so the dialog lets go of it and of dev before the
  // members are destroyed.
  ~ParameterFixture() override {
    dlg.m_pDevice = nullptr;
    dlg.m_hVolume = INVALID_HANDLE_VALUE;
    g_AppSettings = AppSettings{};
  }

  // A drive whose parameters read well: probe block 8, parameter block 0x10, block size from the
  // exponents, FDM blocks 0x20 and 0x21, `blocks` blocks, one flash chip.
  void GoodDrive(DWORD chipId, std::array<BYTE, 5> exponents = {2, 3, 0, 0, 0}, DWORD blocks = 1000) {
    dlg.m_chipId = chipId;
    disk->chipId = chipId;
    Sector& m0 = disk->Memory(0x0000);
    // Block numbers are stored high byte first: 00 08 is probe block 8, and 00 10 below is
    // parameter block 0x10.
    m0[109] = 0x00, m0[110] = 0x08;
    m0[134] = 0x00, m0[135] = 0x10;
    Sector& m7 = disk->Memory(0x7000);
    m7[18] = exponents[0], m7[19] = exponents[1], m7[20] = exponents[2], m7[21] = exponents[3], m7[24] = exponents[4];
    // The block size counts sectors: the default exponents add up to 5, giving 32, so the
    // signature page is sector 512 and the parameter page 514.
    blockSize = 1u << (exponents[0] + exponents[1] + exponents[2] + exponents[3] + exponents[4]);
    Sector& sig = disk->Flash(0x10 * blockSize);
    // Clears what an earlier GoodDrive call left, so that only the bytes set below differ from
    // zero.
    sig.fill(0);
    const bool p3417 = (chipId >> 16) == 0x3417;
    // The letters and the FDM block numbers sit 8 bytes or more lower on 3417 chips than on the
    // others.
    const int letters = p3417 ? 227 : 239;
    sig[letters] = 'Q', sig[letters + 2] = 'L', sig[letters + 4] = 'O';
    const int fdm1 = p3417 ? 186 : 194, fdm2 = p3417 ? 202 : 210;
    sig[fdm1] = 0x00, sig[fdm1 + 1] = 0x20;
    sig[fdm2] = 0x00, sig[fdm2 + 1] = 0x21;
    sig[8] = 4;
    // The block count is big-endian: 1000 is stored as 00 00 03 E8.
    sig[24] = BYTE(blocks >> 24), sig[25] = BYTE(blocks >> 16), sig[26] = BYTE(blocks >> 8), sig[27] = BYTE(blocks);
    Sector& page = disk->Flash(0x10 * blockSize + 2);
    page.fill(0);
    page[508] = 0xA5, page[510] = 'Z', page[511] = 1;
    disk->flashIds.fill(0);
    disk->flashIds[0] = 0x98, disk->flashIds[1] = 0xD7;
  }
  Sector& SignaturePage() { return disk->Flash(0x10 * blockSize); }
  Sector& ParameterPage() { return disk->Flash(0x10 * blockSize + 2); }

  std::shared_ptr<ScriptedDisk> disk = std::make_shared<ScriptedDisk>();
  qvtest::DeviceFixture device{disk};
  CDiskDevice dev;
  CDiskMenderDlg dlg;
  DWORD blockSize = 0;
};

}  // namespace dmtest
