// A check for likeness among many 64-bit keys (hashes, or numbers spread by
// FibonacciHash) without a table per key.
#pragma once

#include <cstdint>
#include <vector>

// Whether two of the keys are equal. The keys are sorted by their top 22
// bits (two counting passes of 11 bits, whose tables stay in the caches), so
// that equal keys lie side by side, and a pass over them compares each with
// the one before; a run alike in those bits but not in all is sorted whole.
// Any keys get the right answer; keys spread over their high bits get it
// fastest.
bool AnyTwoEqual(const std::vector<uint64_t>& keys);
