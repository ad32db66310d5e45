#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// "Did you mean" for mistyped command names, options and configuration keys.
namespace corvane {

// Levenshtein distance (insertions, deletions, substitutions, each 1) over
// bytes; an adjacent transposition counts as one edit, the commonest typo.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The candidate nearest to `word`, when it is near enough to be what was
// meant: at most `max_distance` edits, and never more than a third of the
// word's length (so "x" does not suggest "status"). Ties go to the first
// candidate in the list; an exact match is returned as itself.
std::optional<std::string> closest_match(std::string_view word,
                                         std::span<const std::string> candidates,
                                         std::size_t max_distance = 2);

}  // namespace corvane
