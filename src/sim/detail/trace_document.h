#pragma once
// Two steps of the document open to tests: the document of plain items already merged, and the
// lifeline an arrow end lies on.
#include "sim/detail/trace_items.h"
#include "sim/trace_document.h"

#include <cstddef>
#include <vector>

namespace corvane::sim::detail {

// `limit`: the size past which the writer gives up (smaller only in tests).
TraceDocument trace_json_document(const MergedItems& items,
                                  std::size_t limit = kJsonDocumentLimit);

// The lifeline an arrow end lies on, among the header's `lifelines` (those of the system itself
// aside): ["<external>"] is "client"; an environment end ["<external>", ...] loses that segment;
// a model end ["sut", ...] lies on the longest lifeline its path begins with (the component's or
// a leaf's), else loses its "sut"; any other path is its own.
TracePath normalize_lifeline_path(const TracePath& path,
                                  const std::vector<replay::Lifeline>& lifelines);

} // namespace corvane::sim::detail
