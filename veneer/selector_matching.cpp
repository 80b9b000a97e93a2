/*
 * Decides whether a parsed selector matches an element. The rightmost compound is tested against
 * the element, and the parent chain is walked for the compounds before it.
 */
#include "veneer/selector_matching.h"

#include "veneer/element.h"

namespace veneer {
namespace {

bool compoundMatches(const style::CompoundSelector& compound, const Element& element) {
  if (element.isText()) return false;
  // An empty tag or id places no condition on the element.
  if (!compound.tag.empty() && compound.tag != element.tagName()) return false;
  if (!compound.id.empty() && compound.id != element.id()) return false;
  // Every pseudo-class bit the compound asks for must be set on the element. Extra bits on the
  // element do not matter.
  if ((element.pseudoClasses() & compound.pseudoClasses) != compound.pseudoClasses) return false;
  for (const std::string& name : compound.classes) {
    if (!element.isClassSet(name)) return false;
  }
  return true;
}

// Steps are matched right to left: step `index` against `element`, the steps
// before it against its ancestors.
bool matchesFrom(const style::Selector& selector, std::size_t index, const Element& element) {
  if (!compoundMatches(selector.compounds[index], element)) return false;
  if (index == 0) return true;
  const Element* parent = element.parentNode();
  // combinators[index - 1] joins compound index - 1 to compound index. A child combinator allows
  // only the direct parent.
  if (selector.combinators[index - 1] == style::Combinator::Child) {
    return parent && matchesFrom(selector, index - 1, *parent);
  }
  // A descendant combinator backtracks. For "a b c", if the nearest b ancestor has no a above it,
  // a farther b ancestor is tried.
  for (const Element* ancestor = parent; ancestor; ancestor = ancestor->parentNode()) {
    if (matchesFrom(selector, index - 1, *ancestor)) return true;
  }
  return false;
}

}  // namespace

bool selector_matches(const style::Selector& selector, const Element& element) {
  return matchesFrom(selector, selector.compounds.size() - 1, element);
}

}  // namespace veneer
