/*
 * Checks that LoadForm builds a component tree from a TStoredForm description. A TStored logs
 * every setter call, with the reading and loading flags it sees, and can be made to fail in its
 * setter or in Loaded. The tests check three things: the order of setters and Loaded calls; that a
 * failure at any step destroys whatever was built and passes the error on; and that a root loaded
 * under an owner becomes one of that owner's components.
 */
#include "framework/form_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "framework/exception.h"
#include "tests/framework/probe.h"

namespace orn::framework::test {
namespace {

using ::testing::ElementsAre;

// A stored component: its setter logs the state it sees, and it can be told
// to fail in Loaded.
class TStored : public TProbe {
 public:
  using TProbe::TProbe;

  // A negative value raises before anything is logged or stored, so a failing setter leaves no
  // "Set" line. During a load, both flags are present and the line reads, for example, "Set First
  // reading loading".
  void SetValue(int value) {
    using enum TComponentStateFlag;
    if (value < 0) DatabaseError(u"Invalid value");
    std::string line = "Set ";
    line += Label();
    if (ComponentState().Contains(csReading)) line += " reading";
    if (ComponentState().Contains(csLoading)) line += " loading";
    Write(line);
    value_ = value;
  }
  int value() const { return value_; }
  void SetFailLoaded(bool value) { fail_loaded_ = value; }

 protected:
  // The base Loaded runs first, so "Loaded <name>" is logged even when this component then raises.
  void Loaded() override {
    TProbe::Loaded();
    if (fail_loaded_) DatabaseError(u"Loaded failed");
  }

 private:
  int value_ = 0;
  bool fail_loaded_ = false;
};

TEST(FormLoaderTest, ReadsInStreamOrderThenLoadsRootFirstThenInCreationOrder) {
  TProbeLog log;
  TStoredForm<TStored> form(u"Module", [](TStored& m) { m.SetValue(7); });
  form.Add<TStored>(u"First", [](TStored& c) { c.SetValue(1); }).Add<TStored>(u"Second", [](TStored& c) {
    c.SetValue(2);
  });

  // Without an owner, LoadForm hands back the root in a unique_ptr, so the caller alone owns it.
  std::unique_ptr<TStored> module = LoadForm(form, &log);

  // Every setter, in stream order, runs before any Loaded. The root's Loaded comes first, then
  // each child's in the order the children were added.
  EXPECT_THAT(log.lines, ElementsAre("Set Module reading loading", "Set First reading loading",
                                     "Set Second reading loading", "Loaded Module", "Loaded First", "Loaded Second"));
  ASSERT_EQ(module->ComponentCount(), 2);
  auto& second = dynamic_cast<TStored&>(*module->Components(1));
  EXPECT_EQ(second.Name(), u"Second");
  EXPECT_EQ(second.value(), 2);
  log.lines.clear();
  second.SetValue(3);  // outside loading, setters see no loading state
  module->SetValue(3);
  EXPECT_THAT(log.lines, ElementsAre("Set Second", "Set Module"));
}

// Each value names the one step of a load at which FormFailingAt's form raises.
enum class Fault { kRootSetter, kConstructor, kSetter, kDuplicateName, kRootLoaded, kLoaded };

// The form holds Module, First, an optional Broken probe whose constructor throws, then Second or
// FIRST, then Third. There is always a component after the failure point. kDuplicateName relies on
// "FIRST" clashing with "First", as the expected message shows.
TStoredForm<TStored> FormFailingAt(Fault fault) {
  TStoredForm<TStored> form(u"Module", [=](TStored& m) {
    if (fault == Fault::kRootSetter) m.SetValue(-1);
    m.SetFailLoaded(fault == Fault::kRootLoaded);
  });
  form.Add<TStored>(u"First", [=](TStored& c) { c.SetFailLoaded(fault == Fault::kLoaded); });
  if (fault == Fault::kConstructor) form.Add<TFailingProbe>(u"Broken");
  form.Add<TStored>(fault == Fault::kDuplicateName ? u"FIRST" : u"Second", [=](TStored& c) {
    if (fault == Fault::kSetter) c.SetValue(-1);
  });
  form.Add<TStored>(u"Third");
  return form;
}

// Raises what `load` raises, as its what() text.
template <class F>
std::string ErrorOf(F load) {
  try {
    load();
  } catch (const std::exception& e) {
    return e.what();
  }
  // A load that completes returns this text, so a missing failure shows up as a mismatch with the
  // expected message.
  return "no error";
}

TEST(FormLoaderTest, FailureAnywhereDestroysThePartlyBuiltRootAndPassesOn) {
  const struct {
    Fault fault;
    const char* error;
  } kCases[] = {
      {Fault::kRootSetter, "Invalid value"}, {Fault::kConstructor, "constructor failed"},
      {Fault::kSetter, "Invalid value"},     {Fault::kDuplicateName, "A component named FIRST already exists"},
      {Fault::kRootLoaded, "Loaded failed"}, {Fault::kLoaded, "Loaded failed"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    TProbeLog log;
    // A live count of 0 means every probe built before the failure, the root included, was
    // destroyed again.
    EXPECT_EQ(ErrorOf([&] { LoadForm(FormFailingAt(c.fault), &log); }), c.error);
    EXPECT_EQ(log.live, 0);

    // The application is given the log directly; the components it owns pick it up through
    // TProbe::LogOf.
    TProbe application(nullptr, &log);
    EXPECT_EQ(ErrorOf([&] { LoadForm(application, FormFailingAt(c.fault)); }), c.error);
    EXPECT_EQ(application.ComponentCount(), 0);
    // The one live probe left is the application itself, and the failed root no longer appears
    // among its components.
    EXPECT_EQ(log.live, 1);
  }
}

TEST(FormLoaderTest, OwnedRootBelongsToTheOwner) {
  TProbeLog log;
  TProbe application(nullptr, &log);
  TStoredForm<TStored> form(u"DataModule1");
  form.Add<TStored>(u"Table");

  // With an owner, LoadForm returns a plain pointer, because the owner keeps the root.
  TStored* module = LoadForm(application, form);

  EXPECT_EQ(application.FindComponent(u"DataModule1"), module);
  EXPECT_EQ(module->Owner(), &application);
  EXPECT_EQ(module->ComponentCount(), 1);
}

}  // namespace
}  // namespace orn::framework::test
