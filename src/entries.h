// From the table of routines (varkelt/routines.h) to entry points. A file
// that defines a section writes one rule per kind in it,
// VARKELT_<kind>_ENTRY(name, family, norm, penalty), and expands the section
// with VARKELT_ENTRY inside extern "C"; the declaration in the public header
// it includes makes any disagreement between the two a compile error.
#pragma once

#include "varkelt/routines.h"

#define VARKELT_ENTRY(name, kind, family, norm, penalty) \
  VARKELT_##kind##_ENTRY(name, family, norm, penalty)

// The policy columns name the library's types by their parts, so that a new
// line needs no glue of its own: (Group, Mcp) is GroupMcp, the rule every
// model runs with its own majorizer (kernels/rules.h), Group is GroupStep and
// GroupNorm, and linear names the family linear::Family.
#define VARKELT_STEP(norm) varkelt::norm##Step
#define VARKELT_RULE(family, norm, penalty) varkelt::norm##penalty
#define VARKELT_NORM(norm) varkelt::norm##Norm

// The method of paths/methods.h for a model family and norm.
#define VARKELT_METHOD(family, norm) \
  varkelt::Method<varkelt::family::Family, VARKELT_NORM(norm), VARKELT_RULE(family, norm, Lasso)>
