/*
 * Keeps the ownership tree and the notification links of components. The constructor only appends
 * a component to its owner's list. The destructor marks the whole subtree as destroying, cuts each
 * FreeNotification link from both sides while telling the partner, destroys owned components
 * newest first, and then leaves its owner and notifies the owner's tree. NotifyTree walks a
 * subtree owner first, with children last first. Names are compared with only ASCII letters
 * folded.
 */
#include "framework/component.h"

#include <algorithm>
#include <string>

#include "framework/exception.h"

namespace orn::framework {
namespace {

bool IsIdentStart(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; }

bool IsValidName(std::u16string_view name) {
  // An empty name is valid; FindComponent never matches it, so many unnamed siblings can coexist.
  if (name.empty()) return true;
  if (!IsIdentStart(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [](char16_t c) { return IsIdentStart(c) || (c >= u'0' && c <= u'9'); });
}

char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? c - (u'a' - u'A') : c; }

bool SameName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return FoldAscii(x) == FoldAscii(y); });
}

void Erase(std::vector<TComponent*>& list, TComponent* item) {
  // Removes every occurrence of `item`, not only the first.
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) {
    // Only appends; the opInsert notification comes from Create once construction has finished.
    owner->components_.push_back(this);
    owner_ = owner;
  }
}

TComponent::~TComponent() {
  Destroying();
  while (!free_notifies_.empty()) {
    TComponent* partner = free_notifies_.back();
    free_notifies_.pop_back();
    // Each link is dropped from both lists before the partner is told, so the partner's
    // Notification no longer finds this component among its links.
    Erase(partner->free_notifies_, this);
    partner->Notification(this, TOperation::opRemove);
  }
  while (!components_.empty()) {
    TComponent* child = components_.back();
    // Unlinking first keeps the child out of its own notification, and its destructor then finds
    // owner_ null and skips its own leave step.
    Unlink(child);
    NotifyTree(child, TOperation::opRemove);
    delete child;
  }
  if (owner_ != nullptr) {
    // A copy, because Unlink clears owner_.
    TComponent* owner = owner_;
    owner->Unlink(this);
    owner->NotifyTree(this, TOperation::opRemove);
  }
}

void TComponent::SetName(std::u16string_view name) {
  // Also lets a change of case alone through, because the clash check ignores the component
  // itself.
  if (name == name_) return;
  if (!IsValidName(name)) {
    throw EComponentError(FormatMessage(u"'%s' is not a valid component name", {name}));
  }
  if (owner_ != nullptr && !name.empty()) {
    TComponent* other = owner_->FindComponent(name);
    if (other != nullptr && other != this) {
      throw EComponentError(FormatMessage(u"A component named %s already exists", {name}));
    }
  }
  name_ = name;
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) ListIndexError(index);
  return components_[static_cast<size_t>(index)];
}

TComponent* TComponent::FindComponent(std::u16string_view name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : components_) {
    if (SameName(c->name_, name)) return c;
  }
  return nullptr;
}

void TComponent::SetDesigning(bool value) {
  SetState(TComponentStateFlag::csDesigning, value);
  for (TComponent* c : components_) c->SetDesigning(value);
}

void TComponent::FreeNotification(TComponent& component) {
  if (&component == this) return;
  // Siblings are skipped only under a real owner; two components without owner are linked.
  if (owner_ != nullptr && component.owner_ == owner_) return;
  if (std::find(free_notifies_.begin(), free_notifies_.end(), &component) != free_notifies_.end()) {
    return;
  }
  free_notifies_.push_back(&component);
  component.free_notifies_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent& component) {
  Erase(free_notifies_, &component);
  Erase(component.free_notifies_, this);
}

void TComponent::Notification(TComponent*, TOperation) {}

void TComponent::Loaded() { SetState(TComponentStateFlag::csLoading, false); }

void TComponent::Destroying() {
  // The guard means a subclass destructor's Destroying() call and the base destructor's call do
  // the work once.
  if (state_.Contains(TComponentStateFlag::csDestroying)) return;
  state_.Include(TComponentStateFlag::csDestroying);
  for (TComponent* c : components_) c->Destroying();
}

void TComponent::NotifyTree(TComponent* subject, TOperation operation) {
  if (this == subject) return;
  Notification(subject, operation);
  // A receiver may destroy components of this list: stay within its bounds.
  int i = ComponentCount() - 1;
  while (i >= 0) {
    components_[static_cast<size_t>(i)]->NotifyTree(subject, operation);
    --i;
    // Example: with five children, after notifying index 4 a receiver destroys three of them; i
    // becomes 3 and is clamped to 1, the last remaining child.
    if (i >= ComponentCount()) i = ComponentCount() - 1;
  }
}

void TComponent::Unlink(TComponent* child) {
  Erase(components_, child);
  // Clearing owner_ keeps the child's destructor from leaving the owner a second time.
  child->owner_ = nullptr;
}

void TComponent::SetState(TComponentStateFlag flag, bool value) {
  if (value) {
    state_.Include(flag);
  } else {
    state_.Exclude(flag);
  }
}

}  // namespace orn::framework
