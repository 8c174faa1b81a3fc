// Reading Cedar policy text and entity identifiers.
#pragma once

#include <string_view>

#include "cedar/cedar_policy.h"

namespace moxary::cedar {

// Nesting of expressions is bounded so that neither parsing nor evaluation
// can exhaust the stack, whatever the text: deeper text does not parse.
inline constexpr int kMaxExpressionDepth = 96;

// Parses a whole policy set (any number of policies and templates). False
// when the text is not a valid policy set.
bool parse_policy_set(std::string_view text, PolicySet& out);

// Parses one expression standing alone (as in a condition body).
bool parse_expression(std::string_view text, ExprPtr& out);

// Parses a request identifier `Path::"id"` in its normalized form: no white
// space or comment outside the quoted id (inside policies they are allowed).
bool parse_entity_uid(std::string_view text, EntityUid& out);

// True for a type name written as identifiers joined by "::" with nothing
// else around them, which is what the JSON formats require.
bool is_normalized_type_name(std::string_view text);

// True for the types of action entities: `Action`, alone or as the last
// component of a namespaced name.
bool is_action_type(std::string_view type);

}  // namespace moxary::cedar
