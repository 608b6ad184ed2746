// Loading a stored form or data module: a root component, its own stored
// properties and the components it owns, in stream order. Each stored
// component is created (owned by the root), named, and has its stored
// properties applied while it is in the csLoading and csReading states, so
// its setters can see that they are being read and only record the values.
// When everything is read, Loaded() runs on the root first, then on each
// stored component in creation order; that is where components act on what
// they recorded. Used from the GUI thread.
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/component.h"

namespace orn::framework {

// One stored component, with its class hidden: how to make it and how to
// apply its stored properties.
struct TStoredComponent {
  std::u16string name;
  std::function<TComponent*(TComponent& root)> create;
  std::function<void(TComponent& component)> read;
};

// The stored form of a root of class R.
template <std::derived_from<TComponent> R>
class TStoredForm {
 public:
  // `name` is the root's name; `read` applies the root's own stored
  // properties (may be empty).
  explicit TStoredForm(std::u16string name = {}, std::function<void(R&)> read = {})
      : name_(std::move(name)), read_root_(std::move(read)) {}

  // Appends a component of class T (constructed as T(owner)) named `name`
  // whose stored properties `read` applies (may be empty).
  template <std::derived_from<TComponent> T>
  TStoredForm& Add(std::u16string name, std::function<void(T&)> read = {}) {
    components_.push_back(TStoredComponent{std::move(name),
                                           [](TComponent& root) -> TComponent* { return Create<T>(root); },
                                           [read = std::move(read)](TComponent& component) {
                                             if (read) read(static_cast<T&>(component));
                                           }});
    return *this;
  }

  const std::u16string& name() const { return name_; }
  const std::vector<TStoredComponent>& components() const { return components_; }

  // Applies the root's stored properties to `root`.
  void ReadRoot(R& root) const {
    if (read_root_) read_root_(root);
  }

 private:
  std::u16string name_;
  std::function<void(R&)> read_root_;
  std::vector<TStoredComponent> components_;
};

// The loading steps, independent of the root's class; LoadForm uses it.
class TFormReader {
 public:
  // Reads the stored components into `root` and runs the Loaded steps (see
  // the top of this file). `read_root` applies the root's properties. On an
  // exception `root` keeps what was built so far; the caller destroys it.
  static void Read(TComponent& root, std::u16string_view name, const std::function<void()>& read_root,
                   const std::vector<TStoredComponent>& components);
};

// Makes a root of class R without owner (constructed as R(nullptr, args...))
// and reads `form` into it. Whatever loading raises (a constructor, a setter,
// a name check, a Loaded step) destroys the partly built root with everything
// it owns and passes on.
template <std::derived_from<TComponent> R, class... Args>
std::unique_ptr<R> LoadForm(const TStoredForm<R>& form, Args&&... args) {
  auto root = std::make_unique<R>(nullptr, std::forward<Args>(args)...);
  TFormReader::Read(
      *root, form.name(), [&] { form.ReadRoot(*root); }, form.components());
  return root;
}

// As above, for a root owned by `owner` (constructed as R(&owner, args...));
// returns the root.
template <std::derived_from<TComponent> R, class... Args>
R* LoadForm(TComponent& owner, const TStoredForm<R>& form, Args&&... args) {
  R* root = Create<R>(owner, std::forward<Args>(args)...);
  try {
    TFormReader::Read(
        *root, form.name(), [&] { form.ReadRoot(*root); }, form.components());
  } catch (...) {
    delete root;
    throw;
  }
  return root;
}

}  // namespace orn::framework
