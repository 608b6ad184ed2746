#include "framework/component.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "framework/exception.h"
#include "tests/framework/probe.h"

namespace orn::framework::test {
namespace {

using ::testing::ElementsAre;

// A probe that also logs the notifications it receives.
class TListener : public TProbe {
 public:
  using TProbe::TProbe;
  bool fail_on_insert = false;

 protected:
  void Notification(TComponent* c, TOperation op) override {
    Write(Label() + (op == TOperation::opInsert ? " +" : " -") + LabelOf(c));
    if (fail_on_insert && op == TOperation::opInsert) throw std::runtime_error("refused");
  }
};

template <class T = TProbe>
T* Named(TComponent& owner, std::u16string_view name) {
  T* c = Create<T>(owner);
  c->SetName(name);
  return c;
}

class ComponentTest : public ::testing::Test {
 protected:
  TProbeLog log;
  std::unique_ptr<TListener> root = std::make_unique<TListener>(nullptr, &log);
  void SetUp() override { root->SetName(u"Root"); }
};

TEST_F(ComponentTest, OwnerDestroysOwnedLastFirstAfterTakingThemOutOfItsList) {
  TProbe* a = Named(*root, u"A");
  Named(*root, u"B");
  Named(*root, u"C");
  Named(*a, u"A1");
  Named(*a, u"A2");
  log.lines.clear();

  root.reset();

  // The root's own destructor body runs first; each owned component is out of
  // its owner's list and marked as being destroyed when its destructor runs.
  EXPECT_THAT(log.lines, ElementsAre("~Root not destroying", "~C", "~B", "~A", "~A2", "~A1"));
  EXPECT_EQ(log.live, 0);
}

TEST_F(ComponentTest, DeletingAnOwnedComponentTakesItOutOfTheOwner) {
  TProbe* a = Named(*root, u"A");
  TProbe* b = Named(*root, u"B");
  TProbe* c = Named(*root, u"C");
  Named(*b, u"B1");

  delete b;

  ASSERT_EQ(root->ComponentCount(), 2);
  EXPECT_EQ(root->Components(0), a);
  EXPECT_EQ(root->Components(1), c);
  EXPECT_EQ(root->FindComponent(u"b"), nullptr);
  EXPECT_EQ(root->FindComponent(u"c"), c);
  EXPECT_EQ(log.live, 3);
  EXPECT_THROW(root->Components(2), EListError);
  EXPECT_THROW(root->Components(-1), EListError);
}

TEST_F(ComponentTest, OwnersTreeIsToldOfInsertionAndRemoval) {
  TListener* a = Named<TListener>(*root, u"A");
  Named<TListener>(*a, u"A1");
  Named<TListener>(*root, u"B");
  log.lines.clear();

  TListener* c = Create<TListener>(*root);
  c->SetName(u"C");  // the insert notification comes before the name
  EXPECT_THAT(log.lines, ElementsAre("Root +", "B +", "A +", "A1 +"));

  log.lines.clear();
  delete a;
  // A's own components go first (A itself is no listener any more by then);
  // then A leaves Root's list and Root's tree is told.
  EXPECT_THAT(log.lines, ElementsAre("~A still owned not destroying", "~A1", "Root -A", "C -A", "B -A"));
}

TEST_F(ComponentTest, FreeNotificationTellsLinkedComponentsOfDestruction) {
  TListener* owned = Named<TListener>(*root, u"Owned");
  auto other = std::make_unique<TListener>(nullptr, &log);
  other->SetName(u"Other");
  auto third = std::make_unique<TListener>(nullptr, &log);
  third->SetName(u"Third");
  other->FreeNotification(*owned);
  other->FreeNotification(*owned);  // a second request changes nothing
  third->FreeNotification(*owned);
  third->RemoveFreeNotification(*owned);
  log.lines.clear();

  other.reset();
  EXPECT_THAT(log.lines, ElementsAre("~Other not destroying", "Owned -Other"));

  // The link is mutual and is gone once one side is destroyed.
  other = std::make_unique<TListener>(nullptr, &log);
  other->SetName(u"Other");
  owned->FreeNotification(*other);
  log.lines.clear();
  delete owned;
  EXPECT_THAT(log.lines, ElementsAre("~Owned still owned not destroying", "Other -Owned", "Root -Owned"));
}

TEST_F(ComponentTest, FreeNotificationBetweenSiblingsTellsOnce) {
  TListener* a = Named<TListener>(*root, u"A");
  TListener* b = Named<TListener>(*root, u"B");
  b->FreeNotification(*a);
  log.lines.clear();

  delete b;

  EXPECT_THAT(log.lines, ElementsAre("~B still owned not destroying", "Root -B", "A -B"));
}

TEST_F(ComponentTest, FailedCreationLeavesTheOwnerAsItWas) {
  Named(*root, u"A");
  EXPECT_THROW(Create<TFailingProbe>(*root), std::runtime_error);
  EXPECT_EQ(root->ComponentCount(), 1);

  TListener* refusing = Named<TListener>(*root, u"Refusing");
  refusing->fail_on_insert = true;
  EXPECT_THROW(Create<TProbe>(*root), std::runtime_error);
  EXPECT_EQ(root->ComponentCount(), 2);
  EXPECT_EQ(log.live, 3);
}

TEST_F(ComponentTest, NamesAreIdentifiersUniqueWithinTheOwner) {
  TProbe* a = Named(*root, u"Alpha_1");
  TProbe* b = Named(*root, u"");
  auto unowned = std::make_unique<TProbe>(nullptr, &log);

  for (std::u16string_view bad : {u"1abc", u"a b", u"a-b", u"\u00e4"}) {
    try {
      b->SetName(bad);
      ADD_FAILURE() << "accepted an invalid name";
    } catch (const EComponentError& e) {
      EXPECT_EQ(e.Message(), u"'" + std::u16string(bad) + u"' is not a valid component name");
    }
  }
  try {
    b->SetName(u"ALPHA_1");
    ADD_FAILURE() << "accepted a duplicate name";
  } catch (const EComponentError& e) {
    EXPECT_EQ(e.Message(), u"A component named ALPHA_1 already exists");
  }
  EXPECT_EQ(b->Name(), u"");

  a->SetName(u"ALPHA_1");  // its own name in another case
  EXPECT_EQ(a->Name(), u"ALPHA_1");
  unowned->SetName(u"alpha_1");  // another owner's names do not matter
  Named(*root, u"");             // several components may be unnamed
}

}  // namespace
}  // namespace orn::framework::test
