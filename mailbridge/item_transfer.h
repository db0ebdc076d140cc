// Moving one item by its kind: a copy made in the destination folder and its pairing recorded.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mailbridge/index_entry_id.h"
#include "mailbridge/sync_index.h"
#include "platform/mailclient/outlook.h"

namespace mailbridge {

// The typed interface of an item class; null for the kinds that are left alone.
const IID* ItemInterfaceForClass(long itemClass);

// Late-bound reads; `ok` (when given) is false when the call failed.
long ReadItemClass(IDispatch* item, bool* ok = nullptr);
// Read into the text's own room: an EntryID is read for every item copied or compared.
IndexEntryId ReadItemEntryId(IDispatch* item);
double ReadItemModified(IDispatch* item);

// OLE dates in time order: a negative date counts whole days back and its fraction forward.
double OleDateOrder(double date);

// A folder's items in order; a search for one reads the references one after another in memory
// rather than from node to node.
using ItemList = std::vector<ComPtr<IDispatch>>;

ComPtr<IDispatch> CopyStoreItem(IDispatch* item, MAPIFolder* destination, CSyncIndexFile* file, CMailIndex* index,
                                std::optional<double> lower, std::optional<double> upper);
int DeleteStoreItem(ItemList& list, IDispatch* item);

}  // namespace mailbridge
