// Registers FlashProbe's dialog templates (once).
#pragma once

void RegisterFlashProbeResources();
