/*
 * Turns a disposition and the attributes of the file found into a plan or an error, without
 * touching any file. The checks run in order, so the first refusal decides the error the caller
 * sees.
 */
#include "platform/machine/open_rule.h"

#include "platform/win/last_error.h"

namespace platform {

namespace {
constexpr DWORD kCreateNew = 1, kCreateAlways = 2, kOpenExisting = 3, kTruncateExisting = 5;


OpenPlan Fail(DWORD error) {
  OpenPlan p;
  p.error = error;
  return p;
}
}  // namespace

OpenPlan PlanOpen(DWORD disposition, bool write, DWORD attributes, std::optional<DWORD> existing) {
  if (!ValidDisposition(disposition)) return Fail(ERROR_INVALID_PARAMETER);
  OpenPlan plan;
  if (!existing) {
    // These two need an existing file; the other dispositions create one.
    if (disposition == kOpenExisting || disposition == kTruncateExisting) return Fail(ERROR_FILE_NOT_FOUND);
    plan.create = true;
    return plan;
  }
  if (*existing & kAttrDirectory) return Fail(ERROR_ACCESS_DENIED);
  if (disposition == kCreateNew) return Fail(ERROR_FILE_EXISTS);
  plan.truncate = disposition == kCreateAlways || disposition == kTruncateExisting;
  // Truncation alters the file, so a read-only one refuses it even when write access was not
  // requested.
  if ((write || plan.truncate) && (*existing & kAttrReadOnly)) return Fail(ERROR_ACCESS_DENIED);
  // Replacing a hidden or system file needs the same attribute in the request.
  if (disposition == kCreateAlways && (*existing & ~attributes & (kAttrHidden | kAttrSystem)))
    return Fail(ERROR_ACCESS_DENIED);
  plan.replaceAttributes = disposition == kCreateAlways;
  return plan;
}

}  // namespace platform
