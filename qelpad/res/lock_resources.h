// The PC lock's dialog template and texts, registered with the utility's other resources.
#pragma once

void RegisterPcLockResources();
