// Components: the objects forms and data modules are made of. A component has
// a name, may own other components and tells the components around it when
// one is inserted or removed.
//
// Ownership: a component created with an owner belongs to it. The owner keeps
// its components in creation order and destroys them, last created first,
// when it is destroyed itself; each one leaves the owner's list before it is
// destroyed. Make owned components with Create<T>(owner, ...) and keep only
// plain pointers to them (never a std::unique_ptr); `delete` on an owned
// component destroys it early and takes it out of its owner's list. A
// component without owner (owner nullptr) belongs to whoever made it, as a
// std::unique_ptr.
//
// Notifications: when a component is inserted into or removed from an owner,
// Notification(component, ...) is called on the owner and on everything the
// owner owns (recursively, each owner before the components it owns, these
// last first), never on the component itself or on what it owns. Components
// linked by FreeNotification are also told when the other is destroyed.
//
// Components are used by one thread at a time (the GUI thread).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace orn::framework {

class TComponent;

// What happened to the component a Notification is about.
enum class TOperation { opInsert, opRemove };

// The flags a component's state is made of.
enum class TComponentStateFlag : std::uint8_t {
  csLoading = 1 << 0,     // made from a stored form and not yet Loaded
  csReading = 1 << 1,     // its stored properties are being applied now
  csDestroying = 1 << 2,  // being destroyed
  csDesigning = 1 << 3,   // used in a designer rather than a running program
};

// A set of TComponentStateFlag values.
class TComponentState {
 public:
  bool Contains(TComponentStateFlag flag) const { return (bits_ & Bit(flag)) != 0; }

 private:
  friend class TComponent;
  static std::uint8_t Bit(TComponentStateFlag flag) { return static_cast<std::uint8_t>(flag); }
  void Include(TComponentStateFlag flag) { bits_ |= Bit(flag); }
  void Exclude(TComponentStateFlag flag) { bits_ &= static_cast<std::uint8_t>(~Bit(flag)); }

  std::uint8_t bits_ = 0;
};

// An event with the component that raises it as sender.
using TNotifyEvent = std::function<void(TComponent* sender)>;

class TComponent {
 public:
  // Makes a component owned by `owner` (appended to its list) or, for
  // nullptr, one owned by the caller. Prefer Create<T> for owned components:
  // only it tells the owner's components about the new one.
  explicit TComponent(TComponent* owner);

  // Marks the component (and all it owns) as being destroyed, tells its free
  // notification partners, destroys what it owns last first, then leaves the
  // owner's list and tells the owner's components. When the base destructor
  // runs the subclass parts are gone already: receivers of these
  // notifications may compare the removed component's address but not use it.
  // A subclass whose destructor does work that others may react to calls
  // Destroying() first.
  virtual ~TComponent();

  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const std::u16string& Name() const { return name_; }

  // Renames the component. A name is empty or an identifier (an ASCII letter
  // or "_", then letters, digits or "_"); raises EComponentError for an
  // invalid name and for one another component of the same owner has
  // (compared without regard to case). Overrides call this first.
  virtual void SetName(std::u16string_view name);

  TComponent* Owner() const { return owner_; }

  // The owned components in creation order; Components raises EListError for
  // an index outside 0..ComponentCount()-1.
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const;

  // The owned component named `name` (without regard to case), or nullptr.
  TComponent* FindComponent(std::u16string_view name) const;

  TComponentState ComponentState() const { return state_; }

  // Sets or clears csDesigning on this component and everything it owns.
  void SetDesigning(bool value);

  // Links this component and `component` so that each is told
  // (Notification(other, opRemove)) when the other is destroyed. Components
  // of the same owner are told through their owner anyway and are not linked.
  void FreeNotification(TComponent& component);

  // Undoes FreeNotification.
  void RemoveFreeNotification(TComponent& component);

 protected:
  // Called when `component` was inserted (after its construction) or is
  // being removed (see the top of this file). May raise for opInsert (the
  // new component is destroyed again); must not raise for opRemove, which is
  // sent from destructors.
  virtual void Notification(TComponent* component, TOperation operation);

  // The after-loading step of a stored form: clears csLoading. Overrides call
  // this first and then act on the values they stored while being read.
  virtual void Loaded();

  // Sets csDestroying on this component and everything it owns.
  void Destroying();

 private:
  friend class TFormReader;
  template <class T, class... Args>
  friend T* Create(TComponent& owner, Args&&... args);

  // Calls Notification(subject, operation) on this component and everything
  // it owns, skipping `subject` and what it owns.
  void NotifyTree(TComponent* subject, TOperation operation);

  // Takes `child` out of the list without destroying it.
  void Unlink(TComponent* child);

  void SetState(TComponentStateFlag flag, bool value);

  std::u16string name_;
  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;     // owned, creation order
  std::vector<TComponent*> free_notifies_;  // linked by FreeNotification
  TComponentState state_;
};

// Makes a T (constructed as T(&owner, args...)) owned by `owner`, then tells
// the owner's components about it. Raises what T's constructor or a
// Notification raises; the component is destroyed again then.
template <class T, class... Args>
T* Create(TComponent& owner, Args&&... args) {
  static_assert(std::is_base_of_v<TComponent, T>, "Create makes components");
  T* component = new T(&owner, std::forward<Args>(args)...);
  try {
    owner.NotifyTree(component, TOperation::opInsert);
  } catch (...) {
    delete component;
    throw;
  }
  return component;
}

}  // namespace orn::framework
