// Items that dialog 129's template gives its lists before initialisation adds its own.
#pragma once

#include <vector>

struct InitialList {
  int id;
  std::vector<const char*> items;
};
const std::vector<InitialList>& AdvanceModeInitialLists();
const std::vector<InitialList>& PartitionOpalixInitialLists();
