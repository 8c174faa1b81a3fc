// Log order: the order the log committed its entries in, which is ascending `logIndex`. An
// admission input's entries are a subset of the log in whatever order the service listed them
// (gaps are normal), so every replay and every "first logged" lookup walks them by index, never
// by their position in the input: neither the service's ordering nor a reordering changes what
// is replayed.
#pragma once

#include <span>
#include <vector>

#include "admission/admission_records.h"
#include "objects/security_error.h"

namespace moxary::security {

// The entries by ascending `logIndex`. Two entries with one index name two objects at one log
// position: "invalid transparency entry bounds", as the scoped-entry checks say.
Result<std::vector<const AdmissionLogEntry*>> entries_in_log_order(
    std::span<const AdmissionLogEntry> entries);

}  // namespace moxary::security
